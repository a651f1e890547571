# CMake generated Testfile for 
# Source directory: /work/wt-num
# Build directory: /work/wt-num/build
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("tests")
subdirs("bench")
