# Install rules: the library with an exported pelikram::pelikram target, its
# public headers under include/pelikram/, a package configuration and version
# file for find_package(pelikram), and the command-line tools with their
# manual pages.
#
# Headers named *_internal.h are the library's own and are not installed;
# nor is runtime/rt_sys.h, the C-library calls that differ between the
# platforms, which the library's sources share and which names platform
# headers.
include(CMakePackageConfigHelpers)

install(TARGETS pelikram EXPORT pelikramTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/pelikram/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pelikram
  FILES_MATCHING PATTERN "*.h"
  PATTERN "*_internal.h" EXCLUDE
  PATTERN "rt_sys.h" EXCLUDE)
if(TARGET qmu2mid)
  install(TARGETS qmu2mid qmuinfo unlump relump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(PK_QMU2WAV_BUILT)
  install(TARGETS qmu2wav RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/man/qmu2mid.1 ${PROJECT_SOURCE_DIR}/man/unlump.1
  ${PROJECT_SOURCE_DIR}/man/relump.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(_pk_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/pelikram)
install(EXPORT pelikramTargets NAMESPACE pelikram:: DESTINATION ${_pk_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/pelikramConfig.cmake.in
  ${PROJECT_BINARY_DIR}/pelikramConfig.cmake INSTALL_DESTINATION ${_pk_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pelikramConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pelikramConfig.cmake
  ${PROJECT_BINARY_DIR}/pelikramConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/FindLibDeflate.cmake DESTINATION ${_pk_cmake_dir})
