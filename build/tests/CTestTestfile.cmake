# CMake generated Testfile for 
# Source directory: /work/main/tests
# Build directory: /work/main/build/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/build/tests/test_base[1]_include.cmake")
include("/work/main/build/tests/test_files[1]_include.cmake")
include("/work/main/build/tests/test_runtime[1]_include.cmake")
