// The records and entry points of the optional report-sending crash library
// ("CrashRpt1403.so"; "CrashRpt1403.dll" on Windows), in the platform's
// native layout and calling convention (the system's WINAPI convention,
// __stdcall, for its entry points and the crash callback on 32-bit
// Windows).
//
// The members are declared in the library's order; members this system
// never sets are reserved slots of the same width (pointer-sized or 32-bit),
// so a 32-bit build has the classic offsets and sizes (checked below) and a
// 64-bit build the natural layout of the same declaration. `cb` always holds
// the native size of the record.
//
// Thread safety: plain data; no state.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The calling convention of the library's entry points and callbacks.
#if defined(_WIN32) && defined(__i386__)
#define PK_CR_CALL __stdcall
#else
#define PK_CR_CALL
#endif

namespace pk {

// Installation record passed to "crInstallA".
struct CR_INSTALL_INFOA {
  uint16_t cb;
  const char* pszAppName;
  const char* pszAppVersion;
  const char* pszEmailTo;
  const char* pszEmailSubject;
  const char* pszUrl;
  const void* reserved_after_url[2];
  uint32_t uPriorities[5];
  uint32_t dwFlags;
  const void* reserved_after_flags[2];
  uint32_t uMiniDumpType;
  const void* reserved_after_dump_type;
  const char* pszRestartCmdLine;
  const void* reserved_tail[7];
};

// A report without a crash, passed to "crGenerateErrorReport".
struct CR_EXCEPTION_INFO {
  uint16_t cb;
  const void* reserved_exception_pointers;
  int32_t exctype;
  uint32_t reserved_codes[2];
  const void* reserved_texts[3];
  uint32_t reserved_line;
  int32_t bManual;
  const void* reserved_process;
};

// What the library passes to the crash callback; never read here.
struct CR_CRASH_CALLBACK_INFOA;

constexpr uint32_t CR_INSTALL_FLAGS = 0x00E11FFF;
constexpr uint32_t CR_MINIDUMP_WITH_HANDLE_DATA = 4;
constexpr int32_t CR_MANUAL_REPORT_TYPE = 7;
constexpr uint32_t CR_AF_LOG_FILE = 7;     // crAddFile2A flags for the logs
constexpr uint32_t CR_AF_RECENT_FILE = 5;  // ... and for recently opened files
constexpr uint32_t CR_SCREENSHOT_FLAGS = 0x11;

using CrashCallbackFn = int32_t(PK_CR_CALL*)(CR_CRASH_CALLBACK_INFOA* pInfo);

// The seven entry points, in the order they are looked up.
using crInstallA_t = int(PK_CR_CALL*)(CR_INSTALL_INFOA* pInfo);
using crAddFile2A_t = int(PK_CR_CALL*)(const char* pszFile, const char* pszDestFile, const char* pszDesc,
                              uint32_t dwFlags);
using crAddPropertyA_t = int(PK_CR_CALL*)(const char* pszPropName, const char* pszPropValue);
using crAddScreenshot2_t = int(PK_CR_CALL*)(uint32_t dwFlags, int nJpegQuality);
using crGetLastErrorMsgA_t = int(PK_CR_CALL*)(char* pszBuffer, uint32_t uBuffSize);
using crSetCrashCallbackA_t = int(PK_CR_CALL*)(CrashCallbackFn pfnCallbackFunc, void* lpParam);
using crGenerateErrorReport_t = int(PK_CR_CALL*)(CR_EXCEPTION_INFO* pExceptionInfo);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(CR_INSTALL_INFOA) == 104);
static_assert(offsetof(CR_INSTALL_INFOA, pszUrl) == 20);
static_assert(offsetof(CR_INSTALL_INFOA, uPriorities) == 32);
static_assert(offsetof(CR_INSTALL_INFOA, dwFlags) == 52);
static_assert(offsetof(CR_INSTALL_INFOA, uMiniDumpType) == 64);
static_assert(offsetof(CR_INSTALL_INFOA, pszRestartCmdLine) == 72);
static_assert(sizeof(CR_EXCEPTION_INFO) == 44);
#endif

}  // namespace pk
