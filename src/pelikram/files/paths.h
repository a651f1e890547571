// Path manipulation: joining, splitting into directory, name and
// extension, roots and absoluteness, removing "." and ".." steps,
// comparing, quoting for a command line, cleaning and checking names.
//
// Paths are byte strings. On input both "/" and "\" separate steps; where
// an operation inserts or normalises a separator it uses SLASH, the
// platform's own. Drive roots (a letter, ":" and a separator, as in C:\ or
// d:/) are recognised on every platform. File names compare without regard
// to the case of ASCII letters. Only ABSOLUTE_PATH and
// SIMPLIFY_PATH_FURTHER look at the file system (the current directory);
// nothing here fails.
//
// Thread safety: every operation may run on any thread; ORIG_DIR is a plain
// variable that a host sets before threads use it.
#pragma once

#include <cstdint>
#include <string>

namespace pk {

// The platform separator and the same as a string.
#ifdef _WIN32
constexpr char SLASH = '\\';
inline constexpr const char* SLASH_STR = "\\";
#else
constexpr char SLASH = '/';
inline constexpr const char* SLASH_STR = "/";
#endif

// The directory ABSOLUTE_WITH_ORIG_PATH resolves relative names against;
// empty unless a host application sets it.
extern std::string ORIG_DIR;

// True for "/" and "\".
constexpr bool is_path_sep(char c) { return c == '/' || c == '\\'; }

// ---- Separators and joining ----

// Every "/" and "\" replaced by SLASH.
std::string NORMALIZE_PATH(const std::string& FILENAME);
// Every "\" replaced by "/".
std::string PATH_WITH_ONLY_FORWARD_SLASHES(const std::string& FILENAME);
// SLASH appended unless DIRNAME is empty or already ends in a separator.
std::string ADD_TRAILING_SLASH(const std::string& DIRNAME);
// FILENAME without trailing separators, never shortened into its root:
// C:\\ gives C:\ and "/" stays "/".
std::string TRIM_TRAILING_SLASHES(const std::string& FILENAME);
// PATH2 when it is absolute or PATH1 is empty; otherwise PATH1 without
// trailing separators, SLASH and PATH2. No separator is doubled after a
// root: "/" and "x" give "/x".
std::string JOIN_PATH(const std::string& PATH1, const std::string& PATH2);

// ---- Components ----

// The last step (after trailing separators are removed); "" for a root.
std::string TRIMPATH(const std::string& FILENAME);
// The directory part, normalised, without a trailing separator except for
// a root: C:\foo gives C:/ (with SLASH), foo gives "".
std::string TRIMFILENAME(const std::string& FILENAME);
// FILENAME without its extension. Only the last dot of the last step
// counts, and not when it is that step's first byte (.config has none).
std::string TRIMEXTENSION(const std::string& FILENAME);
// The extension without its dot, or "".
std::string JUSTEXTENSION(const std::string& FILENAME);

// ---- Roots and absoluteness ----

// The first three bytes when they are a drive root, else "".
std::string GET_WINDOWS_PATH_ROOT(const std::string& PATHNAME);
// A drive root, else one leading separator, else "" (the bytes as they
// stand). A network path \\host\x has the root "\".
std::string GET_PATH_ROOT(const std::string& PATHNAME);
std::string TRIM_PATH_ROOT(const std::string& PATHNAME);
// YES when the path has a root, else NO.
int32_t IS_ABSOLUTE_PATH(const std::string& SDIR);
// YES when the path starts with a separator or a drive root.
int32_t IS_POSSIBLY_ABSOLUTE_PATH(const std::string& PATHNAME);
// PATHNAME when absolute, else the current directory, SLASH and PATHNAME
// (not simplified; no separator doubled when the current directory is the
// root).
std::string ABSOLUTE_PATH(const std::string& PATHNAME);
// FILE_OR_DIR when absolute, else ORIG_DIR + SLASH + FILE_OR_DIR; then
// ADD_TRAILING_SLASH when ADD_SLASH is true (non-zero).
std::string ABSOLUTE_WITH_ORIG_PATH(const std::string& FILE_OR_DIR, int32_t ADD_SLASH);

// ---- Simplifying and comparing ----

// Separators normalised; empty and "." steps removed; a ".." removed with
// the step before it, or right after a root; unresolvable leading ".."
// steps of a relative path kept. "" gives ".". Applying it again changes
// nothing.
std::string SIMPLIFY_PATH(const std::string& SDIR);
// SIMPLIFY_PATH(PATHNAME) made relative to FROMWHERE (empty: the current
// directory) when it lies inside it, compared without regard to case:
// "." for the directory itself; otherwise the simplified path.
std::string SIMPLIFY_PATH_FURTHER(const std::string& PATHNAME, const std::string& FROMWHERE = "");
// YES when the paths name the same place by their text: case, separator
// style, "." steps and resolvable ".." steps do not count. NO otherwise.
int32_t PATHS_EQUAL(const std::string& PATH1, const std::string& PATH2);
// The directory UPAMOUNT levels above PATH, simplified, with a trailing
// separator; never above a root.
std::string PARENTDIR(const std::string& PATH, int32_t UPAMOUNT);

// ---- Quoting, cleaning and validating names ----

// FILENAME in double quotes, as the command-line splitting of the process
// layer reads it back. The closing quote is never escaped: a name ending in
// an odd number of backslashes gets one more (a single "\" is doubled and
// reads back as itself; a name ending in two is left alone). A double quote
// inside the name is escaped, with the backslashes before it doubled, so
// that it cannot end the argument.
std::string ESCAPE_FILENAME(const std::string& FILENAME);
// The same for a C string (null reads as ""); the result comes from malloc
// and the caller frees it with free. Null only when memory runs out.
char* escape_filenamec(const char* FILENAME);
// FILENAME without the bytes of "/\:*?[]<>" and without bytes below 32 or
// above 127.
std::string FIXFILENAME(const std::string& FILENAME);
// Every byte from 127 to 160 replaced by "?".
std::string DECODE_FILENAME(const std::string& FILENAME);
// YES unless the name holds "/", "\" or a byte below 32. "" is valid.
int32_t LUMP_FILENAME_VALID(const std::string& FILENAME);
// The host part of a URL: after the first "://" (the whole URL when there
// is none), up to the next "/". A port stays attached.
std::string URL_HOSTNAME(const std::string& URL);

}  // namespace pk
