# What the two mingw-w64 tool-chain files share; PK_MINGW_TRIPLE names the
# target (x86_64-w64-mingw32 or i686-w64-mingw32), PK_MINGW_ARCH_FLAGS adds
# the target's own compiler flags.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${PK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PK_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${PK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# 64-bit file offsets in the C library on both targets (off_t, fseeko,
# stat), and Windows 7 as the oldest system whose calls are used.
set(_pk_flags "-D_FILE_OFFSET_BITS=64 -D_WIN32_WINNT=0x0601 -DWINVER=0x0601 ${PK_MINGW_ARCH_FLAGS}")
set(CMAKE_C_FLAGS_INIT "${_pk_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_pk_flags}")
# -static takes the threads library (libwinpthread) in too: without it a
# program started where libwinpthread-1.dll is not found ends silently.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
