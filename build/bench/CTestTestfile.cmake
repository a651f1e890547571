# CMake generated Testfile for 
# Source directory: /work/wt-num/bench
# Build directory: /work/wt-num/build/bench
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
