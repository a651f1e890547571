# Install rules: the library with an exported pelikram::pelikram target, its
# public headers under include/pelikram/, a package configuration and version
# file for find_package(pelikram), and the command-line tools with their
# manual pages (qmu2wav's where it is built).
#
# Two components, which are the two Debian packages (cmake/Package.cmake):
# "tools" (the programs, the crash-report library, the manual pages) and
# "dev" (headers, the static library, the CMake package).
#
# Headers named *_internal.h are the library's own and are not installed;
# nor is runtime/rt_sys.h, the C-library calls that differ between the
# platforms, which the library's sources share and which names platform
# headers.
include(CMakePackageConfigHelpers)

install(TARGETS pelikram EXPORT pelikramTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/pelikram/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pelikram
  COMPONENT dev
  FILES_MATCHING PATTERN "*.h"
  PATTERN "*_internal.h" EXCLUDE
  PATTERN "rt_sys.h" EXCLUDE)
if(TARGET qmu2mid)
  install(TARGETS qmu2mid qmuinfo unlump relump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT tools)
endif()
if(PK_QMU2WAV_BUILT)
  install(TARGETS qmu2wav RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
# The manual pages' headers name the release; one left behind when the
# version moves would show another version than the tools.
set(_pk_man_pages qmu2mid qmuinfo unlump relump)
if(PK_QMU2WAV_BUILT)
  list(APPEND _pk_man_pages qmu2wav)
endif()
foreach(_page qmu2mid qmuinfo qmu2wav unlump relump)
  file(STRINGS ${PROJECT_SOURCE_DIR}/man/${_page}.1 _th REGEX "^\\.TH ")
  if(NOT _th MATCHES "\"pelikram ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "man/${_page}.1 names another version than ${PROJECT_VERSION}: ${_th}")
  endif()
endforeach()
# Debian's packages hold manual pages and long documents gzip-compressed
# (PK_DEBIAN_LAYOUT, set by scripts/package.sh, which also adds the files
# cmake/Package.cmake puts into /usr/share/doc); a plain install keeps the
# pages as they are.
option(PK_DEBIAN_LAYOUT "Install as the Debian packages hold it" OFF)
if(PK_DEBIAN_LAYOUT)
  find_program(PK_GZIP gzip REQUIRED)
endif()
# pk_gzipped(<file> <name>): builds <name>.gz (gzip -9n: no name, no time
# stamp, so the same file gives the same bytes) in the build's gz/ folder
# and answers its path in PK_GZIPPED.
function(pk_gzipped file name)
  set(_copy ${PROJECT_BINARY_DIR}/gz/${name})
  add_custom_command(OUTPUT ${_copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${file} ${_copy}
    COMMAND ${PK_GZIP} -9nf ${_copy}
    DEPENDS ${file} VERBATIM)
  string(MAKE_C_IDENTIFIER "pk_gz_${name}" _target)
  add_custom_target(${_target} ALL DEPENDS ${_copy}.gz)
  set(PK_GZIPPED ${_copy}.gz PARENT_SCOPE)
endfunction()
set(_pk_man_files)
foreach(_page ${_pk_man_pages})
  if(PK_DEBIAN_LAYOUT)
    pk_gzipped(${PROJECT_SOURCE_DIR}/man/${_page}.1 ${_page}.1)
    list(APPEND _pk_man_files ${PK_GZIPPED})
  else()
    list(APPEND _pk_man_files ${PROJECT_SOURCE_DIR}/man/${_page}.1)
  endif()
endforeach()
install(FILES ${_pk_man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)

set(_pk_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/pelikram)
install(EXPORT pelikramTargets NAMESPACE pelikram:: DESTINATION ${_pk_cmake_dir} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/pelikramConfig.cmake.in
  ${PROJECT_BINARY_DIR}/pelikramConfig.cmake INSTALL_DESTINATION ${_pk_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pelikramConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pelikramConfig.cmake
  ${PROJECT_BINARY_DIR}/pelikramConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/FindLibDeflate.cmake DESTINATION ${_pk_cmake_dir} COMPONENT dev)
