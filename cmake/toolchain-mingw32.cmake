# Cross-compiles the 32-bit Windows console build (i686, PE32) with
# Debian's mingw-w64 (g++-mingw-w64-i686-posix). 32-bit Wine cannot run on
# these machines, so this build is compiled and linked; its tests run in
# the 64-bit build.
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake
set(PK_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
