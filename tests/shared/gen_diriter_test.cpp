/*
 * Runs the directory iterator and the helpers around it (entry lists, recursive file search,
 * emptiness test) over a small real tree. The fixture builds the tree for each test, and its
 * names() opens an iterator, lets the caller set filters, reads to the end and closes, checking
 * the path and directory flag of each entry on the way. Results are compared as sets, because a
 * directory gives its entries in no fixed order. Strings and lists handed out by the library are
 * released with its own functions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "gen_diriter.h"
#include "gen_filecontents.h"
#include "gen_path.h"
#include "indgen.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

using Names = std::set<std::string>;

// root: a.c b.C c.cc noext CVS/ .svn/ sub/{x.c CVS} sub/deep/target
class DirIterTree : public ::testing::Test {
 protected:
  // sub/CVS is a plain file while the CVS in the root is a directory; the version control tests
  // rest on that difference.
  void SetUp() override {
    for (const char* f : {"a.c", "b.C", "c.cc", "noext", "sub/x.c", "sub/CVS", "sub/deep/target"}) m_dir.write(f, "x");
    m_dir.mkdir("CVS");
    m_dir.mkdir(".svn");
  }
  std::string root() const { return m_dir.root().string(); }

  // Every name the iterator gives with the filters that setup sets.
  template <typename Setup>
  Names names(const std::string& dir, Setup setup) {
    // The filters are set after a successful open and before the first read, so they hold for
    // every entry.
    GenDirIter it;
    EXPECT_TRUE(gen_diriter_open(&it, dir.c_str()));
    setup(&it);
    Names seen;
    while (const char* name = gen_diriter_next(&it)) {
      // Normalizing turns "dir/." into "dir/" and "dir/.." into the parent with a slash at its
      // end. The slash is then dropped, except when the path is the root itself.
      std::string expected = (fs::path(dir) / name).lexically_normal().string();
      if (expected.size() > 1 && expected.back() == '/') expected.pop_back();
      EXPECT_EQ(std::string(it.path), expected);
      EXPECT_EQ(it.is_dir != 0, fs::is_directory(it.path)) << name;
      seen.insert(name);
    }
    gen_diriter_close(&it);
    return seen;
  }

  ScratchDir m_dir;
};

// The middle fields are passed on unchanged: skip_files and ext to gen_diriter_set_filter, the
// three others to gen_diriter_set_options.
struct FilterCase {
  const char* label;
  int skip_files;
  const char* ext;
  int skip_dirs, skip_dots, skip_vcs;
  Names expected;
};

TEST_F(DirIterTree, FiltersSelectFilesDirectoriesDotsVersionControlAndExtension) {
  // An extension may be given with or without its dot and matches in either case, so "c" takes a.c
  // and b.C but not c.cc. It applies to files only: directories pass unless skip_dirs is set.
  const FilterCase cases[] = {
      {"defaults", 0, nullptr, 0, 1, 0, {"a.c", "b.C", "c.cc", "noext", "CVS", ".svn", "sub"}},
      {"files only", 0, nullptr, 1, 1, 0, {"a.c", "b.C", "c.cc", "noext"}},
      {"directories only", 1, nullptr, 0, 1, 0, {"CVS", ".svn", "sub"}},
      {"with dots", 1, nullptr, 0, 0, 0, {".", "..", "CVS", ".svn", "sub"}},
      {"no version control", 0, nullptr, 0, 1, 1, {"a.c", "b.C", "c.cc", "noext", "sub"}},
      {"extension c", 0, "c", 1, 1, 0, {"a.c", "b.C"}},
      {"extension .C", 0, ".C", 1, 1, 0, {"a.c", "b.C"}},
      {"extension leaves directories", 0, "c", 0, 1, 1, {"a.c", "b.C", "sub"}},
  };
  for (const FilterCase& c : cases) {
    Names got = names(root(), [&](GenDirIter* it) {
      gen_diriter_set_filter(it, c.skip_files, c.ext);
      gen_diriter_set_options(it, c.skip_dirs, c.skip_dots, c.skip_vcs);
    });
    EXPECT_EQ(got, c.expected) << c.label;
  }
}

TEST_F(DirIterTree, PlainFileNamedLikeVersionControlStillPasses) {
  // The version control filter goes by name and kind together, so the file sub/CVS is still
  // listed.
  Names got = names(m_dir.path("sub"), [](GenDirIter* it) { gen_diriter_set_options(it, 0, 1, 1); });
  EXPECT_EQ(got, (Names{"x.c", "CVS", "deep"}));
}

TEST_F(DirIterTree, RawReadGivesDotsAndEndsWithNull) {
  GenDirIter it;
  ASSERT_TRUE(gen_diriter_open(&it, root().c_str()));
  Names seen;
  while (const char* name = gen_diriter_read(&it)) seen.insert(name);
  EXPECT_TRUE(seen.count(".") && seen.count("..") && seen.count("CVS"));
  // Nothing is filtered in a raw read: four files, three directories and the two dot entries make
  // 9.
  EXPECT_EQ(seen.size(), 9u);
  EXPECT_EQ(gen_diriter_read(&it), nullptr);
  // The path does not outlive the last entry; once the end is reached it is null, and further
  // reads keep giving null.
  EXPECT_EQ(it.path, nullptr);
  gen_diriter_close(&it);
}

TEST_F(DirIterTree, OpenRefusesFilesAndMissingPathsAndCloseAcceptsTheRecord) {
  for (const std::string& bad : {m_dir.path("a.c"), m_dir.path("missing")}) {
    GenDirIter it;
    EXPECT_FALSE(gen_diriter_open(&it, bad.c_str())) << bad;
    // After a failed open the record must still be fit for use: reading gives null at once and
    // closing is allowed.
    EXPECT_EQ(gen_diriter_next(&it), nullptr);
    gen_diriter_close(&it);
  }
  GenDirIter it;
  EXPECT_FALSE(gen_diriter_open(&it, nullptr));
  gen_diriter_close(&it);
}

TEST_F(DirIterTree, EmptyPathIteratesTheCurrentDirectory) {
  fs::path saved = fs::current_path();
  // The paths given for "" are relative, so names() has to run while sub is the current directory.
  // The old one is restored before the comparison because the setting belongs to the whole
  // process.
  fs::current_path(m_dir.path("sub"));
  Names got = names("", [](GenDirIter*) {});
  fs::current_path(saved);
  EXPECT_EQ(got, (Names{"x.c", "CVS", "deep"}));
}

TEST_F(DirIterTree, LinkToDirectoryIsNoDirectoryEntry) {
  fs::create_directory_symlink(m_dir.path("sub"), m_dir.path("link"));
  // With files skipped, a link that was followed would appear here as a directory. It is left out,
  // so a walk does not enter linked trees.
  Names dirs = names(root(), [](GenDirIter* it) { gen_diriter_set_filter(it, 1, nullptr); });
  EXPECT_EQ(dirs, (Names{"CVS", ".svn", "sub"}));
}

TEST_F(DirIterTree, EntriesCountDotsAndListPaths) {
  // A null list asks for the count alone. The 5 are x.c, CVS, deep and the two dot entries.
  EXPECT_EQ(gen_dir_entries(m_dir.path("sub").c_str(), nullptr), 5);
  char** list = nullptr;
  int n = gen_dir_entries(m_dir.path("sub").c_str(), &list);
  ASSERT_EQ(n, 5);
  Names paths;
  for (int i = 0; i < n; ++i) paths.insert(list[i]);
  // The array has one null entry more than the count, and it is freed together with its strings.
  EXPECT_EQ(list[n], nullptr);
  EXPECT_TRUE(paths.count(m_dir.path("sub/x.c")));
  EXPECT_TRUE(paths.count(m_dir.path("sub/deep")));
  gen_free_string_array(list, n);

  // The value 1 is a marker: the call must overwrite it with null on failure, so that a caller can
  // test the list afterwards.
  list = reinterpret_cast<char**>(1);
  EXPECT_EQ(gen_dir_entries(m_dir.path("missing").c_str(), &list), 0);
  EXPECT_EQ(list, nullptr);
}

TEST_F(DirIterTree, EntryListGrowsPastItsFirstRoom) {
  for (int i = 0; i < 70; ++i) m_dir.write("many/f" + std::to_string(i), "");
  char** list = nullptr;
  int n = gen_dir_entries(m_dir.path("many").c_str(), &list);
  // 70 files and the two dot entries. The names containing "/f6" are f6 and f60 to f69, which
  // makes 11.
  ASSERT_EQ(n, 72);
  EXPECT_EQ(list[n], nullptr);
  EXPECT_EQ(std::count_if(list, list + n, [](const char* p) { return std::string(p).find("/f6") != std::string::npos; }),
            11);
  gen_free_string_array(list, n);
}

TEST_F(DirIterTree, FindFileSearchesHereFirstThenDepthFirst) {
  // The same name now exists at two levels, and the one in the starting directory must win.
  m_dir.write("sub/a.c", "lower");
  char* hit = gen_find_file_recursive(root().c_str(), "a.c", 4, 1);
  EXPECT_STREQ(hit, m_dir.path("a.c").c_str());
  gen_hook_free(hit);

  // A third argument of 0 does not stop the search from going down two levels.
  hit = gen_find_file_recursive(root().c_str(), "target", 0, 1);
  EXPECT_STREQ(hit, m_dir.path("sub/deep/target").c_str());
  gen_hook_free(hit);

  // With the last argument 0 only the starting directory is searched. The other misses are a
  // directory of that name, a name containing a slash, and a start that is a file.
  EXPECT_EQ(gen_find_file_recursive(root().c_str(), "target", 0, 0), nullptr);
  EXPECT_EQ(gen_find_file_recursive(root().c_str(), "deep", 0, 1), nullptr);
  EXPECT_EQ(gen_find_file_recursive(root().c_str(), "sub/x.c", 0, 1), nullptr);
  EXPECT_EQ(gen_find_file_recursive(m_dir.path("a.c").c_str(), "a.c", 0, 1), nullptr);
}

TEST_F(DirIterTree, FindFileLooksInsideVersionControlDirectories) {
  m_dir.write("CVS/Entries", "");
  char* hit = gen_find_file_recursive(root().c_str(), "Entries", 0, 1);
  EXPECT_STREQ(hit, m_dir.path("CVS/Entries").c_str());
  gen_hook_free(hit);
}

TEST_F(DirIterTree, EmptinessIgnoresDotsAndMissingIsNotEmpty) {
  m_dir.mkdir("empty");
  EXPECT_TRUE(gen_dir_is_empty(m_dir.path("empty").c_str()));
  EXPECT_TRUE(gen_dir_is_empty2(m_dir.path("empty").c_str()));
  EXPECT_FALSE(gen_dir_is_empty(m_dir.path("sub/deep").c_str()));
  // Zero entries is not enough for "empty": a path that cannot be read as a directory gives false.
  EXPECT_FALSE(gen_dir_is_empty(m_dir.path("missing").c_str()));
  EXPECT_FALSE(gen_dir_is_empty(m_dir.path("a.c").c_str()));
}

}  // namespace
