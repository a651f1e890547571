# pk_embed_files(<target> SYMBOL <name> [BASE <dir>] [OUTPUT <file.cpp>] FILES <file>...)
#
# Builds data files into <target> as a table of embedded files: a generated
# source defines `const pk::EmbeddedFileInfo pk::<name>[]`, one entry per
# file (its path relative to BASE, with "/" separators, its bytes and
# length) and the end entry. The source is made again whenever a file or the
# list changes. BASE defaults to the current source directory; files must
# lie inside it.
set(_PK_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../scripts/files/embed_files.cmake)

function(pk_embed_files target)
  cmake_parse_arguments(E "" "SYMBOL;BASE;OUTPUT" "FILES" ${ARGN})
  if(NOT E_SYMBOL MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "pk_embed_files: SYMBOL must be a C++ name, not '${E_SYMBOL}'")
  endif()
  if(NOT E_BASE)
    set(E_BASE ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  get_filename_component(E_BASE "${E_BASE}" ABSOLUTE)
  if(NOT E_OUTPUT)
    set(E_OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${E_SYMBOL}.cpp)
  endif()

  set(_list "")
  set(_deps "")
  foreach(_f IN LISTS E_FILES)
    get_filename_component(_abs "${_f}" ABSOLUTE BASE_DIR "${E_BASE}")
    file(RELATIVE_PATH _rel "${E_BASE}" "${_abs}")
    if(_rel STREQUAL "" OR _rel MATCHES "^\\.\\./" OR IS_ABSOLUTE "${_rel}")
      message(FATAL_ERROR "pk_embed_files: ${_f} is not inside ${E_BASE}")
    endif()
    if(NOT EXISTS "${_abs}" OR IS_DIRECTORY "${_abs}")
      message(FATAL_ERROR "pk_embed_files: ${_abs} is not a file")
    endif()
    if(_abs MATCHES "[\n\r]")
      message(FATAL_ERROR "pk_embed_files: a line break in the name ${_abs}")
    endif()
    string(APPEND _list "${_rel}\n${_abs}\n")
    list(APPEND _deps ${_abs})
  endforeach()
  # The names go through a file (rewritten only when it changes), so a
  # change of the list alone also makes the source again.
  file(CONFIGURE OUTPUT ${E_OUTPUT}.list CONTENT "${_list}")

  list(LENGTH _deps _count)
  add_custom_command(OUTPUT ${E_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DLIST=${E_OUTPUT}.list -DOUT=${E_OUTPUT} -DSYMBOL=${E_SYMBOL}
            -P ${_PK_EMBED_SCRIPT}
    DEPENDS ${_deps} ${E_OUTPUT}.list ${_PK_EMBED_SCRIPT}
    COMMENT "Embedding ${_count} data files as ${E_SYMBOL}"
    VERBATIM)
  target_sources(${target} PRIVATE ${E_OUTPUT})
endfunction()
