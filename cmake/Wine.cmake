# Runs the Windows build's programs under Wine: wine-run in the build folder
# starts them with a Wine prefix of the build folder's own (made on first
# use), no Wine debug chatter and no desktop integration. Both builds use a
# 64-bit prefix, whose own system processes run natively.
# scripts/test-windows.sh keeps one wineserver running for each prefix, so
# each program start costs a fraction of a second instead of seconds.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The i386 loader itself (of wine32:i386; emulated by qemu-i386 where the
  # kernel refuses 32-bit programs). /usr/bin/wine would pick it too.
  find_program(PK_WINE NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
else()
  # The 64-bit loader itself: /usr/bin/wine starts the i386 one first where
  # wine32:i386 is installed, 0.5 to 0.7 s more for every program.
  find_program(PK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
endif()
if(NOT PK_WINE)
  message(WARNING "Wine not found: the Windows build's tests cannot run here")
  return()
endif()
set(PK_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.in ${PROJECT_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
