# Finds libdeflate, the whole-buffer deflate codec, and gives the imported
# target LibDeflate::LibDeflate. Releases from 1.15 on ship a package
# configuration of their own, which is preferred; older ones (Debian 12 has
# 1.14) are found through pkg-config or the plain library search.
if(TARGET LibDeflate::LibDeflate)
  set(LibDeflate_FOUND TRUE)
  return()
endif()

find_package(libdeflate CONFIG QUIET)
if(libdeflate_FOUND)
  foreach(_t libdeflate::libdeflate_shared libdeflate::libdeflate_static)
    if(TARGET ${_t})
      add_library(LibDeflate::LibDeflate INTERFACE IMPORTED)
      set_target_properties(LibDeflate::LibDeflate PROPERTIES INTERFACE_LINK_LIBRARIES ${_t})
      set(LibDeflate_FOUND TRUE)
      return()
    endif()
  endforeach()
endif()

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(PC_LIBDEFLATE QUIET libdeflate)
endif()
find_path(LibDeflate_INCLUDE_DIR libdeflate.h HINTS ${PC_LIBDEFLATE_INCLUDE_DIRS})
find_library(LibDeflate_LIBRARY NAMES deflate libdeflate HINTS ${PC_LIBDEFLATE_LIBRARY_DIRS})

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(LibDeflate
  REQUIRED_VARS LibDeflate_LIBRARY LibDeflate_INCLUDE_DIR
  VERSION_VAR PC_LIBDEFLATE_VERSION)
mark_as_advanced(LibDeflate_INCLUDE_DIR LibDeflate_LIBRARY)

if(LibDeflate_FOUND)
  add_library(LibDeflate::LibDeflate UNKNOWN IMPORTED)
  set_target_properties(LibDeflate::LibDeflate PROPERTIES
    IMPORTED_LOCATION ${LibDeflate_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${LibDeflate_INCLUDE_DIR})
endif()
