# The web build (emscripten, cmake/toolchain-web.cmake): the library, the
# converter and the describer compiled to WebAssembly, for the page
# (web/) and for the unit tests under node.
#
# The platform split: a library file <stem>_web.cpp replaces
# <stem>_posix.cpp of the same folder; everything else of the POSIX side
# serves as it is (emscripten's C library is a POSIX one). What a browser
# cannot have stays out, as modules or module/stems, with what needs it:
set(PK_WEB_LEFT_OUT
  net               # sockets
  os/process        # child processes
  os/channel        # pipes between processes
  lumps/channelwait # waits on those pipes
  os/crash          # the crash library and its signal stack
  os/console        # console keys
  os/shell          # shell commands run through processes
  files/shellcmd
  os/libload        # loading libraries at run time
  files/gzip        # no deflate library is built for wasm
  files/deflate
  files/ini         # libc++ 14 has no floating-point from_chars/to_chars
  startup/crash_handling
  startup/keys
  startup/startup   # the start-up sequence: crash handling, console keys
)

# Debian's em++ 3.1.6 leaves exceptions out unless told. Memory grows as a
# long song's audio needs it.
add_compile_options(-fexceptions)
add_link_options(-fexceptions -sALLOW_MEMORY_GROWTH=1)

# Filters the list of sources in the variable VAR: _web sides instead of
# _posix ones, and PK_WEB_LEFT_OUT out.
function(pk_web_sources var)
  set(_srcs ${${var}})
  foreach(_f ${_srcs})
    if(_f MATCHES "^(.*)_web\\.cpp$")
      list(REMOVE_ITEM _srcs "${CMAKE_MATCH_1}_posix.cpp")
    endif()
  endforeach()
  foreach(_m ${PK_WEB_LEFT_OUT})
    list(FILTER _srcs EXCLUDE REGEX "/src/pelikram/${_m}(/|[_.])")
  endforeach()
  set(${var} ${_srcs} PARENT_SCOPE)
endfunction()

# No command-line tools here (they start with the library's start-up
# sequence, which is left out), nothing to install: the cores and the
# page's module are made by pk_web_targets.
set(PK_NO_TOOLS ON)
set(PK_INSTALL OFF)

# The converter's and the describer's cores, the audio renderer's register
# programming over the page's OPL3 emulator, and the page's module
# (qmu_web.js and qmu_web.wasm) over them.
set(PK_OPL_SOURCE_DIR ${PROJECT_SOURCE_DIR}/web/node_modules/@malvineous/opl/src CACHE PATH
  "The OPL3 emulator's C++ sources (npm package @malvineous/opl: npm ci in web/)")
macro(pk_web_targets)
  file(GLOB _qmu_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/qmu2mid/*.cpp)
  list(FILTER _qmu_sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(qmu2mid_core STATIC ${_qmu_sources})
  target_include_directories(qmu2mid_core PUBLIC ${PROJECT_SOURCE_DIR}/tools)
  target_link_libraries(qmu2mid_core PUBLIC pelikram)
  target_compile_definitions(qmu2mid_core PRIVATE PK_PROJECT_VERSION="${PROJECT_VERSION}")
  add_library(qmuinfo_core STATIC tools/qmuinfo/describe.cpp)
  target_link_libraries(qmuinfo_core PUBLIC qmu2mid_core)

  if(NOT EXISTS ${PK_OPL_SOURCE_DIR}/dbopl.cpp)
    message(FATAL_ERROR "The OPL3 emulator's sources are not in ${PK_OPL_SOURCE_DIR}: run npm ci in web/")
  endif()
  # The emulator is another project's code: built as it is, without our
  # warnings.
  add_library(pk_web_opl STATIC ${PK_OPL_SOURCE_DIR}/dbopl.cpp)
  target_include_directories(pk_web_opl PUBLIC ${PK_OPL_SOURCE_DIR})
  target_compile_options(pk_web_opl PRIVATE -w)
  add_library(qmu2wav_core STATIC tools/qmu2wav/opl_renderer.cpp web/wasm/opl_dbopl.cpp)
  target_link_libraries(qmu2wav_core PUBLIC qmu2mid_core pk_web_opl)

  add_executable(qmu_web web/wasm/qmu_web.cpp)
  target_link_libraries(qmu_web PRIVATE qmuinfo_core qmu2wav_core)
  # A module the page loads (MODULARIZE: createQmuModule() answers it) and
  # node too; its in-memory file system is the one the library sees.
  target_link_options(qmu_web PRIVATE --bind -sMODULARIZE=1 -sEXPORT_NAME=createQmuModule
    -sENVIRONMENT=web,worker,node -sINITIAL_MEMORY=33554432)
endmacro()
