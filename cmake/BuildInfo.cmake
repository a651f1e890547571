# Build identification: date and revision from git when the tree is a checkout,
# compiler names and versions, and the build machine. Values are fixed at
# configure time and compiled into build_info.cpp.
function(pk_add_build_info target)
  set(_date "")
  set(_rev 0)
  set(_branch "wip")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%cd --date=format:%Y%m%d
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _date
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _rev
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT _date MATCHES "^[0-9]+$")
    string(TIMESTAMP _date "%Y%m%d" UTC)
  endif()
  if(NOT _rev MATCHES "^[0-9]+$")
    set(_rev 0)
  endif()
  cmake_host_system_information(RESULT _host QUERY HOSTNAME)
  set(_compilers "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
  if(NOT CMAKE_C_COMPILER_ID STREQUAL CMAKE_CXX_COMPILER_ID OR NOT CMAKE_C_COMPILER_VERSION STREQUAL CMAKE_CXX_COMPILER_VERSION)
    set(_compilers "${_compilers} + ${CMAKE_C_COMPILER_ID} ${CMAKE_C_COMPILER_VERSION}")
  endif()
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/pelikram/base/build_info.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    PK_BUILD_DATE=${_date}
    PK_BUILD_REVISION=${_rev}
    PK_BUILD_BRANCH="${_branch}"
    PK_BUILD_COMPILERS="${_compilers}"
    PK_BUILD_ARCH="${CMAKE_SYSTEM_PROCESSOR}"
    PK_BUILD_HOST="${_host}")
endfunction()

# The release version (PROJECT_VERSION) and the commit it was built from,
# for the tools' --version line: compile definitions PK_PROJECT_VERSION and
# PK_PROJECT_COMMIT on `source`. The commit comes from git when the source
# tree is itself a checkout (not a folder inside another one), else from
# cmake/commit.txt, which `git archive` fills in (export-subst); empty when
# neither knows it.
function(pk_add_version_text source)
  set(_commit "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _top
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_top AND EXISTS "${_top}")
      file(REAL_PATH "${_top}" _top)
      file(REAL_PATH "${PROJECT_SOURCE_DIR}" _src)
      if(_top STREQUAL _src)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
          WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _commit
          OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      endif()
    endif()
  endif()
  if(NOT _commit MATCHES "^[0-9a-f]+$" AND EXISTS ${PROJECT_SOURCE_DIR}/cmake/commit.txt)
    file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/commit.txt _commit LIMIT_COUNT 1)
    string(SUBSTRING "${_commit}" 0 12 _commit)
  endif()
  if(NOT _commit MATCHES "^[0-9a-f]+$")
    set(_commit "")
  endif()
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS
    PK_PROJECT_VERSION="${PROJECT_VERSION}" PK_PROJECT_COMMIT="${_commit}")
endfunction()
