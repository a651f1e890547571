// Relative opens, deletes and renames through folder handles: NtCreateFile
// with a root folder and NtSetInformationFile, looked up in ntdll once
// (they are not in the import libraries the Win32 calls come from). The
// listing is GetFileInformationByHandleEx on the folder's handle.
#include "pelikram/os/folder_handles_internal.h"

#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <vector>

namespace pk {

namespace {

// Walks a folder tree by handle, so that a step down stays tied to the folder already opened
// rather than to a path looked up again. open_walk_folder turns a path into the first handle;
// open_relative takes such a handle plus one name and yields another, which delete_by_handle,
// rename_by_handle or list_folder_handle can then use. Names pass through wide and plain on the
// way in and narrow on the way out. The caller closes the handles it receives. Results are Win32
// error codes, with NTSTATUS values translated by error_of.
struct NtCalls {
  decltype(&NtCreateFile) create = nullptr;
  decltype(&NtSetInformationFile) set_info = nullptr;
  decltype(&RtlNtStatusToDosError) to_error = nullptr;
};

const NtCalls& nt() {
  // Filled on the first call and constant afterwards; C++ makes this initialisation run once even
  // when threads race to it.
  static const NtCalls calls = [] {
    NtCalls c;
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll) return c;
    c.create = reinterpret_cast<decltype(&NtCreateFile)>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
    c.set_info = reinterpret_cast<decltype(&NtSetInformationFile)>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
    c.to_error = reinterpret_cast<decltype(&RtlNtStatusToDosError)>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    // All three or none: callers test just the one pointer they use, and error_of relies on that
    // test covering to_error as well.
    if (!c.create || !c.set_info || !c.to_error) c = NtCalls{};
    return c;
  }();
  return calls;
}

DWORD error_of(NTSTATUS status) { return nt().to_error(status); }

// NAME in UTF-16 as the ANSI calls would read it; empty for a name that
// does not convert.
std::wstring wide(const std::string& name) {
  if (name.empty()) return L"";
  // The length is passed explicitly, so n counts no terminator: "ab" gives 2. MB_ERR_INVALID_CHARS
  // makes a bad byte fail the call instead of being replaced, which ends in the empty string
  // below.
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(),
                                    static_cast<int>(name.size()), nullptr, 0);
  if (n <= 0) return L"";
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()),
                      out.data(), n);
  return out;
}

std::string narrow(const WCHAR* name, size_t len) {
  const int n = WideCharToMultiByte(CP_ACP, 0, name, static_cast<int>(len), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_ACP, 0, name, static_cast<int>(len), out.data(), n, nullptr, nullptr);
  return out;
}

// Accepts a single path component. A separator would reach into another folder and a colon can
// name a stream of a file. The empty string is refused too, which also catches names that wide
// could not convert.
bool plain(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." &&
         name.find_first_of(L"\\/:") == std::wstring::npos;
}

}  // namespace

HANDLE open_walk_folder(const std::string& path, bool no_link, DWORD* err) {
  // CreateFile opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. With no_link a reparse point
  // is opened as itself, so the attributes read below are its own and it can be refused.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (no_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = CreateFileA(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *err = GetLastError();
    return h;
  }
  const DWORD attrs = handle_attributes(h);
  DWORD why = 0;
  // The failure value has every bit set, so it must be tested before the single bits; it would
  // otherwise pass for a folder.
  if (attrs == INVALID_FILE_ATTRIBUTES) why = GetLastError();
  else if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) why = ERROR_DIRECTORY;
  else if (no_link && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) why = ERROR_CANT_ACCESS_FILE;
  if (why) {
    // The reason is already held in why, because CloseHandle may change the last error.
    CloseHandle(h);
    *err = why;
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

HANDLE open_relative(HANDLE dir, const std::string& name, DWORD access, RelOpen how, RelKind kind,
                     DWORD attributes, DWORD* err) {
  std::wstring w = wide(name);
  if (!nt().create) {
    *err = ERROR_CALL_NOT_IMPLEMENTED;
    return INVALID_HANDLE_VALUE;
  }
  if (!plain(w)) {
    *err = ERROR_INVALID_NAME;
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING uname;
  uname.Buffer = w.data();
  // Lengths here are in bytes, without a terminator: "ab" gives 4. The string borrows w's buffer,
  // so w has to live until the call returns.
  uname.Length = static_cast<USHORT>(w.size() * sizeof(WCHAR));
  uname.MaximumLength = uname.Length;
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &uname, OBJ_CASE_INSENSITIVE, dir, nullptr);
  // Synchronous handles need SYNCHRONIZE access, which is added to the caller's access below. A
  // kind other than kFile or kFolder adds no restriction, so either type opens.
  ULONG options = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT;
  if (kind == RelKind::kFile) options |= FILE_NON_DIRECTORY_FILE;
  if (kind == RelKind::kFolder) options |= FILE_DIRECTORY_FILE;
  IO_STATUS_BLOCK io{};
  HANDLE h = INVALID_HANDLE_VALUE;
  const NTSTATUS status = nt().create(
      &h, access | SYNCHRONIZE, &oa, &io, nullptr, attributes,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      how == RelOpen::kNew ? FILE_CREATE : FILE_OPEN, options, nullptr, 0);
  // Negative NTSTATUS values are warnings and errors; zero and positive ones count as success.
  if (status < 0) {
    *err = error_of(status);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

DWORD handle_attributes(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return INVALID_FILE_ATTRIBUTES;
  return info.dwFileAttributes;
}

// Marks the file or empty folder for deletion; the handle needs DELETE access, and the name goes
// once the handles to it are closed. Returns 0 or an error code.
DWORD delete_by_handle(HANDLE h) {
  if (!nt().set_info) return ERROR_CALL_NOT_IMPLEMENTED;
  FILE_DISPOSITION_INFORMATION info{};
  info.DoDeleteFile = TRUE;
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = nt().set_info(h, &io, &info, sizeof info,
                                        static_cast<FILE_INFORMATION_CLASS>(13));  // disposition
  return status < 0 ? error_of(status) : 0;
}

// Gives the object behind h the new name inside dir, which may be a different folder on the same
// volume. h needs DELETE access. Without replace, an existing target makes the call fail.
DWORD rename_by_handle(HANDLE h, HANDLE dir, const std::string& name, bool replace) {
  if (!nt().set_info) return ERROR_CALL_NOT_IMPLEMENTED;
  const std::wstring w = wide(name);
  if (!plain(w)) return ERROR_INVALID_NAME;
  // The record ends in the name; the system takes its length from the field.
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFORMATION) + w.size() * sizeof(WCHAR));
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buf.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = dir;
  // Counted in bytes: a name of 7 characters gives 14.
  info->FileNameLength = static_cast<ULONG>(w.size() * sizeof(WCHAR));
  memcpy(info->FileName, w.data(), w.size() * sizeof(WCHAR));
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = nt().set_info(h, &io, info, static_cast<ULONG>(buf.size()),
                                        static_cast<FILE_INFORMATION_CLASS>(10));  // rename
  return status < 0 ? error_of(status) : 0;
}

// Appends to out without clearing it, so entries read before a failure remain there. Running out
// of entries is the normal end and returns true, leaving err untouched.
bool list_folder_handle(HANDLE dir, std::vector<RelEntry>* out, DWORD* err) {
  // 64 KiB of records per call; the first call starts the listing over.
  std::vector<unsigned char> buf(65536);
  FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(dir, cls, buf.data(), static_cast<DWORD>(buf.size()))) {
      const DWORD e = GetLastError();
      if (e == ERROR_NO_MORE_FILES) return true;
      *err = e;
      return false;
    }
    // Later calls continue from the position kept with the handle; repeating the restart class
    // would return the first batch forever.
    cls = FileIdBothDirectoryInfo;
    size_t at = 0;
    for (;;) {
      const auto* rec = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf.data() + at);
      // The name in a record has no terminator and its length is in bytes: 10 bytes are 5
      // characters.
      const std::string name = narrow(rec->FileName, rec->FileNameLength / sizeof(WCHAR));
      if (name != "." && name != "..") out->push_back({name, rec->FileAttributes});
      // A zero offset ends this batch, not the listing; the outer loop then asks for more.
      if (rec->NextEntryOffset == 0) break;
      at += rec->NextEntryOffset;
    }
  }
}

}  // namespace pk
