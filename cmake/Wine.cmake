# Runs the Windows build's programs under Wine: wine-run in the build folder
# starts them with a Wine prefix of the build folder's own (made on first
# use), no Wine debug chatter and no desktop integration.
# scripts/test-windows.sh keeps one wineserver running for the whole run, so
# each program start costs a fraction of a second instead of seconds.
find_program(PK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT PK_WINE)
  message(WARNING "Wine not found: the Windows build's tests cannot run here")
  return()
endif()
set(PK_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.in ${PROJECT_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
