# CMake generated Testfile for 
# Source directory: /work/wt-num/tests
# Build directory: /work/wt-num/build/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt-num/build/tests/test_num[1]_include.cmake")
