# Cross-compiles the web build with Debian's emscripten (em++ 3.1.6) into
# WebAssembly modules that run under node (the tests) and in a browser
# (the page).
#   cmake -S . -B build-web -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-web.cmake
# em++ runs node for its JavaScript passes and needs Debian's node modules
# (acorn): NODE_PATH=/usr/share/nodejs in the environment of the build.
#
# Programs built here run under node: node 20 fetches through its own
# experimental fetch where emscripten's start-up code looks for a file, so
# that is turned off (node 18 takes the same flag). Emscripten's own
# toolchain file would set a bare node, and emcmake a flag node 20 rejects.
find_program(PK_NODE NAMES node nodejs REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "/usr/bin/env;NODE_PATH=/usr/share/nodejs;${PK_NODE};--no-experimental-fetch"
  CACHE STRING "How the build runs a program it made" FORCE)
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
