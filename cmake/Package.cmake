# The Debian packages, made by CPack's DEB generator from the install
# components of cmake/Install.cmake (scripts/package.sh runs it):
#   pelikram-tools_<version>_<arch>.deb  component "tools": the five tools,
#       the crash-report library and its helper, the manual pages, the
#       README; its dependencies computed by dpkg-shlibdeps
#   pelikram-dev_<version>_<arch>.deb    component "dev": headers,
#       libpelikram.a and the CMake package
# Configured with PK_DEBIAN_LAYOUT=ON and the prefix /usr, each package also
# gets /usr/share/doc/<package>/ with the copyright file (packaging/copyright),
# a changelog in Debian's form and the compressed README and CHANGELOG, and
# the tools package its lintian overrides.
set(PK_MAINTAINER "PELIKRAM developers <pelikram@example.org>")

if(PK_DEBIAN_LAYOUT)
  # The changelog's date: the release commit's (SOURCE_DATE_EPOCH, which
  # scripts/package.sh sets, is read by string(TIMESTAMP)), so that the same
  # commit gives the same packages.
  string(TIMESTAMP PK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
  pk_gzipped(${PROJECT_BINARY_DIR}/packaging/changelog changelog)
  set(_pk_changelog ${PK_GZIPPED})
  pk_gzipped(${PROJECT_SOURCE_DIR}/README.md README.md)
  set(_pk_readme ${PK_GZIPPED})
  pk_gzipped(${PROJECT_SOURCE_DIR}/CHANGELOG.md CHANGELOG.md)
  set(_pk_news ${PK_GZIPPED})
  foreach(_component tools dev)
    set(_doc ${CMAKE_INSTALL_DATADIR}/doc/pelikram-${_component})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${_pk_changelog} ${_pk_news}
      DESTINATION ${_doc} COMPONENT ${_component})
  endforeach()
  install(FILES ${_pk_readme} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pelikram-tools COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME pelikram-tools COMPONENT tools)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelikram)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The PELIKRAM developers")
set(CPACK_PACKAGE_CONTACT "${PK_MAINTAINER}")
# Each package's summary is the first line of its own description below:
# CPack's DEB generator puts the project's summary above it unless the
# summary is CPack's default text, which is therefore given here.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/cpack)
# Only the two components become packages.
set(CPACK_COMPONENTS_ALL tools dev)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Files 0644 and folders 0755 as Debian wants them, whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME pelikram-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "converter of QMU FM songs into MIDI files, and its sibling tools
qmu2mid converts songs in the PELIKRAM engine's QMU format (FM-synthesiser
music) into Standard MIDI Files, with FM voices recognised as General MIDI
programs. qmu2wav renders a song through an emulated OPL3 into WAV, FLAC
or Ogg files, qmuinfo describes what a song holds (as text or JSON), and
unlump and relump take the engine's lumped archives apart and put them
together. A crash of a tool writes a report with source lines.")
# dpkg-shlibdeps reads the libraries the programs need and names their
# packages (libadplug, libsndfile, libdw, the C and C++ run-times).
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME pelikram-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "PELIKRAM support library: headers, static library and CMake package
The support library of the PELIKRAM engine, which host applications link:
reporting and run-time error interception, crash reports, a file layer
with lazy closing, containers, text and Unicode, paths, INI files, lumped
archives, pipe channels, child processes, HTTP, gzip, SHA-1, random
numbers and timers. find_package(pelikram) gives the target
pelikram::pelikram.")
# A static library has no run-time dependencies for dpkg-shlibdeps to find;
# what a program linking it needs is what the CMake package asks for
# (cmake/pelikramConfig.cmake.in): libdeflate's headers and library, and a
# C++20 compiler.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libdeflate-dev, g++ (>= 4:12) | c++-compiler")

include(CPack)
