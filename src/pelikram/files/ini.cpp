// Settings files: the line matcher, reading and writing one setting, and the
// replacement of a whole file.
#include "pelikram/files/ini.h"

#include <charconv>
#include <cstring>

#include "pelikram/base/boolean.h"
#include "pelikram/base/debug.h"
#include "pelikram/files/fileops.h"
#include "pelikram/files/paths.h"
#include "pelikram/files/wholefile.h"
#include "pelikram/os/fs.h"
#include "pelikram/runtime/rt_error.h"
#include "pelikram/text/parsing.h"
#include "pelikram/text/strutil.h"

namespace pk {

namespace {

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// The decimal number at the start of TEXT after blanks: sign, digits, point,
// digits, exponent. 0 when there is none. Independent of the locale, as the
// files are shared between machines.
double leading_number(const std::string& text) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  const size_t digits_from = i;
  auto skip_digits = [&] {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  };
  skip_digits();
  bool any = i > digits_from;
  if (i < text.size() && text[i] == '.') {
    const size_t after_point = ++i;
    skip_digits();
    any = any || i > after_point;
  }
  if (!any) return 0;
  size_t end = i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const size_t exp_digits = j;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j > exp_digits) end = j;
  }
  double value = 0;
  // from_chars wants no sign; a value out of range stays 0 rather than
  // becoming a guess.
  const char* first = text.data() + digits_from;
  std::from_chars(first, text.data() + end, value, std::chars_format::general);
  return negative ? -value : value;
}

// Applies the setting to the lines; false (after the report) when it is
// refused.
bool set_in_lines(RArray<std::string>& INI, const std::string& KEY, const std::string& VALUE) {
  if (KEY.empty()) {
    PK_REPORT(errShowBug, "WRITE_INI_VALUE: Can't write empty key to ini file");
    return false;
  }
  if (has_line_break(KEY) || has_line_break(VALUE)) {
    PK_REPORT(errError, "WRITE_INI_VALUE: Can't write a line break in the setting %s", KEY.c_str());
    return false;
  }
  const std::string line = KEY + " = " + VALUE;
  bool replaced = false;
  std::string old_value;
  for (int i = INI.lb() < 0 ? 0 : INI.lb(); i <= INI.ub(); ++i) {
    if (INI_KEY_MATCH(INI[i], KEY, old_value)) {
      INI[i] = line;
      replaced = true;
    }
  }
  if (!replaced) INI.items().push_back(line);
  return true;
}

}  // namespace

int32_t INI_KEY_MATCH(const std::string& TEXT, const std::string& KEY, std::string& VALUE) {
  if (TEXT.size() < KEY.size() || LCASE(TEXT.substr(0, KEY.size())) != LCASE(KEY)) return NO;
  size_t p = KEY.size();
  while (p < TEXT.size() && TEXT[p] == ' ') ++p;
  if (p >= TEXT.size() || TEXT[p] != '=') return NO;
  VALUE = trim_spaces(TEXT.substr(p + 1));
  return YES;
}

std::string READ_INI_STR(const RArray<std::string>& INI, const std::string& KEY,
                         const std::string& DEFAULT, int32_t& LINENUM) {
  LINENUM = -1;
  if (KEY.empty()) {
    PK_REPORT(errShowBug, "READ_INI_STR: Can't read empty key from ini file");
    return DEFAULT;
  }
  std::string value;
  for (int i = INI.lb() < 0 ? 0 : INI.lb(); i <= INI.ub(); ++i) {
    if (INI_KEY_MATCH(INI[i], KEY, value)) {
      LINENUM = i;
      return value;
    }
  }
  return DEFAULT;
}

std::string READ_INI_STR(const std::string& INI_FILENAME, const std::string& KEY,
                         const std::string& DEFAULT, int32_t& LINENUM) {
  RArray<std::string> lines;
  if (ISFILE(INI_FILENAME)) LINES_FROM_FILE(lines, INI_FILENAME, YES);
  return READ_INI_STR(lines, KEY, DEFAULT, LINENUM);
}

std::string READ_INI_STR(const std::string& INI_FILENAME, const std::string& KEY,
                         const std::string& DEFAULT) {
  int32_t linenum;
  return READ_INI_STR(INI_FILENAME, KEY, DEFAULT, linenum);
}

int32_t READ_INI_INT(const std::string& INI_FILENAME, const std::string& KEY, int32_t DEFAULT) {
  return STR2INT(READ_INI_STR(INI_FILENAME, KEY, ""), DEFAULT, NO);
}

double READ_INI_DOUBLE(const std::string& INI_FILENAME, const std::string& KEY, double DEFAULT) {
  const std::string value = READ_INI_STR(INI_FILENAME, KEY, "");
  return value.empty() ? DEFAULT : leading_number(value);
}

void WRITE_INI_VALUE(RArray<std::string>& INI, const std::string& KEY, const std::string& VALUE) {
  set_in_lines(INI, KEY, VALUE);
}

void WRITE_INI_VALUE(const std::string& INI_FILENAME, const std::string& KEY,
                     const std::string& VALUE) {
  RArray<std::string> lines;
  const FileTypeEnum type = get_file_type(INI_FILENAME);
  const bool existed = type != fileTypeNonexistent;
  if (existed) {
    // Never replace what could not be read: its settings would be lost.
    if (type != fileTypeFile || !ISFILE(INI_FILENAME)) {
      showerror(("lines_from_file: Couldn't open " + INI_FILENAME).c_str());
      return;
    }
    if (!LINES_FROM_FILE(lines, INI_FILENAME, YES)) return;
  }
  if (!set_in_lines(lines, KEY, VALUE)) return;
  if (existed && !FILEISWRITEABLE(INI_FILENAME)) {
    showerror(("lines_to_file: Couldn't open " + INI_FILENAME).c_str());
    return;
  }
  // Through the file layer: the open filter is asked, lazily closed handles
  // (which would still read the replaced file) are closed, a hooked file is
  // announced, and the file is replaced in one step.
  LINES_TO_FILE(lines, INI_FILENAME, "\r\n");
}

void WRITE_INI_VALUE(const std::string& INI_FILENAME, const std::string& KEY, int32_t VALUE) {
  WRITE_INI_VALUE(INI_FILENAME, KEY, std::to_string(VALUE));
}

void WRITE_INI_VALUE(const std::string& INI_FILENAME, const std::string& KEY, double VALUE) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, VALUE, std::chars_format::general, 16);
  std::string text(buf, res.ptr);
  if (!text.empty() && text.back() == '.') text.pop_back();
  WRITE_INI_VALUE(INI_FILENAME, KEY, text);
}

}  // namespace pk
