/*
 * Checks path handling: normalising and folding in place, joining, relative paths, splitting into
 * parts, extensions and the tests on a path's kind. The separator written into built paths is
 * process-wide state, so a parameterised fixture runs many tables under both separators and puts
 * '/' back afterwards. Folding is also checked against a slow model, restarting_normalize, which
 * applies the rules one removal at a time; thousands of generated paths must come out the same
 * from gen_path_normalize_mode. Most other tests are tables with one row per rule or edge case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "gen_path.h"
#include "indgen.h"
#include "owned_text.h"

namespace {

// Runs each case once with '/' and once with '\' as the separator; expected
// texts are written with '/' and read with the separator in force.
class PathSeparators : public ::testing::TestWithParam<char> {
 protected:
  void SetUp() override { gen_set_path_separator(GetParam()); }
  // The setting outlives the test, and later tests, the folding model among them, count on '/'.
  void TearDown() override { gen_set_path_separator('/'); }
  // Only '/' is exchanged, so a backslash written in an expected text stays as it is.
  std::string sep(std::string s) const {
    for (char& c : s) {
      if (c == '/') c = GetParam();
    }
    return s;
  }
};

// Test names may hold only letters, digits and underscores, so the separators are spelled out as
// words.
INSTANTIATE_TEST_SUITE_P(BothSeparators, PathSeparators, ::testing::Values('/', '\\'),
                         [](const auto& info) { return std::string(info.param == '/' ? "Slash" : "Backslash"); });

// Each ".." takes away the component before it and stays when there is none: "a/b/../../../c"
// loses b and a, and the third step remains, giving "../c". Behind a root there is nothing to
// climb to, so "//srv/a/../.." ends at "//srv/". One leading "./" is kept, while a "." further in
// is dropped, as in "./a/./b".
TEST_P(PathSeparators, FullNormalisation) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"a/b/../c", "a/c"},       {"a//b", "a/b"},
      {"a///b", "a/b"},          {"a/b/", "a/b/"},
      {"a/b//", "a/b/"},         {"a/b/.", "a/b"},
      {"/a/./b/../c/", "/a/c/"}, {"a/..", ""},
      {"a/../..", ".."},         {"a/b/../../../c", "../c"},
      {"../../a", "../../a"},    {"./a", "./a"},
      {"./", "./"},              {"./..", ".."},
      {"./../a", "../a"},        {"/..", "/"},
      {"/../..", "/"},           {"/a/../../b", "/b"},
      {"/./a", "/./a"},          {"a/.b/c", "a/.b/c"},
      {"a/..b/c", "a/..b/c"},    {"a/.../b", "a/.../b"},
      {"c:\\x\\y", "C:/x/y"},    {"c:/", "C:/"},
      {"c:x/..", "C:"},          {"C:/..", "C:/"},
      {"//srv/share/x/../y", "//srv/share/y"},
      {"//srv/..", "//srv/"},    {"//srv/a/../..", "//srv/"},
      {"~/x/../y", "~/y"},       {"./a/./b", "./a/b"},
      {"a\\b\\..\\c", "a/c"},    {"a/b/..", "a"},
  };
  for (const Row& r : rows) {
    std::string s = r.in;
    gen_path_normalize(s.data());
    // The text is edited in place and may get shorter while the string keeps its old size, so the
    // result is read up to its terminating zero through c_str().
    EXPECT_EQ(std::string(s.c_str()), sep(r.out)) << r.in;
  }
  gen_path_normalize(nullptr);
}

// Folding keeps a path's kind: a relative path whose first component folds
// away before one that reads as a root (a ':' in it, or "~") keeps "./" in
// front, and a leading component that makes a path absolute without being a
// root ("~", "]:") is never folded away, while one that folding brings to the
// front is a name like any other; normalising the result again changes
// nothing.
TEST_P(PathSeparators, NormalisingKeepsTheKindOfPathAndIsIdempotent) {
  struct Row {
    const char* in;
    const char* out;
    bool absolute;
  } rows[] = {
      {"x/../c:", "./c:", false},
      {"x/../c:/y", "./c:/y", false},
      {"]:/../s:", "]:/../s:", true},
      {"x/]:/../../s:", "./s:", false},
      {"n/..\\.:\\", "./.:/", false},
      {"y2::/../y::/.........//", "./y::/........./", false},
      {"a/../~", "./~", false},
      {"a/../~/x", "./~/x", false},
      {"x/../~/../y", "y", false},
      {"x/../]:/../y", "y", false},
      {"x/../~/..", "", false},
      {"x/../ab", "ab", false},
      {"~/..", "~/..", true},
      {"~/../etc", "~/../etc", true},
      {"~/a/../..", "~/..", true},
      {"~/x/../y", "~/y", true},
      {"C:/../x", "C:/x", true},
  };
  for (const Row& r : rows) {
    std::string s = r.in;
    gen_path_normalize(s.data());
    // A copy is needed because the second pass runs over the same buffer.
    std::string once = s.c_str();
    EXPECT_EQ(once, sep(r.out)) << r.in;
    EXPECT_EQ(gen_path_is_absolute(once.c_str()), r.absolute) << r.in;
    gen_path_normalize(s.data());
    EXPECT_EQ(std::string(s.c_str()), once) << r.in;
  }
  // gen_path_fold gives these results with '/' whichever separator is in force, so the expected
  // texts do not go through sep().
  for (const Row& r : {Row{"x/../c:", "./c:", false}, Row{"a/../~", "./~", false}, Row{"~/..", "~/..", true},
                      Row{"x/../]:/../y", "y", false}}) {
    std::string s = r.in;
    gen_path_fold(s.data());
    EXPECT_EQ(std::string(s.c_str()), r.out) << r.in;
  }
}

// Normalisation step by step as the rules give it, folding with a cursor
// that restarts at the body's start after every removal that may expose a
// new pair (with '/' as the separator).
bool ends_component(const std::string& p, size_t i) { return i >= p.size() || p[i] == '/'; }

// Tells whether the first component, n characters long, makes the path absolute without being a
// drive: "~" alone, or a ':' in second place behind something other than a letter. "]:" qualifies;
// "c:" does not.
bool reads_as_root(const std::string& p, size_t n) {
  bool letter = (p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z');
  return (n == 1 && p[0] == '~') || (n >= 2 && p[1] == ':' && !letter);
}

// Folds p from body on and returns whether a removal has brought a different component to the
// front. cur is the start of the component being looked at and s the separator behind it. For
// "a/b/../c" the cursor moves on to b, "b/.." is erased to leave "a//c", and the restart then
// removes the empty component to give "a/c".
bool restarting_fold(std::string& p, size_t body) {
  bool new_first = false;
  size_t cur = body;
  while (cur < p.size()) {
    size_t s = p.find('/', cur);
    // The last component needs no turn of its own: a "." or ".." there is handled from the
    // component in front of it.
    if (s == std::string::npos) break;
    if (s == cur) {
      p.erase(s, 1);
      new_first = new_first || s == body;
      cur = body;
    } else if (s + 1 < p.size() && p[s + 1] == '.' && ends_component(p, s + 2)) {
      // The cursor stays where it is, since the same component may now stand before another "." or
      // a "..".
      p.erase(s, 2);
    } else if ((s - cur == 2 && p.compare(cur, 2, "..") == 0) || (cur == 0 && !new_first && reads_as_root(p, s))) {
      // A ".." that is already stuck must be stepped over before the pair rule below, or "../.."
      // would fold away to nothing. A root-like name is protected only while it is the path's
      // original first component.
      cur = s + 1;
    } else if (p.compare(cur, 4, "./..") == 0 && ends_component(p, cur + 4)) {
      // In "./.." the dot goes and the ".." stays; the pair rule below would wrongly remove both,
      // as "." is not a level to climb out of.
      p.erase(cur, 2);
      new_first = new_first || cur == body;
      cur = body;
    } else if (p.compare(s + 1, 2, "..") == 0 && ends_component(p, s + 3)) {
      // Erases the component, its separator and the "..", but not the separator behind them. That
      // one is left as an empty component for the next round to remove.
      p.erase(cur, s + 3 - cur);
      new_first = new_first || cur == body;
      cur = body;
    } else {
      cur = s + 1;
    }
  }
  return new_first;
}

// Slow model of gen_path_normalize_mode. Mode 1 first unifies the separators and sets a root
// apart; any other mode folds only, with root left at 0, so that "C:" is then a name like any
// other.
std::string restarting_normalize(std::string p, int mode) {
  size_t root = 0;
  if (mode == 1) {
    for (char& c : p) c = c == '\\' ? '/' : c;
    if (p.compare(0, 2, "//") == 0) {
      // The host name belongs to the root: in "//srv/share" root becomes 5, the offset of the
      // separator behind "srv".
      root = std::min(p.find('/', 2), p.size());
    } else if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
      p[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
      root = 2;
    }
  }
  // body starts behind the one separator that follows the root, so folding cannot remove that
  // separator.
  size_t body = root + (root < p.size() && p[root] == '/' ? 1 : 0);
  // Starting one character later keeps a leading "./" from counting as a pair by itself.
  size_t scan = p.compare(body, 2, "./") == 0 ? body + 1 : body;
  bool pair = false;
  for (size_t i = scan; i + 1 < p.size(); ++i)
    pair = pair || ((p[i] == '.' || p[i] == '/') && (p[i + 1] == '.' || p[i + 1] == '/'));
  // Without two neighbouring characters out of '.' and '/' there is nothing to fold, and the path
  // is returned before any trimming.
  if (!pair) return p;
  // Decided before folding, because "a/b/.." also ends in a separator once "b/.." is gone, and
  // that one has to be dropped to give "a".
  bool keep_trailing = p.size() - body >= 2 && p.back() == '/';
  // The function under test writes into the caller's buffer, so "./" may be put in front only if
  // the result is no longer than the input was.
  size_t room = p.size();
  bool new_first = restarting_fold(p, body);
  // A ".." directly behind the root has no parent to go to. "/../b" loses three characters and
  // becomes "/b"; "/.." at the end loses two and becomes "/".
  while (root < p.size() && p[root] == '/' && p.compare(root + 1, 2, "..") == 0 && ends_component(p, root + 3))
    p.erase(root + 1, root + 3 < p.size() ? 3 : 2);
  if (!keep_trailing && p.size() > body + 1 && p.back() == '/') p.pop_back();
  size_t first = std::min(p.find('/'), p.size());
  bool root_like = p.find(':') < first || gen_path_is_absolute(p.c_str());
  // Folding "x/../c:" leaves "c:", which would now read as a drive; "./c:" stays relative. A name
  // such as "ab" needs no such guard.
  if (body == 0 && new_first && first > 0 && root_like && p.size() + 2 <= room) p.insert(0, "./");
  return p;
}

// Every path of up to four components from a set that holds every kind of
// component the folding treats apart, behind every kind of root, and longer
// random ones: one pass over the components gives what the restarting
// cursor gives.
TEST(PathFolding, OnePassFoldsAsTheRestartingCursor) {
  const char* parts[] = {"a", "bb", ".", "..", "", "~", "c:", "]:", "..x"};
  const char* roots[] = {"", "/", "//", "C:/", "c:", "//s/"};
  std::vector<std::string> bodies = {""};
  for (size_t begin = 0, length = 1; length <= 4; ++length) {
    // end is taken before the loop, which appends to the same vector: the entries from begin to
    // end are the bodies one component shorter. That makes 9 + 81 + 729 + 6561 bodies besides the
    // empty one.
    size_t end = bodies.size();
    for (size_t i = begin; i < end; ++i)
      for (const char* part : parts) bodies.push_back(bodies[i] + (length > 1 ? "/" : "") + part);
    begin = end;
  }
  // The fixed seed makes a failing path come up again in each run.
  std::mt19937 rng(4);
  for (int i = 0; i < 3000; ++i) {
    std::string body;
    // Gives 1 to 16 components, each followed by '/', so the body is never empty when pop_back()
    // takes the last separator off.
    for (int k = static_cast<int>(rng() % 16); k >= 0; --k) body += std::string(parts[rng() % std::size(parts)]) + "/";
    if (rng() % 2) body.pop_back();
    bodies.push_back(body);
  }
  for (const std::string& body : bodies) {
    for (const char* root : roots) {
      for (int mode : {0, 1}) {
        std::string path = root + body;
        std::string folded = path;
        gen_path_normalize_mode(folded.data(), static_cast<unsigned char>(mode));
        ASSERT_EQ(std::string(folded.c_str()), restarting_normalize(path, mode)) << '"' << path << "\" mode " << mode;
      }
    }
  }
}

// Folding alone knows no drive or host root: "C:" in "C:/.." is folded away like a name, and the
// two leading separators of "//srv" shrink to one. Backslashes are ordinary characters here.
TEST_P(PathSeparators, FoldOnlyLeavesSeparatorsAndRootsAlone) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"c:\\x\\y", "c:\\x\\y"},
      {"C:/..", ""},
      {"//srv/share/x/../y", "/srv/share/y"},
      {"///a", "/a"},
      {"a/b/../c", "a/c"},
  };
  for (const Row& r : rows) {
    std::string s = r.in;
    gen_path_fold(s.data());
    EXPECT_EQ(std::string(s.c_str()), r.out) << r.in;
  }
}

// An absolute second part replaces the first and is returned without normalising, as "/b/../c"
// shows. gen_path_join treats "~" as a plain name, while gen_path_join_rel lets a second part
// beginning with it win. A join that folds to nothing gives ".". gen_path_derive drops the
// directory and the last extension, so "a.b.c" with "-1" and "d" becomes "a.b-1.d".
TEST_P(PathSeparators, Joins) {
  EXPECT_EQ(take(gen_path_join("a", "..")), ".");
  EXPECT_EQ(take(gen_path_join("a", "/b")), "/b");
  EXPECT_EQ(take(gen_path_join("a", "/b/../c")), "/b/../c");
  EXPECT_EQ(take(gen_path_join("c:", "x")), sep("C:/x"));
  EXPECT_EQ(take(gen_path_join("", "")), "");
  EXPECT_EQ(take(gen_path_join(nullptr, "x/../y")), "x/../y");
  EXPECT_EQ(take(gen_path_join("a", "~/x")), sep("a/~/x"));
  EXPECT_EQ(take(gen_path_join("a/", "b")), sep("a/b"));
  EXPECT_EQ(take(gen_path_join("a", nullptr)), "a");
  EXPECT_EQ(take(gen_path_join(nullptr, nullptr)), "<null>");
  EXPECT_EQ(take(gen_path_join_rel("a", "~/x")), "~/x");
  EXPECT_EQ(take(gen_path_join_rel("a", "~")), "~");
  EXPECT_EQ(take(gen_path_join_rel("a", "")), "a");
  EXPECT_EQ(take(gen_path_join_rel("", "x/./y")), "x/./y");
  EXPECT_EQ(take(gen_path_join_rel("a", "b/./c")), sep("a/b/c"));
  EXPECT_EQ(take(gen_path_join3("a", "b", "c")), sep("a/b/c"));
  EXPECT_EQ(take(gen_path_join4("a", "/b", "c", "../d")), sep("/b/d"));
  EXPECT_EQ(take(gen_path_join_rel3("a", "", "c")), sep("a/c"));
  EXPECT_EQ(take(gen_path_derive("out", "src/a.c", "_x", "o")), sep("out/a_x.o"));
  EXPECT_EQ(take(gen_path_derive(nullptr, "src/a.c", nullptr, nullptr)), "a");
  EXPECT_EQ(take(gen_path_derive("", "a.b.c", "-1", "d")), "a.b-1.d");
  EXPECT_EQ(take(gen_path_derive("o", nullptr, "s", "e")), sep("o/e"));
}

// max_up limits the ".." steps: "/a/b/c" to "/a/d" needs two, so a limit of 1 gives null. Paths
// that share nothing but the root give null even with steps to spare, and so do relative ones.
// Case and the kind of separator are ignored in the comparison.
TEST_P(PathSeparators, RelativePaths) {
  // A result that is the rest of the target is a plain copy; one with ".."
  // steps is built and so uses the separator in force.
  struct Row {
    const char* dir;
    const char* target;
    int max_up;
    const char* out;
    bool built;
  } rows[] = {
      {"/a/b/c", "/a/d", 2, "../../d", true}, {"/a/b/c", "/a/d", 1, "<null>", false},
      {"/a/b", "/a/b/c", 0, "c", false},       {"/a/b", "/a/b", 0, ".", false},
      {"/A/B", "\\a\\b\\c", 0, "c", false},  {"/a/b/", "/a/b/c/d", 0, "c/d", false},
      {"a/b", "a/c", 3, "<null>", false},      {"/x", "/y", 3, "<null>", false},
      {"/a/b/c", "/a/b", 3, "..", true},       {"/a/b/c", "/a/b/x", 0, "<null>", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(take(gen_path_relative(r.dir, r.target, 0, r.max_up)), r.built ? sep(r.out) : r.out)
        << r.dir << " -> " << r.target;
  }
  EXPECT_EQ(take(gen_path_relative(nullptr, "/a", 1, 5)), "<null>");
}

// The three splits treat ':' differently: for "x:y:z" the base name starts behind the first colon,
// the leaf behind the last, and the directory name keeps everything up to the last.
TEST(PathComponents, DirnameBasenameLeafAndFirst) {
  struct Row {
    const char* path;
    const char* dirname;
    const char* basename;
    const char* leaf;
  } rows[] = {
      {"a", "<null>", "a", "a"},          {"/", "/", "", ""},
      {"//", "/", "", ""},                {"c:/", "c:/", "", ""},
      {"\\\\s\\x", "\\\\s", "x", "x"},    {"a/b/", "a/b", "", ""},
      {"c:x", "c:", "x", "x"},            {"/a", "/", "a", "a"},
      {"dir\\f.c", "dir", "f.c", "f.c"},  {"x:y:z", "x:y:", "y:z", "z"},
  };
  for (const Row& r : rows) {
    char* d = gen_dirname(r.path);
    EXPECT_EQ(std::string(d ? d : "<null>"), r.dirname) << r.path;
    // The directory name is the caller's to free; it is null for a plain name such as "a".
    gen_hook_free(d);
    EXPECT_STREQ(gen_basename(r.path), r.basename) << r.path;
    EXPECT_STREQ(gen_path_leaf(r.path), r.leaf) << r.path;
  }
  EXPECT_EQ(gen_basename(nullptr), nullptr);
  EXPECT_EQ(gen_dirname(nullptr), nullptr);

  const char* p = "//a/b";
  // The leading separators are passed over, so the one found is behind "a", at offset 3. In "c:x"
  // below, the place just behind the colon is returned although no separator stands there.
  EXPECT_EQ(gen_path_first_sep(p), p + 3);
  const char* q = "c:x";
  EXPECT_EQ(gen_path_first_sep(q), q + 2);
  const char* r = "//";
  EXPECT_EQ(gen_path_first_sep(r), r + 1);
  EXPECT_EQ(gen_path_first_sep("abc"), nullptr);
  char* c1 = gen_path_first_component("c:x");
  char* c2 = gen_path_first_component("/a/b");
  EXPECT_STREQ(c1, "c:");
  EXPECT_STREQ(c2, "a");
  gen_hook_free(c1);
  gen_hook_free(c2);

  struct Depth {
    const char* path;
    int depth;
  } depths[] = {{nullptr, 0}, {"", 0}, {"a", 1}, {"/a", 1}, {"a/b", 2}, {"//s/x", 3}, {"a/b/", 2}, {"/", 1}};
  for (const Depth& d : depths) EXPECT_EQ(gen_path_depth(d.path), d.depth) << (d.path ? d.path : "null");
}

// A numeric tail of one or two parts behind "so" or "sa" is passed over, so "libx.so.12.34" has
// the extension "so". With three parts, or with no name in front as in ".so.1", the last part
// counts as the extension.
TEST(PathExtensions, ExtensionsAndVersionedLibraries) {
  struct Row {
    const char* path;
    const char* ext;
  } rows[] = {
      {"a", "<null>"},          {"a.", ""},          {"a.c", "c"},          {"dir.x/a", "<null>"},
      {"libx.so.1", "so"},      {"libx.so.12.34", "so"}, {"libx.sa.3", "sa"}, {"x.so.1.2.3", "3"},
      {".so.1", "1"},           {"x.so1", "so1"},    {"libx.so.a1", "a1"},  {"ab.c.1", "1"},
  };
  for (const Row& r : rows) {
    const char* e = gen_path_ext(r.path);
    EXPECT_EQ(std::string(e ? e : "<null>"), r.ext) << r.path;
  }
  EXPECT_EQ(gen_has_ext("a.C", ".c"), 1);
  // A null extension asks whether the path has any at all.
  EXPECT_EQ(gen_has_ext("a.c", nullptr), 1);
  EXPECT_EQ(gen_has_ext("a", nullptr), 0);
  EXPECT_EQ(gen_has_ext("a.c", "h"), 0);

  // A null extension removes the old one together with its dot, while an empty one leaves the dot:
  // "a.c" gives "a" or "a.". The dot in "dir.x/a" belongs to the directory and is left alone.
  struct Replace {
    const char* path;
    const char* ext;
    const char* out;
  } reps[] = {{"a.c", "", "a."}, {"dir.x/a", "o", "dir.x/a.o"}, {"a.c", ".o", "a.o"}, {"a.c", nullptr, "a"},
              {nullptr, ".o", "o"}, {"a.b.c", "d", "a.b.d"}};
  for (const Replace& r : reps) {
    char* s = gen_replace_ext(r.path, r.ext);
    EXPECT_STREQ(s, r.out) << (r.path ? r.path : "null");
    gen_hook_free(s);
  }
  char* b = gen_basename_with_ext("d/x.c", "o");
  char* a = gen_add_ext("n", ".e");
  EXPECT_STREQ(b, "x.o");
  EXPECT_STREQ(a, "n.e");
  gen_hook_free(b);
  gen_hook_free(a);
  EXPECT_EQ(gen_stem_length("a.b.c"), 3);
  EXPECT_EQ(gen_stem_length("abc"), 3);
  EXPECT_EQ(gen_same_stem("x/a.c", "y\\a.h"), 1);
  EXPECT_EQ(gen_same_stem("a.c", "ab.c"), 0);
}

// The tests differ at the edges: "~x" is rooted but not absolute, and "ab:c" is a bare name but no
// leaf, because its colon is not in second place yet still splits off a leaf.
TEST(PathTests, AbsoluteRootedBareAndLeaf) {
  struct Row {
    const char* path;
    bool absolute;
    int rooted;
    int bare;
    int leaf;
  } rows[] = {
      {nullptr, false, 0, 0, 0}, {"", false, 0, 0, 0},    {"/a", true, 1, 0, 0},  {"\\a", true, 1, 0, 0},
      {"c:a", true, 1, 0, 0},    {"~", true, 1, 1, 1},    {"~/x", true, 1, 0, 0}, {"~x", false, 1, 1, 1},
      {"a", false, 0, 1, 1},     {"a:b", true, 1, 0, 0},  {"ab:c", false, 0, 1, 0},
  };
  for (const Row& r : rows) {
    const char* name = r.path ? r.path : "null";
    EXPECT_EQ(gen_path_is_absolute(r.path), r.absolute) << name;
    EXPECT_EQ(gen_is_abs_path(r.path), r.absolute ? 1 : 0) << name;
    EXPECT_EQ(gen_path_is_rooted(r.path), r.rooted) << name;
    EXPECT_EQ(gen_is_bare_name(r.path), r.bare) << name;
    EXPECT_EQ(gen_is_leaf_name(r.path), r.leaf) << name;
  }
}

// child accepts only one level below dir, inside any depth. A colon counts as a further level, so
// "/a/b:c" is inside "/a" but no child of it. The directory itself is neither, unless a separator
// follows it.
TEST(PathRelations, ChildInsideEndsWithAndEquality) {
  struct Row {
    const char* dir;
    const char* path;
    int child;
    int inside;
  } rows[] = {
      {"/a", "/a/", 1, 1},    {"/a", "/a", 0, 0},     {"/a", "/a/b", 1, 1},  {"/a", "/a/b/c", 0, 1},
      {"/a", "/ab", 0, 0},    {"/A", "/a/b", 1, 1},   {"/a/", "/a/b", 1, 1}, {"", "x", 1, 0},
      {"/a", "/a\\b", 1, 1},  {"/a", "/a//b", 1, 1},  {"/a", "/a/b:c", 0, 1}, {nullptr, "/a", 0, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(gen_path_is_child(r.dir, r.path), r.child) << (r.dir ? r.dir : "null") << " " << r.path;
    EXPECT_EQ(gen_path_is_inside(r.dir, r.path), r.inside) << (r.dir ? r.dir : "null") << " " << r.path;
  }
  EXPECT_TRUE(gen_path_ends_with("/a/b/c", "b/c", 1));
  // A leading "/../" in the tail is passed over, leaving "b/c" to match. The last argument asks
  // for an exact match of case.
  EXPECT_TRUE(gen_path_ends_with("/a/b/c", "/../b/c", 1));
  EXPECT_FALSE(gen_path_ends_with("/a/xb/c", "b/c", 1));
  EXPECT_TRUE(gen_path_ends_with("/a/B/c", "b/C", 0));
  EXPECT_FALSE(gen_path_ends_with("/a/B/c", "b/C", 1));
  EXPECT_FALSE(gen_path_ends_with("b/c", "/a/b/c", 0));
  EXPECT_FALSE(gen_path_ends_with(nullptr, "c", 0));
  EXPECT_EQ(gen_path_equal_nocase("A/b", "a/B"), 1);
  EXPECT_EQ(gen_path_equal_nocase("a/b", "a\\b"), 0);
  EXPECT_EQ(gen_path_equal_nocase(nullptr, nullptr), 0);
  EXPECT_EQ(gen_basename_is("d/x.c", "x.c"), 1);
  EXPECT_EQ(gen_basename_is("d/", ""), 0);
}

TEST(PathSeparator, OnlySlashAndBackslashAreAccepted) {
  EXPECT_EQ(gen_path_separator, '/');
  // The setter returns the separator in force after the call, so a refused character shows as the
  // old value.
  EXPECT_EQ(gen_set_path_separator('x'), '/');
  EXPECT_EQ(gen_set_path_separator('\\'), '\\');
  EXPECT_EQ(gen_set_path_separator('/'), '/');
}

}  // namespace
