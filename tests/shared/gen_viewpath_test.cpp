/*
 * Checks viewpathing: path folding, the list of nodes read from the environment, and the mapping
 * of names between those nodes. gen_viewpathing reads the variables, sets the mode and fills the
 * node table; V_relative_part, V_map_caret and V_resolve then work from that table and the tracked
 * directory. This state belongs to the process, and switching off is final, so tests that call
 * gen_viewpathing do so in a child. The folding and buffer tests need no such state and run
 * directly.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_scenario.h"
#include "gen_envtime.h"
#include "gen_viewpath.h"
#include "indgen.h"

namespace fs = std::filesystem;

namespace {

// A variable missing from this list would leak from the caller's environment into the tests.
const char* const kVariables[] = {"NVPATH", "NVSRPATH", "TVN_VP_DEBUG", "TVN_VP_OFF", "TVN_VP_SLOW", "TVN_VP_XSW"};

// Clears every variable viewpathing reads, then sets the given ones.
void set_environment(std::initializer_list<std::pair<const char*, std::string>> values) {
  // The variables are set to empty texts, not removed, so the tests rely on empty meaning not set.
  for (const char* name : kVariables) gen_setenv(name, "");
  for (const auto& [name, value] : values) gen_setenv(name, value.c_str());
}

std::string full(const char* path) {
  // The result is allocated and has to go back through gen_hook_free. It is copied unchecked, so
  // the call must not return null here.
  char* f = gen_os_fullpath(path);
  std::string s(f);
  gen_hook_free(f);
  return s;
}

// Takes ownership: the text is copied and then freed. Null becomes "<null>", so a missing result
// can be compared like any other.
std::string take(char* text) {
  std::string s = text ? text : "<null>";
  gen_hook_free(text);
  return s;
}

#define EXPECT_CHILD(scenario) EXPECT_EXIT(run_child_scenario(scenario), ::testing::ExitedWithCode(0), "")

TEST(ViewpathCompath, CanonicalisesInPlace) {
  // A ".." removes the component before it. With nothing left to remove it stays, in relative
  // paths ("a/../../c" gives "../c") and at the root ("/a/../.." gives "/.."). A backslash is an
  // ordinary character, so in "a\b/../c" the whole "a\b" goes and "c" remains.
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"a/./b//c/", "a/b/c"}, {"a/..", "."},     {"a/../../c", "../c"}, {"/../a", "/../a"}, {"/", "/"},
      {"//x///", "/x"},       {"./a/.", "a"},    {"../..", "../.."},    {"/a/b/..", "/a"},  {"a\\b/../c", "c"},
      {"x/y/../../..", ".."}, {"/a/../..", "/.."},
  };
  for (const Row& r : rows) {
    char buf[64];
    std::strcpy(buf, r.in);
    EXPECT_EQ(V_compath(buf), buf) << r.in;
    EXPECT_STREQ(buf, r.out) << r.in;
  }
}

TEST(ViewpathCompath, EmptyPathGivesDotWithoutWritingPastIt) {
  // One byte has no room for a dot and its terminator, so the "." returned must be stored
  // elsewhere and the caller's byte stays 0. Callers have to use the return value, not their
  // buffer.
  char* empty = static_cast<char*>(gen_hook_zalloc(1, 1));
  EXPECT_STREQ(V_compath(empty), ".");
  EXPECT_EQ(empty[0], 0);
  gen_hook_free(empty);
  EXPECT_EQ(V_compath(nullptr), nullptr);
}

TEST(ViewpathCompath, AbsoluteVariantStopsFoldingAfterTheFirstComponentBehindARemoval) {
  // After something is removed, one more component is taken and the rest is copied without
  // folding. In "/a/./b/../c" the "." goes, b is taken and "../c" stays, while "/a/b/../c" has its
  // ".." folded before that point. The result can therefore still contain "..".
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"/a/b/../c", "/a/c"},   {"/a/./b/../c", "/a/b/../c"}, {"//a//b//", "/a/b"},     {"/", "/"},
      {"/a/b/../../c", "/c"},  {"/../a", "/../a"},           {"/a/.", "/a"},           {"/a/b/./c/../d", "/a/b/c/../d"},
      {"/a/b/..", "/a"},
  };
  for (const Row& r : rows) {
    char buf[64];
    std::strcpy(buf, r.in);
    EXPECT_EQ(V2_compath(buf), buf) << r.in;
    EXPECT_STREQ(buf, r.out) << r.in;
  }
}

TEST(ViewpathCompath, MoreThan128ComponentsAreReportedAndLeftAlone) {
  std::string at_limit, over;
  for (int i = 0; i < 128; ++i) at_limit += "/c";
  // Folding the "." away would still leave 129 components, one more than the limit, so both
  // functions must report the path and leave it unchanged.
  over = at_limit + "/./x";
  MessageCapture messages;
  std::string a = at_limit + "/";
  V_compath(a.data());
  // The path got shorter inside the buffer while the string kept its old size, so the comparison
  // goes through c_str().
  EXPECT_EQ(std::string(a.c_str()), at_limit);
  std::string b = over, c = over;
  V_compath(b.data());
  V2_compath(c.data());
  EXPECT_EQ(b, over);
  EXPECT_EQ(c, over);
  EXPECT_TRUE(messages.contains(GEN_MSG_ERROR, "[V_compath]: too many directory components for \"" + over + "\""));
  EXPECT_TRUE(messages.contains(GEN_MSG_ERROR, "[V2_compath]: too many directory components for \"" + over + "\""));
}

TEST(ViewpathCompathDeath, RelativePathEndsTheProcess) {
  char buf[] = "a/b";
  // The text is a regular expression, hence the escaped brackets.
  EXPECT_EXIT(V2_compath(buf), ::testing::ExitedWithCode(1),
              "INTERNAL ERROR: libvp: chdir: compath2: \\(1\\) \\[a/b\\] not absolute path");
}

TEST(ViewpathBuffers, ConcatAndFullpathStayWithinTheRoomGiven) {
  char small[8];
  std::memset(small, 'Z', sizeof small);
  // The pieces end with a null pointer. Eight bytes keep seven characters, so "defgh" loses its
  // last letter and "ij" is dropped.
  EXPECT_EQ(V_concat(small, sizeof small, "abc", "defgh", "ij", nullptr), small);
  EXPECT_STREQ(small, "abcdefg");
  char room[32];
  EXPECT_STREQ(V_concat(room, sizeof room, "a", "", "b", nullptr), "ab");
  EXPECT_STREQ(V_concat(room, sizeof room, nullptr), "");

  std::string long_path = "/" + std::string(3000, 'p');
  char path_room[V_PATH_ROOM];
  ASSERT_EQ(V_fullpath(long_path.c_str(), path_room, sizeof path_room), path_room);
  // A path that is too long is cut to the room given and still terminated; the call does not
  // report this.
  EXPECT_EQ(std::strlen(path_room), V_PATH_ROOM - 1);
  EXPECT_EQ(std::string(path_room), long_path.substr(0, V_PATH_ROOM - 1));
  EXPECT_STREQ(V_fullpath("/x/./y/../z", room, 4), "/x/");
  EXPECT_STREQ(V_fullpath("/x/./y/../z", room, sizeof room), "/x/z");
  EXPECT_EQ(V_fullpath(nullptr, room, sizeof room), nullptr);
  EXPECT_EQ(V_fullpath("/x", nullptr, sizeof room), nullptr);
  EXPECT_EQ(V_fullpath("/x", room, 0), nullptr);
}

TEST(ViewpathBuffers, FullPathOfALongNameIsNotCut) {
  // Unlike V_fullpath, gen_os_fullpath allocates its result, so these 1502 characters arrive whole
  // behind the current directory.
  std::string long_rel = std::string(1500, 'q') + "/r";
  EXPECT_EQ(full(long_rel.c_str()), fs::current_path().string() + "/" + long_rel);
}

TEST(ViewpathMode, NotImplementedNodeQuery) {
  MessageCapture messages;
  int count = 7;
  EXPECT_EQ(gen_getviewpathnodes(&count, 0), nullptr);
  // The count is cleared although the call fails, so a caller that loops over it does nothing.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(gen_getviewpathnodes(nullptr, 0), nullptr);
  EXPECT_TRUE(messages.contains(GEN_MSG_ERROR, "[gen_getviewpathnodes]: not implemented"));
}

TEST(ViewpathMode, FastSwitchesOnWithNodesAndKeepsErrno) {
  EXPECT_CHILD([](ChildChecks& c) {
    set_environment({{"NVPATH", "/n0:/n1"}});
    errno = 1234;
    MessageCapture messages;
    gen_viewpathing(2);
    // This check comes first because the calls below may change errno themselves.
    CHILD_CHECK(c, errno == 1234);
    CHILD_CHECK(c, gen_vp_active == 1 && gen_vp_node_count == 2);
    CHILD_CHECK(c, gen_viewpath_active() == 1);
    CHILD_CHECK(c, V_is_slow() == 0);
    CHILD_CHECK(c, std::string(V_current_dir()) == fs::current_path().string());
    CHILD_CHECK(c, messages.lines.empty());
    gen_viewpathing(1);
    // Going from fast to slow keeps two nodes; the list is not added a second time.
    CHILD_CHECK(c, V_is_slow() == 1 && gen_vp_node_count == 2);
  });
}

TEST(ViewpathMode, EnvironmentRules) {
  // TVN_VP_SLOW turns a request for fast into slow, and TVN_VP_OFF wins over both modes. V_is_slow
  // also answers 1 while viewpathing is off, so it must be read together with gen_vp_active.
  struct Row {
    const char* name;
    int mode;
    const char* off;
    const char* slow;
    int active;
    int slow_after;
  } rows[] = {
      {"fast", 2, "", "", 1, 0},     {"slow", 1, "", "", 1, 1},     {"fast with TVN_VP_SLOW", 2, "", "1", 1, 1},
      {"off by TVN_VP_OFF", 2, "1", "", 0, 1}, {"slow off by TVN_VP_OFF", 1, "yes", "", 0, 1},
      {"mode off", 0, "", "", 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_CHILD([&](ChildChecks& c) {
      set_environment({{"NVPATH", "/n0"}, {"TVN_VP_OFF", r.off}, {"TVN_VP_SLOW", r.slow}});
      gen_viewpathing(r.mode);
      CHILD_CHECK(c, gen_vp_active == r.active);
      // The list has one node, so the count equals the active flag: 1 when on, 0 when off.
      CHILD_CHECK(c, gen_vp_node_count == r.active);
      CHILD_CHECK(c, V_is_slow() == r.slow_after);
    });
  }
}

TEST(ViewpathMode, DebugMessagesNameTheReasons) {
  EXPECT_CHILD([](ChildChecks& c) {
    set_environment({{"NVPATH", "/n0"}, {"TVN_VP_DEBUG", "1"}, {"TVN_VP_SLOW", "1"}});
    MessageCapture messages;
    gen_viewpathing(2);
    CHILD_CHECK(c, messages.contains(GEN_MSG_INFO, "Disabling FAST viewpathing mode \n\tbecause environment variable "
                                                   "(TVN_VP_SLOW) is set."));
    CHILD_CHECK(c, messages.contains(GEN_MSG_INFO, "Viewpathing support is ON (SLOW)."));
    // Messages number the nodes from 1, while V_node counts from 0.
    CHILD_CHECK(c, messages.contains(GEN_MSG_INFO, "Adding viewpath node 1: /n0"));
    gen_setenv("TVN_VP_OFF", "1");
    gen_viewpathing(1);
    CHILD_CHECK(c, messages.contains(GEN_MSG_INFO, "Disabling viewpathing mode \n\tbecause environment variable "
                                                   "(TVN_VP_OFF) is set."));
    CHILD_CHECK(c, messages.contains(GEN_MSG_INFO, "Viewpathing support is OFF."));
    CHILD_CHECK(c, gen_vp_active == 0);
  });
}

TEST(ViewpathMode, OffAndIllegalModesResetForGood) {
  // Mode 0 is a legal way to switch off, so it gives no error message, but it resets as thoroughly
  // as the illegal modes.
  for (int illegal : {0, 3, -1}) {
    SCOPED_TRACE(illegal);
    EXPECT_CHILD([&](ChildChecks& c) {
      set_environment({{"NVPATH", "/n0:/n1"}});
      gen_viewpathing(2);
      CHILD_CHECK(c, gen_vp_active == 1);
      MessageCapture messages;
      gen_viewpathing(illegal);
      CHILD_CHECK(c, gen_vp_active == 0 && gen_vp_node_count == 0 && V_node(0) == nullptr);
      CHILD_CHECK(c, V_current_dir() == nullptr);
      CHILD_CHECK(c, messages.contains(GEN_MSG_ERROR, "Illegal viewpath option passed to gen_viewpathing") ==
                         (illegal != 0));
      // Asking for fast mode again has no effect after a reset, although NVPATH is still set.
      gen_viewpathing(2);
      CHILD_CHECK(c, gen_vp_active == 0);
      CHILD_CHECK(c, gen_viewpath_active() == 0);
    });
  }
}

TEST(ViewpathMode, NoListLeavesViewpathingOff) {
  EXPECT_CHILD([](ChildChecks& c) {
    set_environment({});
    gen_viewpathing(2);
    CHILD_CHECK(c, gen_vp_active == 0 && gen_vp_node_count == 0);
    CHILD_CHECK(c, V_getenv_vpath() == nullptr);
  });
}

TEST(ViewpathList, EntriesDrivesAndSeparators) {
  struct Row {
    // A colon after a single letter or digit belongs to a drive when a slash or backslash follows:
    // "1:\one" is one entry, but "x:y" is two. Empty entries at the front or in the middle are
    // kept, and a separator at the very end adds none.
    const char* value;
    std::vector<std::string> entries;
  } rows[] = {
      {"C:/work;D:\\base", {"C:/work", "D:\\base"}},
      {"x:y", {"x", "y"}},
      {"/a;;/b:", {"/a", "", "/b"}},
      {";/a", {"", "/a"}},
      {"1:\\one:/two", {"1:\\one", "/two"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    EXPECT_CHILD([&](ChildChecks& c) {
      set_environment({{"NVPATH", r.value}});
      gen_viewpathing(2);
      CHILD_CHECK(c, gen_vp_node_count == static_cast<int>(r.entries.size()));
      for (size_t i = 0; i < r.entries.size(); ++i) {
        const char* node = V_node(static_cast<int>(i));
        // Nodes are stored as full paths, so the expected entry goes through the same conversion.
        CHILD_CHECK(c, node && std::string(node) == full(r.entries[i].c_str()));
      }
    });
  }
}

TEST(ViewpathList, At128NodesTheRestIsIgnoredAndLongValuesAreKeptWhole) {
  EXPECT_CHILD([](ChildChecks& c) {
    std::string value;
    // The list has 130 entries, so the last two, node128 and node129, find no place.
    for (int i = 0; i < 130; ++i) value += (i ? ";" : "") + ("/node" + std::to_string(i) + "/" + std::string(40, 'l'));
    set_environment({{"NVPATH", value}});
    gen_viewpathing(2);
    CHILD_CHECK(c, value.size() > 5000);
    CHILD_CHECK(c, gen_vp_node_count == V_MAX_NODES);
    CHILD_CHECK(c, std::string(V_node(127)) == "/node127/" + std::string(40, 'l'));
    CHILD_CHECK(c, V_node(128) == nullptr);
  });
  EXPECT_CHILD([](ChildChecks& c) {
    std::string longest = "/" + std::string(2000, 'w');
    set_environment({{"NVPATH", longest + ":/n1"}});
    gen_viewpathing(2);
    CHILD_CHECK(c, gen_vp_node_count == 2);
    CHILD_CHECK(c, std::string(V_node(0)) == longest);
    CHILD_CHECK(c, std::string(V_node(1)) == "/n1");
    // The long node must also match as a prefix, not just be stored whole.
    CHILD_CHECK(c, take(V_relative_part((longest + "/f").c_str())) == "f");
  });
}

TEST(ViewpathList, SourceRootListWhenTheNodeListIsEmpty) {
  EXPECT_CHILD([](ChildChecks& c) {
    // NVSRPATH is read because NVPATH is empty, and using it is what turns on source-root mode.
    set_environment({{"NVPATH", ""}, {"NVSRPATH", "/s1:/d1"}});
    gen_viewpathing(2);
    CHILD_CHECK(c, V_is_srcroot() == 1);
    CHILD_CHECK(c, gen_vp_node_count == 2 && std::string(V_node(1)) == "/d1");
  });
}

TEST(ViewpathList, AlternateRootAndRelativePart) {
  EXPECT_CHILD([](ChildChecks& c) {
    set_environment({{"NVPATH", "C:/work"}, {"TVN_VP_DEBUG", "1"}});
    MessageCapture messages;
    gen_viewpathing(2);
    // The drive form of the first entry is kept as written beside its full path, so names in
    // either form can be matched.
    CHILD_CHECK(c, V_alternate_root() && std::string(V_alternate_root()) == "C:/work");
    CHILD_CHECK(c, messages.contains(GEN_MSG_INFO, "Using alternate root: C:/work"));
    // Matching against the alternate root ignores case, the kind of slash and repeated separators.
    CHILD_CHECK(c, take(V_relative_part("c:/WORK/src/x.c")) == "src/x.c");
    CHILD_CHECK(c, take(V_relative_part("C:\\work\\\\src")) == "src");
    CHILD_CHECK(c, take(V_relative_part("C:/work")) == ".");
    // A match has to end at a component boundary, so "C:/work" does not cover "C:/work2".
    CHILD_CHECK(c, take(V_relative_part("C:/work2/x")) == "<null>");
    CHILD_CHECK(c, take(V_relative_part((full("C:/work") + "/y").c_str())) == "y");
    // The rest behind the root is returned as it stands, with its ".." unfolded.
    CHILD_CHECK(c, take(V_relative_part("C:/work/a/../b")) == "a/../b");
  });
  EXPECT_CHILD([](ChildChecks& c) {
    set_environment({{"NVPATH", "c:/work"}, {"TVN_VP_DEBUG", "1"}, {"TVN_VP_XSW", "1"}});
    MessageCapture messages;
    gen_viewpathing(2);
    CHILD_CHECK(c, V_alternate_root() == nullptr);
    CHILD_CHECK(c, messages.contains(GEN_MSG_INFO, "Ignoring alternate root: c:/work"));
    // With TVN_VP_XSW set there is no alternate root, so the drive form no longer matches even
    // though it equals the entry in NVPATH.
    CHILD_CHECK(c, take(V_relative_part("c:/work/x")) == "<null>");
  });
  EXPECT_CHILD([](ChildChecks& c) {
    set_environment({{"NVPATH", "/plain/node"}});
    gen_viewpathing(2);
    CHILD_CHECK(c, V_alternate_root() == nullptr);
  });
}

TEST(ViewpathList, RelativeNamesFollowTheTrackedDirectory) {
  EXPECT_CHILD([](ChildChecks& c) {
    set_environment({{"NVPATH", "/n0:/n1"}});
    gen_viewpathing(2);
    // The directory is tracked as text and need not exist. "../c/./d" seen from /n0/a/b becomes
    // /n0/a/c/d, and without the node that is a/c/d.
    V_set_cwd("/n0/a/b");
    CHILD_CHECK(c, take(V_relative_part("../c/./d")) == "a/c/d");
    // A relative name is added to the tracked directory and folded; an absolute one replaces it.
    V_set_cwd("x/../y");
    CHILD_CHECK(c, std::string(V_current_dir()) == "/n0/a/b/y");
    CHILD_CHECK(c, take(V_relative_part(".")) == "a/b/y");
    V_set_cwd("/elsewhere");
    // A name outside the nodes has no relative part, so the result is null.
    CHILD_CHECK(c, take(V_relative_part("f")) == "<null>");
  });
}

TEST(ViewpathCaret, NamesInNodeZeroWhileActive) {
  EXPECT_CHILD([](ChildChecks& c) {
    set_environment({{"NVPATH", "/n0:/n1"}});
    // The caret has no meaning until viewpathing is switched on.
    CHILD_CHECK(c, V_map_caret("^/a") == nullptr);
    gen_viewpathing(2);
    CHILD_CHECK(c, take(V_map_caret("^")) == "/n0");
    CHILD_CHECK(c, take(V_map_caret("^/a/b")) == "/n0/a/b");
    CHILD_CHECK(c, take(V_map_caret("^/")) == "/n0");
    // The caret counts only as the whole first component. V_resolve returns other names such as
    // "^a" as they are.
    CHILD_CHECK(c, V_map_caret("^a") == nullptr);
    CHILD_CHECK(c, V_map_caret("a^") == nullptr);
    CHILD_CHECK(c, take(V_resolve("^", V_KIND_CREATE)) == "/n0");
    CHILD_CHECK(c, take(V_resolve("^/a/b", V_KIND_CREATE)) == "/n0/a/b");
    CHILD_CHECK(c, take(V_resolve("^a", V_KIND_CREATE)) == "^a");
  });
}

TEST(ViewpathResolve, InactiveGivesACopy) {
  // This can run in the test process itself because no test here switches viewpathing on outside a
  // child. The copy belongs to the caller.
  char* r = V_resolve("^/x", V_KIND_READ);
  EXPECT_STREQ(r, "^/x");
  gen_hook_free(r);
  EXPECT_EQ(V_resolve(nullptr, V_KIND_READ), nullptr);
}

// Five trees for source-root mode: S1, D1, S2, D2 and S3.
class SourceRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps runs at the same time apart, and the removal clears what an earlier run
    // with the same id may have left.
    root_ = fs::temp_directory_path() / ("vp_srcroot_" + std::to_string(gen_getpid()));
    fs::remove_all(root_);
    for (const char* d : {"s1", "d1", "s2", "d2/sub", "s3"}) fs::create_directories(root_ / d);
    // The files exist only in the second tree of each pair, so a mapped name can be told from one
    // returned unchanged.
    std::ofstream(root_ / "d2/sub/f.c") << "x";
    std::ofstream(root_ / "d1/g.c") << "x";
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string at(const char* name) const { return (root_ / name).string(); }
  fs::path root_;
};

TEST_F(SourceRoot, PairsMapTheFirstTreeOntoTheSecond) {
  EXPECT_CHILD([&](ChildChecks& c) {
    // The list is read in pairs: s1 maps to d1 and s2 to d2, and s3 is left without a partner.
    std::string list = at("s1") + ":" + at("d1") + ":" + at("s2") + ":" + at("d2") + ":" + at("s3");
    set_environment({{"NVSRPATH", list}});
    gen_viewpathing(2);
    CHILD_CHECK(c, V_is_srcroot() == 1 && gen_vp_node_count == 5);
    CHILD_CHECK(c, take(V_resolve(at("s2/sub/f.c").c_str(), V_KIND_READ)) == at("d2/sub/f.c"));
    CHILD_CHECK(c, take(V_resolve(at("s1/g.c").c_str(), V_KIND_WRITE)) == at("d1/g.c"));
    // The file is in neither tree of the pair, so the name comes back unmapped.
    CHILD_CHECK(c, take(V_resolve(at("s1/none.c").c_str(), V_KIND_READ)) == at("s1/none.c"));
    CHILD_CHECK(c, take(V_resolve(at("s3/g.c").c_str(), V_KIND_READ)) == at("s3/g.c"));
    // In source-root mode the caret is not special: "^" is taken as a plain directory name below
    // the current directory.
    CHILD_CHECK(c, take(V_resolve("^/g.c", V_KIND_READ)) == fs::current_path().string() + "/^/g.c");
  });
}

}  // namespace
