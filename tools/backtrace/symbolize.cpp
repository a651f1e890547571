// exchndl-symbolize: names the frames of a crash report.
//
//   exchndl-symbolize PID ADDR0 [ADDR1 ...]
//
// Run by the backtrace library's fault handler while the crashed process PID
// waits for it. ADDR0 is the faulting instruction, the others are return
// addresses (looked up one byte earlier, inside the call). The modules come
// from /proc/PID/maps and the files they map; names, source files and lines
// come from their symbol tables and debug information (elfutils' libdwfl),
// including separate debug files where the system keeps them. Inlined calls
// are listed under the frame that contains them. One line per frame on
// standard output; the exit status is 0 when the process's modules could be
// read, 1 otherwise (the library then writes the raw addresses itself).
#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string demangle(const char* name) {
  if (!name) return "??";
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !plain) return name;
  std::string out = plain;
  free(plain);
  return out;
}

std::string location(const char* file, int line) {
  if (!file || !*file) return "";
  std::string out = " at ";
  out += file;
  if (line > 0) out += ":" + std::to_string(line);
  return out;
}

// The name of an inlined subroutine or subprogram DIE (through its origin).
const char* die_name(Dwarf_Die* die) {
  Dwarf_Attribute attr;
  Dwarf_Die origin;
  const char* name = nullptr;
  if (dwarf_attr_integrate(die, DW_AT_linkage_name, &attr) ||
      dwarf_attr_integrate(die, DW_AT_MIPS_linkage_name, &attr))
    name = dwarf_formstring(&attr);
  if (!name) name = dwarf_diename(die);
  if (!name && dwarf_formref_die(dwarf_attr(die, DW_AT_abstract_origin, &attr), &origin))
    name = dwarf_diename(&origin);
  return name;
}

// The call sites of the inlined functions around `pc`, innermost first:
// each entry is the inlined function's name and where it was called from.
struct Inline {
  std::string callee;
  std::string call_site;
};

std::vector<Inline> inlined_at(Dwfl_Module* mod, Dwarf_Addr pc) {
  std::vector<Inline> out;
  Dwarf_Addr bias = 0;
  Dwarf_Die* cu = dwfl_module_addrdie(mod, pc, &bias);
  if (!cu) return out;
  Dwarf_Die* scopes = nullptr;
  int n = dwarf_getscopes(cu, pc - bias, &scopes);
  if (n <= 0) return out;
  // Past the innermost inlined call those scopes are the ones of its
  // definition; the calls it was inlined into are the scopes that hold the
  // innermost scope's own DIE.
  Dwarf_Die innermost = scopes[0];
  free(scopes);
  scopes = nullptr;
  n = dwarf_getscopes_die(&innermost, &scopes);
  if (n <= 0) return out;
  Dwarf_Files* files = nullptr;
  size_t nfiles = 0;
  dwarf_getsrcfiles(cu, &files, &nfiles);
  for (int i = 0; i < n; ++i) {
    if (dwarf_tag(&scopes[i]) != DW_TAG_inlined_subroutine) continue;
    Dwarf_Attribute attr;
    Dwarf_Word file_idx = 0, line = 0;
    const char* file = nullptr;
    if (dwarf_formudata(dwarf_attr(&scopes[i], DW_AT_call_file, &attr), &file_idx) == 0 && files)
      file = dwarf_filesrc(files, file_idx, nullptr, nullptr);
    dwarf_formudata(dwarf_attr(&scopes[i], DW_AT_call_line, &attr), &line);
    out.push_back({demangle(die_name(&scopes[i])), location(file, static_cast<int>(line))});
  }
  free(scopes);
  return out;
}

void print_frame(Dwfl* dwfl, int index, uint64_t addr) {
  // Return addresses point after the call; the call itself is one byte back.
  Dwarf_Addr lookup = index == 0 ? addr : addr - 1;
  Dwfl_Module* mod = dwfl_addrmodule(dwfl, lookup);
  printf("#%-2d 0x%016" PRIx64, index, addr);
  if (!mod) {
    printf(" in ??\n");
    return;
  }
  GElf_Off offset = 0;
  GElf_Sym sym;
  const char* name = dwfl_module_addrinfo(mod, lookup, &offset, &sym, nullptr, nullptr, nullptr);
  const char* modname =
      dwfl_module_info(mod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::vector<Inline> inlines = inlined_at(mod, lookup);

  const char* file = nullptr;
  int line = 0;
  if (Dwfl_Line* l = dwfl_module_getsrc(mod, lookup))
    file = dwfl_lineinfo(l, nullptr, &line, nullptr, nullptr, nullptr);

  // With inlining the innermost function is the first inlined callee; the
  // symbol names the function that holds the code.
  std::string fn = inlines.empty() ? demangle(name) : inlines.front().callee;
  printf(" in %s%s [%s]\n", fn.c_str(), location(file, line).c_str(), modname ? modname : "?");
  for (size_t i = 0; i < inlines.size(); ++i) {
    std::string caller = i + 1 < inlines.size() ? inlines[i + 1].callee : demangle(name);
    printf("      inlined into %s%s\n", caller.c_str(), inlines[i].call_site.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "Usage: exchndl-symbolize PID ADDR0 [ADDR1 ...]\n");
    fprintf(stderr, "Names the frames of a crashed process for its crash report.\n");
    return 2;
  }
  char* end = nullptr;
  long pid = strtol(argv[1], &end, 0);
  if (*end || pid <= 0) {
    fprintf(stderr, "exchndl-symbolize: not a process id: %s\n", argv[1]);
    return 2;
  }
  static char* debuginfo_path = nullptr;
  static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo,
                                           nullptr, &debuginfo_path};
  Dwfl* dwfl = dwfl_begin(&callbacks);
  if (!dwfl || dwfl_linux_proc_report(dwfl, static_cast<pid_t>(pid)) != 0 ||
      dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
    fprintf(stderr, "exchndl-symbolize: cannot read the modules of process %ld: %s\n", pid,
            dwfl_errmsg(-1));
    if (dwfl) dwfl_end(dwfl);
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    uint64_t addr = strtoull(argv[i], &end, 0);
    if (*end) {
      fprintf(stderr, "exchndl-symbolize: not an address: %s\n", argv[i]);
      continue;
    }
    print_frame(dwfl, i - 2, addr);
  }
  fflush(stdout);
  dwfl_end(dwfl);
  return 0;
}
