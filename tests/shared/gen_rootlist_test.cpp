/*
 * Exercises the parser that turns a text of separated fields into a list of root directories, and
 * the lookups that express a path relative to one of those roots. Most tests fill the list through
 * gen_add_root_dirs or gen_set_root_dirs, then read it back through primary() or look a path up in
 * it. The list outlives the call that fills it, so the RootList fixture frees it after each test.
 * Maps and returned texts belong to the caller and go back through gen_hook_free.
 */
#include "gen_rootlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "child_check.h"
#include "gen_viewpath.h"
#include "indgen.h"

namespace {

// Copying is deleted because two owners would free the same text twice. A null result is shown as
// "(null)", so a failed lookup can be compared like a string.
struct Owned {
  explicit Owned(char* p) : text(p) {}
  ~Owned() { gen_hook_free(text); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  char* text;
  std::string str() const { return text ? text : "(null)"; }
};

class RootList : public ::testing::Test {
 protected:
  void TearDown() override { gen_free_root_dirs(); }

  // Copies the texts, so a result stays usable after the list changes; the array itself is only
  // borrowed and is not freed here.
  std::vector<std::string> primary() const {
    char** p = nullptr;
    int n = gen_get_root_dirs(&p, nullptr);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(p[i] ? p[i] : "(null)");
    if (p) {
      // The entry just past the count must be the null terminator.
      EXPECT_EQ(p[n], nullptr);
    }
    return out;
  }
  // Frees the map after copying it, so a map can be passed here only once.
  std::vector<int> map_of(int* map, int size) {
    std::vector<int> out(map, map + size);
    gen_hook_free(map);
    return out;
  }
};

TEST_F(RootList, EmptyFieldsAndTrailingSeparatorsInTheMap) {
  int* map = nullptr;
  int size = 0;
  EXPECT_EQ(gen_add_root_dirs("C:\\src;;D:\\lib\\", 0, 0, &map, &size), 2);
  // A field that adds a root is marked -1 and an empty field -2. The trailing separator of the
  // last field adds no field of its own.
  EXPECT_EQ(map_of(map, size), (std::vector<int>{-1, -2, -1}));
  EXPECT_EQ(primary(), (std::vector<std::string>{"C:\\src", "D:\\lib"}));
}

TEST_F(RootList, AnEmptyTextGivesAnEmptyMapAndKeepsTheRoots) {
  ASSERT_EQ(gen_add_root_dirs("/a;/b", 0, 0, nullptr, nullptr), 2);
  int held = 0;
  for (const char* text : {"", static_cast<const char*>(nullptr)}) {
    // Starting from a non-null pointer and a size of 7 shows that both outputs are overwritten
    // even when nothing is parsed.
    int* map = &held;
    int size = 7;
    EXPECT_EQ(gen_add_root_dirs(text, 0, 1, &map, &size), 0);
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(size, 0);
  }
  EXPECT_EQ(primary(), (std::vector<std::string>{"/a", "/b"}));
}

TEST_F(RootList, RepeatedFieldReplacesTheEarlierRoot) {
  ASSERT_EQ(gen_add_root_dirs("C:\\src", 0, 0, nullptr, nullptr), 1);
  int* map = nullptr;
  int size = 0;
  EXPECT_EQ(gen_add_root_dirs("c:\\SRC;E:\\x", 0, 1, &map, &size), 1);
  // Field 0 matches root 0 without regard to case, so the map holds the index 0 and the new
  // spelling takes that place; only the second field counts as added.
  EXPECT_EQ(map_of(map, size), (std::vector<int>{0, -1}));
  EXPECT_EQ(primary(), (std::vector<std::string>{"c:\\SRC", "E:\\x"}));
}

TEST_F(RootList, AtMost128RootsPerParse) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "/r" + std::to_string(i) + ";";
  EXPECT_EQ(gen_add_root_dirs(text.c_str(), 0, 0, nullptr, nullptr), 128);
  EXPECT_EQ(primary().size(), 128u);
  EXPECT_EQ(primary().back(), "/r127");
  // A second parse adds behind them; the arrays grow to hold the new roots.
  EXPECT_EQ(gen_add_root_dirs(text.c_str(), 0, 1, nullptr, nullptr), 128);
  // The second parse asks for no map and adds the same 128 names again: 128 + 128 = 256.
  EXPECT_EQ(primary().size(), 256u);
  EXPECT_EQ(gen_set_root_dirs(text.c_str(), 1), 128);
}

TEST_F(RootList, MapStaysInsideItsEntriesWhateverTheFieldsHold) {
  // Far more than 128 fields: empty ones and repeats add no root, so the
  // parse reaches fields beyond the map's 128 entries.
  struct Case {
    const char* name;
    std::string text;
    int roots;
  };
  std::string empties(300, ';');
  // The only root is field 300, counted from 0, far behind the map's last entry 127, and must
  // still be added.
  empties += "/a";
  std::string repeats;
  // Commas separate fields just as semicolons do, and /SAME counts as a repeat of /same.
  for (int i = 0; i < 400; ++i) repeats += (i % 2) ? "/same;" : ",/SAME,";
  std::string mixed;
  // The multiples of 3 from 0 to 18 leave 0, 3, 6, 2, 5, 1 and 4 modulo 7, which gives all seven
  // roots.
  for (int i = 0; i < 500; ++i) mixed += (i % 3 == 0) ? "/m" + std::to_string(i % 7) + ";" : std::string(";");
  const Case cases[] = {
      {"empty fields", empties, 1},
      {"repeats", repeats, 1},
      {"mixed", mixed, 7},
  };
  for (const Case& c : cases) {
    int* map = nullptr;
    int size = 0;
    EXPECT_EQ(gen_add_root_dirs(c.text.c_str(), 0, 0, &map, &size), c.roots) << c.name;
    EXPECT_EQ(size, 128) << c.name;
    std::vector<int> entries = map_of(map, size);
    for (int e : entries) EXPECT_GE(e, -2) << c.name;
    EXPECT_LT(entries.size(), 129u);
  }
}

TEST_F(RootList, FullFormsAndAlternates) {
  ASSERT_EQ(gen_set_root_dirs("/x/./y/;/abs", 0), 2);
  char** p = nullptr;
  char** a = nullptr;
  ASSERT_EQ(gen_get_root_dirs(&p, &a), 2);
  EXPECT_STREQ(p[0], "/x/y");
  // The alternate keeps the written form, less its trailing separator; it is null where the
  // written and full forms agree, as for /abs.
  EXPECT_STREQ(a[0], "/x/./y");
  EXPECT_STREQ(p[1], "/abs");
  EXPECT_EQ(a[1], nullptr);
  Owned rel(gen_path_relative_to_root_dirs("/x/./y/z", nullptr));
  EXPECT_EQ(rel.str(), "z");
}

TEST_F(RootList, EmptyTextClearsOnlyAnEmptyList) {
  ASSERT_EQ(gen_add_root_dirs("/a;/b", 0, 0, nullptr, nullptr), 2);
  EXPECT_EQ(gen_add_root_dirs("", 0, 1, nullptr, nullptr), 0);
  EXPECT_EQ(primary().size(), 2u);
  // The third argument decides: with 1 an empty text leaves the two roots alone, with 0 it empties
  // the list.
  EXPECT_EQ(gen_add_root_dirs(nullptr, 0, 0, nullptr, nullptr), 0);
  EXPECT_TRUE(primary().empty());
  EXPECT_EQ(gen_set_root_dirs("", 0), 0);
}

TEST_F(RootList, ParseWithoutCapacityKeepsEarlierRoots) {
  char** p = nullptr;
  char** a = nullptr;
  int written = -1;
  int n = gen_root_dirs_parse("/one", 0, &p, &a, &written, 0, 0, nullptr, nullptr, nullptr);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(written, 1);
  // The count so far goes back in after the 0, and the result is the total, 1 + 2 = 3, not the
  // number added.
  n = gen_root_dirs_parse("/two;/three", 0, &p, &a, &written, 0, n, nullptr, nullptr, nullptr);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(p[0], "/one");
  EXPECT_STREQ(p[2], "/three");
  EXPECT_EQ(p[3], nullptr);
  // These roots live in the test's own arrays, not in the shared list, so TearDown does not
  // release them.
  for (int i = 0; i < n; ++i) gen_hook_free(p[i]);
  gen_hook_free(p);
  gen_hook_free(a);
  EXPECT_EQ(gen_root_dirs_parse("/x", 0, nullptr, &a, nullptr, 0, 0, nullptr, nullptr, nullptr), 0);
}

TEST(RootRelative, OneRoot) {
  struct Case {
    const char* root;
    const char* path;
    const char* rest;
  };
  // A root with a drive letter matches without regard to case, while /src does not match /SRC. The
  // match must end at a separator or at the end of the path, which rules out C:\workshop; extra
  // separators are skipped, and the root itself gives ".". A space is 0x20, so ignoring bit 5
  // would make it equal the terminating 0: that is the trap in the "C:\a " case.
  const Case cases[] = {
      {"C:\\work", "c:\\WORK\\a\\b", "a\\b"},
      {"C:\\work", "C:\\work", "."},
      {"C:\\work", "C:\\work\\\\", "."},
      {"C:\\work", "C:\\workshop\\a", nullptr},
      {"C:\\work\\", "C:\\work", "."},
      {"/src", "/SRC/a", nullptr},
      {"/src", "/src//a", "a"},
      {"/src", "/sr", nullptr},
      {"/", "/a/b", "a/b"},
      {"C:\\", "c:\\dir", "dir"},
      // Case folding ignores bit 5, but never past the end of the path.
      {"C:\\a ", "c:\\A", nullptr},
      {nullptr, "/a", nullptr},
      {"/a", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Owned r(gen_root_relative(c.root, c.path));
    EXPECT_EQ(r.str(), c.rest ? c.rest : "(null)") << (c.root ? c.root : "(null)") << " / "
                                                   << (c.path ? c.path : "(null)");
  }
}

TEST(RootRelative, DriveRoot) {
  struct Case {
    const char* text;
    int drive;
  };
  // The colon needs a letter right before it and a backslash or the end of the text right after
  // it. More letters may come first, as in "ab:\x", but no separator, and a forward slash after
  // the colon does not count.
  const Case cases[] = {{"C:", 1},        {"c:\\", 1},     {"C:\\x\\y", 1}, {"C:x", 0},   {"1:\\", 0},
                        {"\\\\h\\C:\\", 0}, {"ab:\\x", 1}, {"a\\b:\\", 0},  {"", 0},      {nullptr, 0},
                        {"C:/x", 0}};
  for (const Case& c : cases) EXPECT_EQ(gen_has_drive_root(c.text), c.drive) << (c.text ? c.text : "(null)");
}

TEST_F(RootList, LookupIndexAndWrittenForms) {
  ASSERT_EQ(gen_add_root_dirs("/one;/two", 0, 0, nullptr, nullptr), 2);
  int index = 7;
  Owned r(gen_path_relative_to_root_dirs("/two/x", &index));
  EXPECT_EQ(r.str(), "x");
  EXPECT_EQ(index, 1);
  Owned none(gen_path_relative_to_root_dirs("/three/x", &index));
  EXPECT_EQ(none.text, nullptr);
  // A failed lookup overwrites the index 1 left by the successful one.
  EXPECT_EQ(index, -1);
  EXPECT_EQ(gen_path_relative_to_root_dirs(nullptr, &index), nullptr);
  EXPECT_EQ(index, -1);
  // Written forms compare a relative path as it is; without them it is
  // joined to the current directory first.
  char* roots[] = {const_cast<char*>("rel"), nullptr};
  Owned as_written(gen_root_dirs_relative("rel/x", &index, roots, nullptr, 1, 1));
  EXPECT_EQ(as_written.str(), "x");
  Owned joined(gen_root_dirs_relative("rel/x", &index, roots, nullptr, 1, 0));
  EXPECT_EQ(joined.text, nullptr);
  EXPECT_EQ(gen_root_dirs_relative("/a", &index, roots, nullptr, 0, 1), nullptr);
}

// The list holds only /elsewhere, yet a path under the first NVPATH node is found with index 0 and
// the rest "sub/f", so the node has taken the place of the listed root. It runs in a child because
// the environment variable and the viewpath state would otherwise stay set for later tests.
TEST(RootListViewpath, NodeZeroServesAsTheOnlyRoot) {
  RUN_IN_CHILD({
    std::string node0 = testing::TempDir() + "rootlist_vp0";
    std::string node1 = testing::TempDir() + "rootlist_vp1";
    std::string command = "mkdir -p '" + node0 + "/sub' '" + node1 + "'";
    CHILD_CHECK(std::system(command.c_str()) == 0);
    ::setenv("NVPATH", (node0 + ":" + node1).c_str(), 1);
    gen_viewpathing(2);
    CHILD_CHECK(gen_viewpath_active() == 1);
    CHILD_CHECK(gen_add_root_dirs("/elsewhere", 0, 0, nullptr, nullptr) == 1);
    CHILD_CHECK(*gen_root_dirs_use_viewpath() == 1);
    int index = -1;
    char* rel = gen_path_relative_to_root_dirs((node0 + "/sub/f").c_str(), &index);
    CHILD_CHECK(index == 0);
    CHILD_CHECK_STREQ(rel, "sub/f");
  });
}

}  // namespace
