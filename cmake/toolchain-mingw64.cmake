# Cross-compiles the Windows console build for x86-64 with Debian's
# mingw-w64 (g++-mingw-w64-x86-64-posix: the POSIX thread model, which
# std::thread and std::mutex need). Programs are linked statically, so a
# built .exe runs under Wine or on Windows with no DLL beside it.
#   cmake -S . -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
set(PK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
