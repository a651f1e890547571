// relump: writes the files of a directory into a lumped archive.
//
// The archive is written under a temporary name beside it and renamed into
// place when complete, so a failure never leaves a half-written archive or
// harms an existing one. Problems go to standard error, one line each.
// Exit status: 0 done, 1 the job failed or some files were left out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "pelikram/base/boolean.h"
#include "pelikram/base/rt_errors.h"
#include "pelikram/files/fileops.h"
#include "pelikram/files/notices.h"
#include "pelikram/files/paths.h"
#include "pelikram/lumps/lumpfile.h"
#include "pelikram/os/fs.h"
#include "pelikram/os/os_files.h"
#include "pelikram/os/process.h"
#include "pelikram/os/replace_file.h"
#include "pelikram/os/sysinfo.h"
#include "pelikram/runtime/rt_array.h"
#include "pelikram/runtime/rt_error.h"
#include "pelikram/text/strutil.h"
#include "qmu2mid/tool_text.h"

using pk::YES;

namespace {

const char kUsage[] =
    "Usage: relump <directory> <archive>\n"
    "Writes the files of <directory> into a new lumped archive <archive>, in archive\n"
    "order: browse.txt first, archinym.lmp second, then the others by name; files\n"
    "ending in .tmp are left out. Names are stored in upper case and come back in\n"
    "lower case from unlump. A file whose name an archive cannot hold (more than 50\n"
    "characters, or characters other than letters, digits, '_', '-' and '.') is\n"
    "named and left out, as are subdirectories.\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "Exit status: 0 done, 1 failed or some files were left out.\n";

int problem(const std::string& msg) {
  fflush(stdout);
  fprintf(stderr, "relump: %s\n", msg.c_str());
  return 1;
}

// The files of `dir` that an archive can hold, in listing order; every other
// entry is reported (and counted in `left_out`).
pk::RArray<std::string> storable_files(const std::string& dir, const std::string& archive,
                                       int& left_out) {
  const std::string prefix = pk::ADD_TRAILING_SLASH(dir);
  auto leave_out = [&](const std::string& name, const std::string& why) {
    problem(prefix + name + " " + why + ": left out");
    ++left_out;
  };
  pk::RArray<std::string> names, files;
  pk::FINDFILES(dir, "*.*", 2, YES, names);
  for (int i = 0; i <= names.ub(); ++i)
    leave_out(names[i], "is a directory; archives hold files only");
  pk::FINDFILES(dir, "*.*", 1, YES, names);
  const std::string archive_name = pk::LCASE(pk::TRIMPATH(archive));
  std::map<std::string, std::string> stored;  // upper-case name -> file name
  for (int i = 0; i <= names.ub(); ++i) {
    const std::string& name = names[i];
    const std::string path = prefix + name;
    // The archive being replaced, when it lies in the directory.
    if (pk::LCASE(name) == archive_name && pk::os_same_file(path, archive)) continue;
    if (pk::get_file_type(path) != pk::fileTypeFile) {
      leave_out(name, "is not a regular file");
    } else if (!pk::lumpfiles_name_ok(name)) {
      leave_out(name,
                "has a name an archive cannot hold (at most 50 letters, digits, '_', '-' or '.')");
    } else if (auto seen = stored.find(pk::UCASE(name)); seen != stored.end()) {
      leave_out(name, "has the same name in an archive (" + seen->first + ") as " + seen->second);
    } else {
      stored[pk::UCASE(name)] = name;
      files.items().push_back(name);
    }
  }
  return files;
}

// Writes the archive as a replacement of ARCHIVE (pelikram/os/replace_file.h):
// under a temporary name beside it, made with O_EXCL under an unpredictable
// name so nothing planted at a guessed name can redirect the write, put on
// the disk and renamed into place; a device or a FIFO is written in place.
// "" or the reason it could not be written.
std::string write_archive(const pk::RArray<std::string>& files, const std::string& dir,
                          const std::string& archive) {
  pk::FileReplacement out;
  if (int err = out.open(archive)) return strerror(err);
  std::string result =
      pk::lumpfiles_to(files, pk::ADD_TRAILING_SLASH(dir),
                       [&](const void* data, size_t len) { out.write(data, len); });
  if (!result.empty()) return result;  // the replacement is abandoned: the old archive stays
  if (int err = out.commit()) return strerror(err);
  return "";
}

int run(const std::string& dir, const std::string& archive) {
  if (!pk::ISDIR(dir)) return problem(dir + " is not a directory");
  if (pk::ISDIR(archive)) return problem(archive + " is a directory");
  int left_out = 0;
  pk::RArray<std::string> files = storable_files(dir, archive, left_out);
  pk::FIXLUMPORDER(files);
  if (std::string why = write_archive(files, dir, archive); !why.empty())
    return problem("could not write " + archive + ": " + why);
  return left_out ? 1 : 0;
}

bool asks_for(int argc, char** argv, const char* option, const char* short_option) {
  for (int i = 1; i < argc; ++i)
    if (!strcmp(argv[i], option) || (short_option && !strcmp(argv[i], short_option))) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  pk::hook_fb_End();
  pk::os_plain_standard_streams();
  if (argc < 2 || asks_for(argc, argv, "--help", "-h")) {
    fputs(kUsage, stdout);
    pk::rt_end(argc < 2 ? 1 : 0);
  }
  if (asks_for(argc, argv, "--version", nullptr)) {
    puts(pk::TOOL_VERSION("relump").c_str());
    pk::rt_end(0);
  }
  int code = argc == 3
                 ? run(argv[1], argv[2])
                 : problem("expected a directory and an archive name (run relump --help for help)");
  pk::rt_end(code);
}
