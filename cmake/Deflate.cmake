# The raw deflate coder under the gzip wrappers: libdeflate where it is
# found (Linux), zlib otherwise (the mingw-w64 build: Debian packages zlib
# for mingw, not libdeflate). Each has its own source,
# src/pelikram/files/deflate_<name>.cpp, behind files/deflate_internal.h;
# pk_link_deflate keeps the other one out of the target and links the one.
function(pk_link_deflate target)
  find_package(LibDeflate QUIET)
  if(LibDeflate_FOUND)
    set(_use libdeflate)
    set(_skip zlib)
    target_link_libraries(${target} PRIVATE LibDeflate::LibDeflate)
  else()
    set(ZLIB_USE_STATIC_LIBS ON)  # the Windows programs link statically
    find_package(ZLIB REQUIRED)
    set(_use zlib)
    set(_skip libdeflate)
    target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
  endif()
  get_target_property(_srcs ${target} SOURCES)
  list(FILTER _srcs EXCLUDE REGEX "/files/deflate_${_skip}\\.cpp$")
  set_target_properties(${target} PROPERTIES SOURCES "${_srcs}")
  set(PK_DEFLATE ${_use} PARENT_SCOPE)
  set(PK_DEFLATE ${_use} CACHE INTERNAL "The deflate coder the gzip wrappers use")
endfunction()
