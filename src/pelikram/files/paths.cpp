// Path manipulation over byte strings.
#include "pelikram/files/paths.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/os/os_dirs.h"
#include "pelikram/text/strutil.h"

namespace pk {

std::string ORIG_DIR;

namespace {

bool is_drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool has_drive_root(const std::string& p) {
  return p.size() >= 3 && is_drive_letter(p[0]) && p[1] == ':' && is_path_sep(p[2]);
}

bool ends_in_sep(const std::string& s) { return !s.empty() && is_path_sep(s.back()); }

// Position (0-based) of the last separator, or npos.
size_t last_sep(const std::string& s) { return s.find_last_of("/\\"); }

// Bytes from `from` to `to` replaced in a copy of S.
std::string replace_byte(std::string s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
  return s;
}

// A, SLASH and B, without a second separator when A already ends in one
// (A is then a root).
std::string join_once(const std::string& a, const std::string& b) {
  return ends_in_sep(a) ? a + b : a + SLASH + b;
}

}  // namespace

// ---- Separators and joining ----

std::string NORMALIZE_PATH(const std::string& FILENAME) {
  return replace_byte(replace_byte(FILENAME, '/', SLASH), '\\', SLASH);
}

std::string PATH_WITH_ONLY_FORWARD_SLASHES(const std::string& FILENAME) {
  return replace_byte(FILENAME, '\\', '/');
}

std::string ADD_TRAILING_SLASH(const std::string& DIRNAME) {
  if (DIRNAME.empty() || ends_in_sep(DIRNAME)) return DIRNAME;
  return DIRNAME + SLASH;
}

std::string TRIM_TRAILING_SLASHES(const std::string& FILENAME) {
  size_t keep = GET_PATH_ROOT(FILENAME).size();
  size_t len = FILENAME.size();
  while (len > keep && is_path_sep(FILENAME[len - 1])) len--;
  return FILENAME.substr(0, len);
}

std::string JOIN_PATH(const std::string& PATH1, const std::string& PATH2) {
  if (PATH1.empty() || IS_ABSOLUTE_PATH(PATH2)) return PATH2;
  return join_once(TRIM_TRAILING_SLASHES(PATH1), PATH2);
}

// ---- Components ----

std::string TRIMPATH(const std::string& FILENAME) {
  std::string trimmed = TRIM_TRAILING_SLASHES(FILENAME);
  size_t at = last_sep(trimmed);
  return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

std::string TRIMFILENAME(const std::string& FILENAME) {
  std::string r = TRIM_TRAILING_SLASHES(NORMALIZE_PATH(FILENAME));
  size_t at = r.rfind(SLASH);
  r = at == std::string::npos ? "" : r.substr(0, at);
  // The directory of an entry of the root is the root itself.
  if (IS_ABSOLUTE_PATH(FILENAME) && !IS_ABSOLUTE_PATH(r))
    return NORMALIZE_PATH(GET_PATH_ROOT(FILENAME));
  return r;
}

namespace {

// 0-based position of the extension's dot, or npos when there is none.
size_t extension_dot(const std::string& f) {
  size_t dot = f.rfind('.');
  if (dot == std::string::npos) return dot;
  size_t sep = last_sep(f);
  size_t step_start = sep == std::string::npos ? 0 : sep + 1;
  // A dot in a directory name or leading the last step starts no extension.
  if (dot <= step_start) return std::string::npos;
  return dot;
}

}  // namespace

std::string TRIMEXTENSION(const std::string& FILENAME) {
  size_t dot = extension_dot(FILENAME);
  return dot == std::string::npos ? FILENAME : FILENAME.substr(0, dot);
}

std::string JUSTEXTENSION(const std::string& FILENAME) {
  size_t dot = extension_dot(FILENAME);
  return dot == std::string::npos ? "" : FILENAME.substr(dot + 1);
}

// ---- Roots and absoluteness ----

std::string GET_WINDOWS_PATH_ROOT(const std::string& PATHNAME) {
  return has_drive_root(PATHNAME) ? PATHNAME.substr(0, 3) : "";
}

std::string GET_PATH_ROOT(const std::string& PATHNAME) {
  if (has_drive_root(PATHNAME)) return PATHNAME.substr(0, 3);
  if (!PATHNAME.empty() && is_path_sep(PATHNAME[0])) return PATHNAME.substr(0, 1);
  return "";
}

std::string TRIM_PATH_ROOT(const std::string& PATHNAME) {
  return PATHNAME.substr(GET_PATH_ROOT(PATHNAME).size());
}

int32_t IS_ABSOLUTE_PATH(const std::string& SDIR) { return yes_no(!GET_PATH_ROOT(SDIR).empty()); }

int32_t IS_POSSIBLY_ABSOLUTE_PATH(const std::string& PATHNAME) {
  return yes_no((!PATHNAME.empty() && is_path_sep(PATHNAME[0])) || has_drive_root(PATHNAME));
}

std::string ABSOLUTE_PATH(const std::string& PATHNAME) {
  if (IS_ABSOLUTE_PATH(PATHNAME)) return PATHNAME;
  return join_once(os_current_dir(), PATHNAME);
}

std::string ABSOLUTE_WITH_ORIG_PATH(const std::string& FILE_OR_DIR, int32_t ADD_SLASH) {
  std::string ret = IS_ABSOLUTE_PATH(FILE_OR_DIR) ? FILE_OR_DIR : ORIG_DIR + SLASH + FILE_OR_DIR;
  return ADD_SLASH ? ADD_TRAILING_SLASH(ret) : ret;
}

// ---- Simplifying and comparing ----

std::string SIMPLIFY_PATH(const std::string& SDIR) {
  std::string pathname = NORMALIZE_PATH(SDIR);
  const bool absolute = IS_ABSOLUTE_PATH(pathname);
  std::string ret = GET_PATH_ROOT(pathname);

  // The steps kept so far; unresolvable ".." steps can only sit at the
  // bottom, and there are leading_updots of them.
  std::vector<std::string> pieces;
  size_t leading_updots = 0;
  size_t start = ret.size();
  for (;;) {
    size_t at = pathname.find(SLASH, start);
    std::string piece = pathname.substr(start, at == std::string::npos ? at : at - start);
    if (piece.empty() || piece == ".") {
      // dropped
    } else if (piece != "..") {
      pieces.push_back(std::move(piece));
    } else if (pieces.empty() && absolute) {
      // the parent of the root is the root
    } else if (leading_updots < pieces.size()) {
      pieces.pop_back();
    } else {
      pieces.push_back(std::move(piece));
      leading_updots++;
    }
    if (at == std::string::npos) break;
    start = at + 1;
  }

  for (size_t k = 0; k < pieces.size(); k++) {
    if (k > 0) ret += SLASH;
    ret += pieces[k];
  }
  return ret.empty() ? "." : ret;
}

std::string SIMPLIFY_PATH_FURTHER(const std::string& PATHNAME, const std::string& FROMWHERE) {
  std::string path = SIMPLIFY_PATH(PATHNAME);
  std::string source = SIMPLIFY_PATH(FROMWHERE.empty() ? os_current_dir() : FROMWHERE);
  size_t matchlen = static_cast<size_t>(LENGTH_MATCHING(LCASE(path), LCASE(source)));
  if (matchlen == source.size()) {
    if (matchlen == path.size()) return ".";
    // A separator that ends PATH belongs to a root, and a root is never
    // inside a relative SOURCE such as "c:".
    if (is_path_sep(path[matchlen]) && matchlen + 1 < path.size()) return path.substr(matchlen + 1);
    if (matchlen > 0 && is_path_sep(path[matchlen - 1])) return path.substr(matchlen);
  }
  return path;
}

int32_t PATHS_EQUAL(const std::string& PATH1, const std::string& PATH2) {
  return yes_no(SIMPLIFY_PATH(LCASE(PATH1)) == SIMPLIFY_PATH(LCASE(PATH2)));
}

std::string PARENTDIR(const std::string& PATH, int32_t UPAMOUNT) {
  std::string up = PATH + SLASH;
  for (int32_t i = 0; i < UPAMOUNT; i++) up += std::string("..") + SLASH;
  return ADD_TRAILING_SLASH(SIMPLIFY_PATH(up));
}

// ---- Quoting, cleaning and validating names ----

std::string ESCAPE_FILENAME(const std::string& FILENAME) {
  std::string ret = "\"";
  size_t backslashes = 0;
  for (char c : FILENAME) {
    if (c == '"') {
      // Backslashes before a quote are escapes themselves: double them,
      // then escape the quote, so it stays part of the name.
      ret.append(backslashes + 1, '\\');
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
    ret += c;
  }
  // An odd run of backslashes at the end would escape the closing quote
  // and let the argument run on: one more makes the run even. (A single
  // backslash thus reads back as itself; two read back as one.)
  if (backslashes % 2 == 1) ret += '\\';
  return ret + "\"";
}

char* escape_filenamec(const char* FILENAME) {
  // A C string in, so no zero byte inside the escaped one.
  return strdup(ESCAPE_FILENAME(FILENAME ? FILENAME : "").c_str());
}

std::string FIXFILENAME(const std::string& FILENAME) {
  static const char kBad[] = "/\\:*?[]<>";
  std::string ret;
  for (char ch : FILENAME) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 32 || c > 127 || memchr(kBad, c, sizeof kBad - 1)) continue;
    ret += ch;
  }
  return ret;
}

std::string DECODE_FILENAME(const std::string& FILENAME) {
  std::string ret = FILENAME;
  for (char& ch : ret) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 127 && c <= 160) ch = '?';
  }
  return ret;
}

int32_t LUMP_FILENAME_VALID(const std::string& FILENAME) {
  for (char ch : FILENAME)
    if (is_path_sep(ch) || static_cast<unsigned char>(ch) < 32) return NO;
  return YES;
}

std::string URL_HOSTNAME(const std::string& URL) {
  size_t at = URL.find("://");
  std::string rest = at == std::string::npos ? URL : URL.substr(at + 3);
  return rest.substr(0, rest.find('/'));
}

}  // namespace pk
