# Cross-compiles the 32-bit Windows console build (i686, PE32) with
# Debian's mingw-w64 (g++-mingw-w64-i686-posix: the POSIX thread model,
# which std::thread needs). Its programs run under the i386 Wine, emulated
# by qemu-i386 on machines whose kernel refuses 32-bit programs
# (scripts/setup-debian.sh --windows installs and registers both).
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake
set(PK_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
# SSE2 arithmetic instead of the x87 unit's: the start-up refuses a
# processor without SSE2 anyway, floating point then rounds as in the
# 64-bit build, and emulated x87 code is up to 100 times slower.
set(PK_MINGW_ARCH_FLAGS "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
