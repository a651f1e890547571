# The web build (emscripten, cmake/toolchain-web.cmake): the library, the
# converter and the describer compiled to WebAssembly, for the page
# (web/) and for the unit tests under node.
#
# The platform split: a library file <stem>_web.cpp replaces
# <stem>_posix.cpp of the same folder; everything else of the POSIX side
# serves as it is (emscripten's C library is a POSIX one). What a browser
# cannot have stays out, as modules or module/stems, with what needs it:
set(PK_WEB_LEFT_OUT
  net               # sockets
  os/process        # child processes
  os/crash          # the crash library and its signal stack
  os/console        # console keys
  os/shell          # shell commands run through processes
  files/shellcmd
  os/libload        # loading libraries at run time
  files/gzip        # no deflate library is built for wasm
  files/deflate
  files/ini         # libc++ 14 has no floating-point from_chars/to_chars
  startup/crash_handling
  startup/keys
  startup/startup   # the start-up sequence: crash handling, console keys
)

# Debian's em++ 3.1.6 leaves exceptions out unless told: WebAssembly's own
# exception handling, not emscripten's JavaScript one, which calls every
# function that may throw through JavaScript (a third slower conversion).
# Memory grows as a long song's audio needs it.
add_compile_options(-fwasm-exceptions)
add_link_options(-fwasm-exceptions -sALLOW_MEMORY_GROWTH=1)

# Filters the list of sources in the variable VAR: _web sides instead of
# _posix ones, and PK_WEB_LEFT_OUT out.
function(pk_web_sources var)
  set(_srcs ${${var}})
  foreach(_f ${_srcs})
    if(_f MATCHES "^(.*)_web\\.cpp$")
      list(REMOVE_ITEM _srcs "${CMAKE_MATCH_1}_posix.cpp")
    endif()
  endforeach()
  foreach(_m ${PK_WEB_LEFT_OUT})
    list(FILTER _srcs EXCLUDE REGEX "/src/pelikram/${_m}(/|[_.])")
  endforeach()
  set(${var} ${_srcs} PARENT_SCOPE)
endfunction()

# No command-line tools here (they start with the library's start-up
# sequence, which is left out), nothing to install: the cores and the
# page's module are made by pk_web_targets.
set(PK_NO_TOOLS ON)
set(PK_INSTALL OFF)

# The converter's and the describer's cores, the audio renderer's register
# programming over the page's OPL3 emulator, and the page's module
# (qmu_web.js and qmu_web.wasm) over them.
set(PK_OPL_SOURCE_DIR ${PROJECT_SOURCE_DIR}/web/node_modules/@malvineous/opl/src CACHE PATH
  "The OPL3 emulator's C++ sources (npm package @malvineous/opl: npm ci in web/)")
macro(pk_web_targets)
  file(GLOB _qmu_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/qmu2mid/*.cpp)
  list(FILTER _qmu_sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(qmu2mid_core STATIC ${_qmu_sources})
  target_include_directories(qmu2mid_core PUBLIC ${PROJECT_SOURCE_DIR}/tools)
  target_link_libraries(qmu2mid_core PUBLIC pelikram)
  target_compile_definitions(qmu2mid_core PRIVATE PK_PROJECT_VERSION="${PROJECT_VERSION}")
  add_library(qmuinfo_core STATIC tools/qmuinfo/describe.cpp)
  target_link_libraries(qmuinfo_core PUBLIC qmu2mid_core)

  if(NOT EXISTS ${PK_OPL_SOURCE_DIR}/dbopl.cpp)
    message(FATAL_ERROR "The OPL3 emulator's sources are not in ${PK_OPL_SOURCE_DIR}: run npm ci in web/")
  endif()
  # The emulator is another project's code: built as it is, without our
  # warnings.
  add_library(pk_web_opl STATIC ${PK_OPL_SOURCE_DIR}/dbopl.cpp)
  target_include_directories(pk_web_opl PUBLIC ${PK_OPL_SOURCE_DIR})
  target_compile_options(pk_web_opl PRIVATE -w)
  add_library(qmu2wav_core STATIC tools/qmu2wav/opl_renderer.cpp web/wasm/opl_dbopl.cpp)
  target_link_libraries(qmu2wav_core PUBLIC qmu2mid_core pk_web_opl)

  add_executable(qmu_web web/wasm/qmu_web.cpp)
  target_link_libraries(qmu_web PRIVATE qmuinfo_core qmu2wav_core)
  # A module the page loads (MODULARIZE: createQmuModule() answers it) and
  # node too; its in-memory file system is the one the library sees.
  target_link_options(qmu_web PRIVATE --bind -sMODULARIZE=1 -sEXPORT_NAME=createQmuModule
    -sENVIRONMENT=web,worker,node -sINITIAL_MEMORY=33554432)
endmacro()

# The unit tests under node, on the in-memory file system. Test files of
# what the web build leaves out stay out with it (their folder's
# <name>_test.cpp for a left-out module or stem), and so do the kinds of
# test a wasm program cannot run: PK_WEB_TESTS_LEFT_OUT names them, as
# folder/file stems, each under its kind.
# Death tests compile there but are skipped (tests/support/death_web.h).
set(PK_WEB_TESTS_LEFT_OUT
  # tests that start processes (the tools, child programs, midicsv), or
  # talk to another process through pipes
  lumps/tools lumps/python_interop qmu2mid/tool qmu2mid/qmuinfo qmu2wav
  startup os/os_sys files/notices
  os/channel lumps/channelwait
  # tests that start threads (the web build has none)
  files/filelayer_threads os/threads
  # tests of what the web build leaves out, through a module they use:
  # the command-line splitting of shell commands, 64-bit time_t, Linux's
  # in-kernel copy
  files/paths os/time64_posix os/fs_posix
)
# Filters the test sources in VAR of folder NAME: _web sides instead of
# _posix ones, the tests of left-out modules, PK_WEB_TESTS_LEFT_OUT.
function(pk_web_test_sources name var)
  set(_srcs ${${var}})
  foreach(_f ${_srcs})
    if(_f MATCHES "^(.*)_web(_test)?\\.cpp$")
      list(REMOVE_ITEM _srcs "${CMAKE_MATCH_1}_posix${CMAKE_MATCH_2}.cpp")
    endif()
  endforeach()
  foreach(_m ${PK_WEB_LEFT_OUT} ${PK_WEB_TESTS_LEFT_OUT})
    if(_m STREQUAL name)
      set(_srcs "")
    elseif(_m MATCHES "^${name}/(.*)$")
      list(FILTER _srcs EXCLUDE REGEX "/${CMAKE_MATCH_1}(_posix|_web)?(_test)?\\.cpp$")
    endif()
  endforeach()
  # There are no tools to name in this build, and no process would start
  # them.
  if(NOT name STREQUAL "support")
    set_source_files_properties(${_srcs} PROPERTIES
      COMPILE_OPTIONS "-include;${PROJECT_SOURCE_DIR}/tests/support/death_web.h"
      COMPILE_DEFINITIONS "PK_QMU2MID_EXE=\"\";PK_QMUINFO_EXE=\"\";PK_UNLUMP_EXE=\"\";PK_RELUMP_EXE=\"\"")
  endif()
  set(${var} ${_srcs} PARENT_SCOPE)
endfunction()

# Single tests that cannot pass in a wasm program under node, by kind.
set(PK_WEB_TESTS_FILTERED_OUT
  # what the in-memory file system lacks: fifos, links that behave as the
  # kernel's do (when a folder is swapped for one; targets as long as the
  # kernel takes), sparse files past 4 GiB,
  # permission bits after the umask, a full device, file names that are
  # not UTF-8 (it keeps names as JavaScript text), pipes, a /proc of the
  # process, descriptors numbered as the kernel does, its error numbers for
  # a file taken as a folder
  TempNames.InAFolderThatIsNoneTheAnswerIsMinusOne
  VirtualRealFiles.OffsetsPastFourGiBStayWhole NumberedFiles.PositionsPastFourGiBStayWhole
  Extract.NamesWindowsWouldChangeAreRefusedThereOnly
  NumberedFiles.AFifoWritesButCannotSwitchToReading NumberedFiles.ALockAfterAWriteToAFullDeviceFails
  NumberedFiles.AFifoReadsButCannotSwitchToWriting NumberedFiles.TextReadsAfterAWriteToAFifoFail
  NumberedFiles.AWrittenPipeIsAtItsEnd NumberedFiles.ReadFailuresAreFileErrors
  NumberedFiles.AnyAccessFallsBackToReading NumberedFiles.BytesReadAheadFromAPipeCanBeReadAgain
  NumberedFiles.ARefusedDirectoryLeavesNoDescriptorOpen NumberedFiles.FlushAndCloseOfAFullDeviceFail
  DirectoryCopying.TheLongestLinkTargetIsCopiedWhole
  DirectoryCopying.ALinkThatCannotBeCopiedStopsTheCopy
  LinkListing.* DirectoryLinks.AFolderSwappedForALinkDuringTheWalkLeadsNowhere
  DirectoryLinks.AFolderSwappedBeforeTheWalkEntersItIsLeftAndReported VirtualRealFiles.AFifoHasNoLength
  DirectoryCopying.AFifoStopsTheCopy DirectoryCopying.CopiesTreesWithLinksAsLinks
  DirectoryCopying.AFolderSwappedForALinkDuringTheCopyLeadsNowhere DirectoryCounting.TotalsBeyondFourGigabytes
  Index.ArchivesOf2GiBOrMoreAreRefused Index.AnArchiveOfOneByteLessThan2GiBIsIndexed
  Writer.TheLargestInputIsLumpedAndOneThatShrinksFailsTheArchive
  FileReplacement.PermissionBitsOfTheOldFileOrOfANewOne
  FileReplacement.SpecialFilesAreWrittenInPlace FileReplacement.InPlaceAFlushThatDoesNotApplyIsNoFailure
  FileLayerPosix.CloseOfAFullDeviceIsAFileError FileReplacement.TheTargetsFolderIsPutOnTheDisk
  FileReplacement.NearThePathLimitNoTemporaryNameFits FileReplacementDeathTest.ASignalInTheMiddle*
  Listings.EntriesWhoseFullPathIsTooLongKeepTheirKind TextFiles.NoDescriptorStaysOpen
  FileReplacementDeathTest.ANewFilesModeWithoutADescriptorForTheUmask
  FileReplacementDeathTest.AFolderAtDescriptorZeroIsPutOnTheDisk FileReplacement.InAFolderThatIsMissingOrAFile
  # what a wasm program has not: threads, other processes, file locks,
  # loaded libraries, memory counters, drives, a display, a 64-bit time_t,
  # glibc's error texts, a signal to one thread
  IoLock.ThreadsThatDeferredWorkEndCleanly ProcessGeneratorTest.ConcurrentDrawsAreSerialised
  NumberedFiles.ARangeLockedElsewhereIsRefused ErrorTexts.AreCopiedIntoTheBufferOrNoneForUnknownCodes
  ConversionCore.*OnTwoThreadsDoNotDisturbEachOther
  # nor the address space to map a text of gigabytes into
  Utf8LengthLimits.*

  FileLocks.* FileLocksDeathTest.* FileReplacementDeathTest.InAFolderThatMayNotBeWritten*
  OsExeDir.* OsMakeDir.* OsDirDeathTest.MayWriteOnlyWhereTheCallerMay
  OsDirWalk.OpensFoldersNeverLinks OsDirWalk.EntriesSortedWithTheirKinds
  OsDirWalk.DeletesFilesAndEmptyFoldersByTheDeletionRule OsDirWalk.CopiesFilesLinksAndMakesFolders
  OsDirWalk.ACopyIsPrivateWhileItIsWritten
  LoadedLibraries.* SameFile.* MemoryCounters.OfThisProcess MemoryCountersDeathTest.*
  StartUp.FillsTheOptionalFunctions Drives.OfThisMachine OwnMountTable.* ScreenSize.WithoutADisplay
  SystemXLibrary.* StreamLocks.* OsRename.TheSystemsWaitGoesOnAfterASignal
  Time64.LocalTimeBeyondThe32BitRange SystemHelpers.ErrorTexts
)

# The tests' setup in the tests/ folder: the files they read from the
# source tree are embedded at the same paths in each test program's
# in-memory file system; discovery leaves PK_WEB_TESTS_FILTERED_OUT out.
macro(pk_web_test_setup)
  foreach(_p tests examples README.md tools/qmu2mid/voice_banks.inc)
    add_link_options("SHELL:--embed-file ${PROJECT_SOURCE_DIR}/${_p}@${PROJECT_SOURCE_DIR}/${_p}")
  endforeach()
  list(JOIN PK_WEB_TESTS_FILTERED_OUT ":" _filter)
  set(PK_WEB_DISCOVERY TEST_FILTER "-${_filter}")
endmacro()
