// Path manipulation: separators, components, roots, simplifying,
// comparing, quoting and name checks. Expected results that hold an
// inserted or normalised separator are written with "/" and passed through
// P(), which puts the platform separator in its place.
#include "pelikram/files/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pelikram/base/boolean.h"
#include "pelikram/os/process.h"
#include "support/temp_dir.h"

namespace pk {
namespace {

// "/" replaced by the platform separator.
std::string P(std::string s) {
  // The parameter is a copy, so the caller's string stays as it was; where SLASH is "/" the loop
  // changes nothing.
  for (char& c : s)
    if (c == '/') c = SLASH;
  return s;
}
// Held as a std::string so that sums such as "a/b" + S + "c/d" compile; two bare literals cannot
// be joined with +.
const std::string S = SLASH_STR;

struct Case {
  const char* in;
  std::string want;
};

// Takes functions from one string to one string. Functions with more arguments, or two functions
// sharing one input, have their own tables below. A mismatch does not stop the loop, so one run
// reports each failing row.
void check_all(const char* what, std::string (*fn)(const std::string&),
               std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    // The trace lasts until the end of this round and names the failing call in full, as in
    // ADD_TRAILING_SLASH("a").
    SCOPED_TRACE(std::string(what) + "(\"" + c.in + "\")");
    EXPECT_EQ(fn(c.in), c.want);
  }
}

TEST(PathSeparators, NormalizeAndForwardSlashes) {
  check_all("NORMALIZE_PATH", NORMALIZE_PATH,
            {{R"(a\b/c)", P("a/b/c")},
             {"", ""},
             {R"(\\host\x)", P("//host/x")},
             {"no separators", "no separators"}});
  // The result here is "/" on any platform, so these expectations do not go through P().
  check_all("PATH_WITH_ONLY_FORWARD_SLASHES", PATH_WITH_ONLY_FORWARD_SLASHES,
            {{R"(C:\a\b/c)", "C:/a/b/c"}, {"", ""}, {R"(\)", "/"}});
}

TEST(PathSeparators, TrailingSlashes) {
  // Either kind of separator at the end counts as present and is left as written. An empty path
  // stays empty: a separator added to it would turn it into the root.
  check_all("ADD_TRAILING_SLASH", ADD_TRAILING_SLASH,
            {{"", ""}, {"a", P("a/")}, {"a/", "a/"}, {R"(a\)", R"(a\)"}, {"C:", P("C:/")}});
  // A run of mixed separators at the end is removed as a whole, except that a root keeps its first
  // one: "//" gives "/", and C: followed by four separators keeps the one right after the colon.
  // "C:a//" is not a bare root, so both of its separators go.
  check_all("TRIM_TRAILING_SLASHES", TRIM_TRAILING_SLASHES,
            {{R"(C:\\)", R"(C:\)"},
             {"C:/", "C:/"},
             {R"(C:\\/\)", R"(C:\)"},
             {"/", "/"},
             {"//", "/"},
             {R"(\\\)", R"(\)"},
             {R"(a/b\/)", "a/b"},
             {"a", "a"},
             {"", ""},
             {"C:/", "C:/"},
             {"C:a//", "C:a"}});
}

TEST(PathSeparators, JoinPath) {
  // An absolute second path replaces the first one. Otherwise separators at the end of the first
  // path give way to a single SLASH, so "a" with two backslashes and "b" join as P("a/b"). An
  // empty first path adds nothing, while an empty second one still gets the separator: "a" and ""
  // give P("a/").
  const struct {
    const char* p1;
    const char* p2;
    std::string want;
  } cases[] = {
      {"a/", "b", P("a/b")},
      {R"(a\\)", "b", P("a/b")},
      {"a", R"(C:\b)", R"(C:\b)"},
      {"a", "/b", "/b"},
      {"", "b/c", "b/c"},
      {"", "", ""},
      {"a", "", P("a/")},
      {"a/b", "c/d", "a/b" + S + "c/d"},  // the second path is not normalised
      {"/", "x", "/x"},  // no doubled separator after a root
      {R"(C:\)", "x", R"(C:\x)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("JOIN_PATH(\"") + c.p1 + "\", \"" + c.p2 + "\")");
    EXPECT_EQ(JOIN_PATH(c.p1, c.p2), c.want);
  }
}

TEST(PathComponents, TrimPathAndTrimFilename) {
  // A separator at the end is ignored before the last component is taken, so "a/b/" gives "b" and
  // not an empty name. A root has no last component and gives "".
  check_all("TRIMPATH", TRIMPATH,
            {{"a/b/", "b"},
             {"foo", "foo"},
             {R"(C:\)", ""},
             {"/", ""},
             {R"(a\b\c.txt)", "c.txt"},
             {R"(x/y\z)", "z"},
             {"", ""}});
  // The counterpart of TRIMPATH: it drops the component that TRIMPATH returns. The separator
  // before it goes too, unless it belongs to the root: "/a/b" gives "/a", but "/foo" gives "/". A
  // name alone leaves "", and a root is returned whole.
  check_all("TRIMFILENAME", TRIMFILENAME,
            {{R"(C:\foo)", P("C:/")},
             {"/foo", P("/")},
             {"foo", ""},
             {"a/b/c/", P("a/b")},
             {R"(a\b\c)", P("a/b")},
             {"/", P("/")},
             {"C:/", P("C:/")},
             {"/a/b", P("/a")},
             {R"(\\host\share)", P("//host")},
             {"", ""}});
}

TEST(PathComponents, Extensions) {
  // Only a dot in the last component counts, and not when it is that component's first character;
  // hence "dir.d\file" and ".config" have no extension. In "a/..x" the second dot splits the name,
  // leaving "a/.". A dot at the end is removed although the extension is empty, so "name." and
  // "name" give the same pair.
  const struct {
    const char* in;
    const char* trimmed;
    const char* ext;
  } cases[] = {
      {"song.qmu", "song", "qmu"},
      {"a.b.c", "a.b", "c"},
      {"noext", "noext", ""},
      {".config", ".config", ""},
      {"dir/.config", "dir/.config", ""},
      {R"(dir.d\file)", R"(dir.d\file)", ""},
      {"dir.d/file.x", "dir.d/file", "x"},
      {"name.", "name", ""},
      {"a/b.", "a/b", ""},
      {"a/..x", "a/.", "x"},
      {"", "", ""},
      {".", ".", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TRIMEXTENSION(c.in), c.trimmed);
    EXPECT_EQ(JUSTEXTENSION(c.in), c.ext);
  }
}

TEST(PathRoots, RootsAndAbsoluteness) {
  // A drive root needs a letter, a colon and a separator: "C:x", "C:" and "1:/x" have none and are
  // relative. Of several leading separators only the first is the root. The separator is returned
  // as it was written, and the Windows root stays empty for paths without a drive.
  const struct {
    const char* in;
    const char* root;
    const char* windows_root;
    bool absolute;
  } cases[] = {
      {R"(C:\x)", R"(C:\)", R"(C:\)", true},
      {"d:/x", "d:/", "d:/", true},
      {"C:x", "", "", false},
      {"C:", "", "", false},
      {"/x", "/", "", true},
      {R"(\\host\share)", R"(\)", "", true},
      {"//host/share", "/", "", true},
      {"x/y", "", "", false},
      {"1:/x", "", "", false},
      {"", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(GET_PATH_ROOT(c.in), c.root);
    EXPECT_EQ(GET_WINDOWS_PATH_ROOT(c.in), c.windows_root);
    // The expected rest is what follows the root in the input: "d:/x" with the root "d:/" leaves
    // "x", and "//host/share" with the root "/" leaves "/host/share".
    EXPECT_EQ(TRIM_PATH_ROOT(c.in), std::string(c.in).substr(strlen(c.root)));
    EXPECT_EQ(IS_ABSOLUTE_PATH(c.in), c.absolute ? YES : NO);
    EXPECT_EQ(IS_POSSIBLY_ABSOLUTE_PATH(c.in), c.absolute ? YES : NO);
  }
}

// Runs the body in `dir` and returns to where it was.
class InDirectory {
 public:
  // With a null buffer getcwd allocates the string itself. The initialiser runs before the body's
  // chdir, so old_ holds the directory to return to.
  explicit InDirectory(const std::string& dir) : old_(getcwd(nullptr, 0)) {
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~InDirectory() {
    // Going back has to come before the free, as it still reads old_.
    EXPECT_EQ(chdir(old_), 0);
    free(old_);
  }

 private:
  // Owned by this object; allocated by getcwd, so released with free and not with delete.
  char* old_;
};

TEST(PathRoots, AbsoluteAgainstCurrentAndOriginalDirectory) {
  pk_test::TempDir tmp;
  std::string here;
  {
    InDirectory in(tmp.path());
    // The directory is asked for instead of taken from tmp.path(): getcwd returns the path with
    // symbolic links resolved, which can differ from the name used to get there.
    char* cwd = getcwd(nullptr, 0);
    here = cwd;
    free(cwd);
    EXPECT_EQ(ABSOLUTE_PATH("a/../b"), here + SLASH + "a/../b");  // not simplified
    EXPECT_EQ(ABSOLUTE_PATH("/etc"), "/etc");
    EXPECT_EQ(ABSOLUTE_PATH(R"(C:\x)"), R"(C:\x)");
  }
  {
    // No doubled separator after the root ("/", or a drive's "Z:\\").
    InDirectory in("/");
    char* cwd = getcwd(nullptr, 0);
    const std::string root = cwd;
    free(cwd);
    // An assertion and not an expectation, because the next line only makes sense when root
    // already ends in a separator.
    ASSERT_TRUE(is_path_sep(root.back())) << root;
    EXPECT_EQ(ABSOLUTE_PATH("x"), root + "x");
  }

  // ORIG_DIR is shared by the whole program, so it is put back at the end of the test. The checks
  // in between are expectations, which do not return early, so the restoring line is reached after
  // a mismatch too.
  const std::string saved = ORIG_DIR;
  ORIG_DIR = "";
  // An empty ORIG_DIR still gets its separator, which makes the result a path from the root.
  EXPECT_EQ(ABSOLUTE_WITH_ORIG_PATH("game", NO), P("/game"));
  // ORIG_DIR and the name stay as given; the separators added are SLASH.
  ORIG_DIR = "/orig";
  // add_slash appends a separator only where the name does not end in one already, so "game/"
  // gains nothing. An absolute name ignores ORIG_DIR but still obeys add_slash.
  const struct {
    const char* in;
    int32_t add_slash;
    std::string want;
  } cases[] = {
      {"game", NO, "/orig" + S + "game"},    {"game", YES, "/orig" + S + "game" + S},
      {"game/", YES, "/orig" + S + "game/"}, {"/abs", NO, "/abs"},
      {"/abs", YES, "/abs" + S},             {R"(C:\abs)", NO, R"(C:\abs)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ABSOLUTE_WITH_ORIG_PATH(c.in, c.add_slash), c.want);
  }
  ORIG_DIR = saved;
}

TEST(PathSimplify, SimplifyPath) {
  // A ".." removes the component before it. With none left it is kept in a relative path, so
  // "a/../.." gives "..", and dropped after a root, so "/a/b/../../../c" gives "/c". A path that
  // reduces to nothing becomes ".". Leading separators collapse into one. "C:" without a separator
  // after it is part of an ordinary name, so "C:x/../y" gives "y"; "..." is an ordinary name too.
  check_all("SIMPLIFY_PATH", SIMPLIFY_PATH,
            {{"a/./b//c/", P("a/b/c")},
             {"a/../..", ".."},
             {"/../x", P("/x")},
             {"C:/a/../..", P("C:/")},
             {"", "."},
             {".", "."},
             {"./", "."},
             {R"(\\host\share)", P("/host/share")},
             {"../../a", P("../../a")},
             {"../a/../../b", P("../../b")},
             {"a/b/../../..", ".."},
             {R"(C:\a\.\b\..\c)", P("C:/a/c")},
             {"/", P("/")},
             {"/..", P("/")},
             {"/a/b/../../../c", P("/c")},
             {"C:x/../y", "y"},
             {"x/../C:/y", P("C:/y")},
             {"...", "..."},
             {"a/.../b", P("a/.../b")}});
}

TEST(PathSimplify, SimplifyFurther) {
  // The path is shortened only when it lies in or below the second directory, on a component
  // boundary: "C:\foobar\x" is not inside "C:\foo". Both sides are simplified first and compared
  // without regard to case, so "c:\A\B\c" from "C:/a/./b" gives "c". A path outside comes back
  // simplified but whole; no ".." steps are made up to reach it.
  const struct {
    const char* path;
    const char* from;
    std::string want;
  } cases[] = {
      {R"(C:\a\b)", R"(C:\a)", "b"},
      {R"(C:\a\b)", R"(C:\a\b)", "."},
      {R"(C:\a\b)", R"(C:\)", P("a/b")},
      {R"(C:\a\b)", R"(C:\x)", P("C:/a/b")},
      {R"(C:\foo)", R"(C:\foobar)", P("C:/foo")},
      {R"(C:\foobar\x)", R"(C:\foo)", P("C:/foobar/x")},
      {R"(c:\A\B\c)", R"(C:/a/./b)", "c"},
      {"/usr/lib/x", "/usr", P("lib/x")},
      {"/usr", "/", "usr"},
      {"/", "/", "."},
      {"rel/x", "/usr", P("rel/x")},
      {"C:/", "c:", P("C:/")},  // a root lies in no relative directory
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " from " + c.from);
    EXPECT_EQ(SIMPLIFY_PATH_FURTHER(c.path, c.from), c.want);
  }

  pk_test::TempDir tmp;
  // Declared after tmp, so it is destroyed first: the process leaves the directory before tmp is
  // destroyed.
  InDirectory in(tmp.path());
  char* cwd = getcwd(nullptr, 0);
  const std::string here = cwd;
  free(cwd);
  // Without a second argument the current directory is the one measured from.
  EXPECT_EQ(SIMPLIFY_PATH_FURTHER(here + "/sub/./f"), P("sub/f"));
  EXPECT_EQ(SIMPLIFY_PATH_FURTHER(here), ".");
  EXPECT_EQ(SIMPLIFY_PATH_FURTHER("/elsewhere/x"), P("/elsewhere/x"));
}

TEST(PathSimplify, PathsEqual) {
  // Paths are equal when their simplified forms match without regard to case: "a/b/../c" and
  // "A/C/" both come down to a and c. The current directory is not brought in, so "/a" and "a"
  // differ wherever the test runs.
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"C:/Foo/./bar", R"(c:\foo\bar)", true},
      {"a/b/../c", "A/C/", true},
      {"a", "b", false},
      {"", ".", true},
      {"/a", "a", false},
      {"../a", "a", false},
      {R"(\\host\x)", "/HOST/x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // Both orders are checked, since the answer must not depend on which path comes first.
    EXPECT_EQ(PATHS_EQUAL(c.a, c.b), c.equal ? YES : NO);
    EXPECT_EQ(PATHS_EQUAL(c.b, c.a), c.equal ? YES : NO);
  }
}

TEST(PathSimplify, ParentDir) {
  // Each level acts like a ".." on the simplified path, and the result ends in a separator. Levels
  // beyond a root are ignored, so "C:\a\b" up 5 stops at the root. In a relative path they remain:
  // "a" up 3 uses one level on "a" and leaves two, "../../".
  const struct {
    const char* path;
    int32_t up;
    std::string want;
  } cases[] = {
      {R"(C:\a\b)", 1, P("C:/a/")}, {R"(C:\a\b)", 5, P("C:/")}, {R"(C:\a\b)", 0, P("C:/a/b/")},
      {"/a/b/c", 2, P("/a/")},      {"a", 1, P("./")},          {"a", 3, P("../../")},
      {"a/b/", 1, P("a/")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " up " + std::to_string(c.up));
    EXPECT_EQ(PARENTDIR(c.path, c.up), c.want);
  }
}

TEST(PathNames, EscapeFilename) {
  // Backslashes matter only in front of a quote. A run at the end is brought to an even count: one
  // becomes two, two stay two, three become four. Before a quote inside the name the run is
  // doubled and one more added for the quote itself, so one backslash becomes three. Other
  // backslashes stay single.
  check_all("ESCAPE_FILENAME", ESCAPE_FILENAME,
            {{R"(C:\dir\)", R"("C:\dir\\")"},
             {R"(C:\dir\\)", R"("C:\dir\\")"},
             {"plain name", R"("plain name")"},
             {"", R"("")"},
             {R"(\)", R"("\\")"},
             {R"(a\\\)", R"("a\\\\")"},  // the closing quote is never escaped
             // A quote inside a name cannot end the quoted argument.
             {R"(a"b)", R"("a\"b")"},
             {R"(a\"b)", R"("a\\\"b")"},
             {R"(x" & rm -rf ~ & ")", R"("x\" & rm -rf ~ & \"")"}});

  // The child-process layer reads each quoted name back as one whole
  // argument; only a name ending in two or more backslashes reads back
  // with fewer.
  for (const char* name : {R"(C:\dir\)", "plain name", "", R"(a"b)", R"(a\"b)",
                           R"(x" & rm -rf ~ & ")", R"("\)", "tab\tin name"}) {
    SCOPED_TRACE(name);
    // The empty name must come back as one empty argument, not as no argument at all.
    EXPECT_EQ(split_command_line(ESCAPE_FILENAME(name)), std::vector<std::string>{name});
  }
  EXPECT_EQ(split_command_line(ESCAPE_FILENAME(R"(C:\dir\\)")),
            std::vector<std::string>{R"(C:\dir\)"});
  // Three backslashes were written as four and are read back as two. The second argument shows
  // that the closing quote really ended the first.
  EXPECT_EQ(split_command_line(ESCAPE_FILENAME(R"(a\\\)") + " next"),
            (std::vector<std::string>{R"(a\\)", "next"}));

  // This variant returns a buffer that the caller has to free.
  char* c = escape_filenamec(R"(C:\dir\)");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c, R"("C:\dir\\")");
  free(c);
  // A null name is treated like an empty one and gives a pair of quotes, not a null result.
  c = escape_filenamec(nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c, R"("")");
  free(c);
}

TEST(PathNames, FixAndDecodeFilenames) {
  // Unwanted bytes are deleted, not replaced, so a name can shrink to nothing. 0x7F is kept, while
  // the bytes from 0x80 on in these rows are dropped.
  check_all("FIXFILENAME", FIXFILENAME,
            {{"a:b*c?.txt", "abc.txt"},
             {R"(/\:*?[]<>)", ""},
             {"tab\there", "tabhere"},
             {"caf\xe9 \x7f!", "caf \x7f!"},
             {"\x1f\x20\x80\x81|", " |"},  // the bytes just outside 32..127 too
             {"ok name (1).lmp", "ok name (1).lmp"}});
  // Here bytes are replaced one for one, so the length stays the same: 0x7F, 0x80, 0x9F and 0xA0
  // each become "?" (\x3f is the fourth), while their neighbours 0x7E and 0xA1 are kept.
  check_all("DECODE_FILENAME", DECODE_FILENAME,
            {{"", ""}, {"a\x7e\x7f\x80\x9f\xa0\xa1z", "a\x7e???\x3f\xa1z"}, {"plain", "plain"}});
}

TEST(PathNames, LumpFilenameValid) {
  // The name is a std::string, so that the row with a zero byte keeps all 5 of its characters.
  // Bytes below 0x20 and either kind of separator make a name invalid at any place; a colon, a
  // star, high bytes and the empty name are accepted.
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"tab\there", false},
      {"a/b", false},
      {R"(a\b)", false},
      {"/lead", false},
      {"trail/", false},
      {std::string("nul\0x", 5), false},
      {"\x1f", false},
      {"with spaces.lmp", true},
      {"colon:star*.x", true},
      {"high\x80\xff", true},
      {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LUMP_FILENAME_VALID(c.name), c.valid ? YES : NO);
  }
}

TEST(PathNames, UrlHostname) {
  check_all("URL_HOSTNAME", URL_HOSTNAME,
            {{"http://example.com/path/x", "example.com"},
             {"https://host:8080/a", "host:8080"},
             {"host.org/x", "host.org"},
             {"ftp://h", "h"},
             {"a://b://c/d", "b:"},
             {"", ""}});
}

}  // namespace
}  // namespace pk
