/*
 * Checks how install, site, target and user configuration directories are worked out from the
 * program path, marker files and environment variables, and in which order configuration files are
 * looked for in them. Fixture tests lay out a small tree on disk and then ask about it. Queries
 * that depend on the program path or the environment run in a child process, because answers and
 * warnings are remembered for the life of a process and would leak into the next test. Inside a
 * child the program path is set before install directories are asked for, since without it they
 * come back null.
 */
#include "indconfig.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "child_check.h"
#include "genout.h"
#include "indgen.h"
#include "scratch_dir.h"
#include "owned_text.h"

namespace fs = std::filesystem;

namespace {

// Only children install the counting hook, so the parent's copy stays 0 and each child starts
// counting from 0.
int warnings = 0;
// Prints nothing and drops messages of other codes, so a child that has installed it is silent
// even where the default hook would write.
void count_warnings(GenMessageCode code, const char*, va_list) {
  if (code == GEN_MSG_WARNING) ++warnings;
}

// A program file in bin/ of the tree; the child makes it the program path.
class InstallTree : public ScratchTest {
 protected:
  // Runs in the parent, so the tree is on disk before a child starts. No test here executes the
  // file; its path is what counts.
  void SetUp() override {
    m_prog = write("inst/bin/prog", "#!");
    m_bin = path("inst/bin");
  }
  std::string m_prog;
  std::string m_bin;
};

// With no marker files, types 2, 3 and 4 share the program's own directory, and the others are
// fixed names below it. The == checks compare pointers: a repeated call must hand back the same
// storage, not an equal copy. Setting an RTOS directory is refused with 0 because this is no RTOS
// install.
TEST_F(InstallTree, WithoutMarkersEveryTypeIsTheProgramDirectory) {
  RUN_IN_CHILD({
    gen_set_program_path(m_prog.c_str());
    for (unsigned type : {2u, 3u, 4u}) CHILD_CHECK_STREQ(gen_getinstalldir(type), m_bin);
    CHILD_CHECK(gen_getinstalldir(2) == gen_getinstalldir(2));
    CHILD_CHECK_STREQ(gen_getinstallconfigdir4(), m_bin + "/config");
    CHILD_CHECK(gen_getinstallconfigdir(4) == gen_getinstallconfigdir4());
    CHILD_CHECK_STREQ(gen_getinstallconfigdir(2), m_bin + "/config");
    CHILD_CHECK_STREQ(gen_getsitedefaultconfigdir(3), m_bin + "/defaults");
    CHILD_CHECK_STREQ(gen_getsitedefaultsdir(2), m_bin + "/defaults");
    CHILD_CHECK_STREQ(gen_gettargetdir(), m_bin + "/target");
    CHILD_CHECK(gen_is_rtos_install() == 0);
    CHILD_CHECK(gen_set_rtos_installdir("/elsewhere") == 0);
    Owned in_progdir(gen_progdir_file("x.cfg"));
    CHILD_CHECK_STREQ(in_progdir.text, m_bin + "/x.cfg");
    CHILD_CHECK_STREQ(gen_get_program_dir(), m_bin);
    gen_setprogname("tool");
    CHILD_CHECK_STREQ(gen_getprogpath(), m_bin + "/tool");
    CHILD_CHECK(gen_getprogpath() == gen_getprogpath());
    CHILD_CHECK_STREQ(gen_gethosttype(), "win64");
    CHILD_CHECK(gen_host_is_64bit() == 1);
  });
}

// The marker's path is relative to the directory holding it and may use backslashes: "..\tools"
// read in inst/bin gives inst/tools, without the line end. That directory is never created here,
// so the answer does not depend on its existence.
TEST_F(InstallTree, RedirectMarkerNamesTheInstallDirectory) {
  write("inst/bin/.redirect_host32", "..\\tools\n");
  const std::string tools = path("inst/tools");
  RUN_IN_CHILD({
    gen_set_program_path(m_prog.c_str());
    for (unsigned type : {2u, 3u, 4u}) CHILD_CHECK_STREQ(gen_getinstalldir(type), tools);
    CHILD_CHECK_STREQ(gen_getinstallconfigdir(4), tools + "/config");
  });
}

// These directories beside bin switch the lookup from bin to src. Neither tvn_internal nor
// defaults is created below configuration, so the names are built without checking that they
// exist.
TEST_F(InstallTree, SourceTreeUsesTheSourceDirectories) {
  mkdir("inst/src/target");
  mkdir("inst/src/configuration");
  const std::string src = path("inst/src");
  RUN_IN_CHILD({
    gen_set_program_path(m_prog.c_str());
    CHILD_CHECK_STREQ(gen_getinstallconfigdir(2), src + "/configuration/tvn_internal");
    CHILD_CHECK_STREQ(gen_getinstallconfigdir4(), src + "/configuration/tvn_internal");
    CHILD_CHECK_STREQ(gen_getsitedefaultconfigdir(4), src + "/configuration/defaults");
    CHILD_CHECK_STREQ(gen_gettargetdir(), src + "/target");
  });
}

// Until a tools directory is set, type 2 falls back to the program directory, and asking early
// does not freeze that answer. The first successful set wins: a different directory then gets 0,
// while another spelling of the same one ("tools/.") still gets 1. Null is refused without using
// up the one chance. Type 4 stays in bin throughout.
TEST_F(InstallTree, RtosInstallLeavesToolsDirectoryOpenUntilSet) {
  write("inst/bin/.rtos_is_korrindal", "\n");
  const std::string tools = mkdir("tools"), other = mkdir("other");
  // By the time of the search type 2 names tools, which lacks this file, so a hit proves that the
  // search went on past it. The 0 in types ends the list.
  write("inst/bin/only4.cfg", "x");
  RUN_IN_CHILD({
    gen_set_program_path(m_prog.c_str());
    CHILD_CHECK(gen_is_rtos_install() == 1);
    CHILD_CHECK_STREQ(gen_getinstalldir(2), m_bin);
    CHILD_CHECK_STREQ(gen_getsitedefaultconfigdir(2), m_bin + "/defaults");
    CHILD_CHECK_STREQ(gen_gettargetdir(), m_bin + "/target");
    CHILD_CHECK(gen_set_rtos_installdir(nullptr) == 0);
    CHILD_CHECK(gen_set_rtos_installdir(tools.c_str()) == 1);
    CHILD_CHECK_STREQ(gen_getinstalldir(2), tools);
    CHILD_CHECK_STREQ(gen_getsitedefaultconfigdir(2), tools + "/defaults");
    CHILD_CHECK_STREQ(gen_gettargetdir(), tools + "/target");
    CHILD_CHECK(gen_set_rtos_installdir(other.c_str()) == 0);
    CHILD_CHECK(gen_set_rtos_installdir((tools + "/.").c_str()) == 1);
    CHILD_CHECK_STREQ(gen_getinstalldir(2), tools);
    CHILD_CHECK_STREQ(gen_getinstalldir(4), m_bin);
    // Found under type 4 only; type 7 is passed over after its warning.
    gen_message_hook = count_warnings;
    const int types[] = {2, 7, 4, 0};
    Owned found(gen_find_in_install_dirs(types, "only4.cfg", 4));
    CHILD_CHECK_STREQ(found.text, m_bin + "/only4.cfg");
    CHILD_CHECK(warnings == 1);
  });
}

// The once-only state belongs to the function, not to the type: 5, 5 and 1 through
// gen_getinstalldir give one warning together, then 0 and 9 through gen_getinstallconfigdir raise
// the total to 2, and the site function to 3.
TEST_F(InstallTree, UnsupportedTypesWarnOncePerOperation) {
  RUN_IN_CHILD({
    gen_set_program_path(m_prog.c_str());
    gen_message_hook = count_warnings;
    CHILD_CHECK(gen_getinstalldir(5) == nullptr);
    CHILD_CHECK(gen_getinstalldir(5) == nullptr);
    CHILD_CHECK(gen_getinstalldir(1) == nullptr);
    CHILD_CHECK(warnings == 1);
    CHILD_CHECK(gen_getinstallconfigdir(0) == nullptr);
    CHILD_CHECK(gen_getinstallconfigdir(9) == nullptr);
    CHILD_CHECK(warnings == 2);
    CHILD_CHECK(gen_getsitedefaultconfigdir(5) == nullptr);
    CHILD_CHECK(gen_getsitedefaultconfigdir(5) == nullptr);
    CHILD_CHECK(warnings == 3);
  });
  // Here the default hook writes to standard error. No program path is set either, yet the output
  // must end with the complaint about the type, not with the one about a null path. The pattern is
  // open at the front, so a program name may precede it.
  EXPECT_EXIT(
      {
        gen_getinstalldir(5);
        gen_getinstalldir(5);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "warning: gen_getinstalldir\\(\\): Unsupported install type\n$");
}

// Stands outside the fixture and sets no program path, so the child has none. Exit code 2 tells a
// non-null answer apart from a wrong message text.
TEST(InstallDirs, WithoutAProgramPathTheAnswerIsNullWithOneWarning) {
  EXPECT_EXIT(
      {
        if (gen_getinstalldir(2) || gen_getinstalldir(4)) std::_Exit(2);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "gen_getinstalldir\\(\\): for \\(null\\) returns NULL\n\tmost likely gen_init\\(\\) was not called with the "
      "correct argv\\[0\\] value\n$");
}

// A first argument of 0 only names the directory, while 1 also creates it. The environment
// variable beats gen_set_user_config_dir: a directory set while the variable exists is not used,
// but the same call made after unsetenv takes effect. Setting an empty string leaves the earlier
// directory in place.
TEST_F(InstallTree, UserConfigurationDirectoryFromTheEnvironment) {
  // Only the name is built, unlike othercfg below. The directory must be absent at first, or the
  // naming and creating calls could not be told apart.
  const std::string cfg = path("usercfg");
  const std::string other = mkdir("othercfg");
  // The umask is pinned so that the 0755 check does not depend on the caller's setting. The error
  // pointer starts as a non-null dummy, which shows that success actively resets it to null.
  RUN_IN_CHILD({
    ::umask(022);
    ::setenv("TVN_VAL_CFG_DIR", cfg.c_str(), 1);
    gen_set_program_path(m_prog.c_str());
    char* error = reinterpret_cast<char*>(1);
    CHILD_CHECK_STREQ(gen_getuserconfigdir(0, &error), cfg);
    CHILD_CHECK(error == nullptr);
    CHILD_CHECK(!fs::exists(cfg));
    CHILD_CHECK_STREQ(gen_getuserconfigdir(1, &error), cfg);
    CHILD_CHECK(error == nullptr);
    CHILD_CHECK(fs::is_directory(cfg));
    CHILD_CHECK((fs::status(cfg).permissions() & fs::perms::all) == static_cast<fs::perms>(0755));
    CHILD_CHECK_STREQ(gen_getuserconfigdir_versioned(1, &error), cfg + "/v5");
    CHILD_CHECK(fs::is_directory(cfg + "/v5"));
    // A directory set explicitly holds until the variable is taken again.
    gen_set_user_config_dir(other.c_str());
    CHILD_CHECK_STREQ(gen_getuserconfigdir(0, nullptr), cfg);
    ::unsetenv("TVN_VAL_CFG_DIR");
    gen_set_user_config_dir(other.c_str());
    CHILD_CHECK_STREQ(gen_getuserconfigdir(0, nullptr), other);
    CHILD_CHECK_STREQ(gen_getuserconfigdir_versioned(0, nullptr), other + "/v5");
    gen_set_user_config_dir("");
    CHILD_CHECK_STREQ(gen_getuserconfigdir(0, nullptr), other);
  });
}

// The parent directories are missing and are not created on the way, so creation fails. The name
// is returned all the same; the failure shows only in the error text, which the caller owns and
// releases with gen_hook_free.
TEST_F(InstallTree, UserConfigurationCreateFailureIsReportedToTheCaller) {
  const std::string cfg = path("missing/parent/cfg");
  const std::string home = path("home");
  RUN_IN_CHILD({
    ::setenv("TVN_VAL_CFG_DIR", cfg.c_str(), 1);
    char* error = nullptr;
    CHILD_CHECK_STREQ(gen_getuserconfigdir(1, &error), cfg);
    CHILD_CHECK_STREQ(error, "Couldn't create user config directory: " + cfg);
    gen_hook_free(error);
    CHILD_CHECK_STREQ(gen_getuserconfigdir_versioned(1, &error), cfg + "/v5");
    CHILD_CHECK(error != nullptr);
    gen_hook_free(error);
  });
  // A second child starts without the first one's remembered answers. With the two stronger
  // variables gone, XDG_CONFIG_HOME supplies the base and TVN is appended. The base is created
  // first because a missing parent counts as a failure, and after the reset the same answer must
  // be worked out afresh.
  RUN_IN_CHILD({
    ::unsetenv("TVN_VAL_CFG_DIR");
    ::unsetenv("APPDATA");
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    fs::create_directories(home);
    CHILD_CHECK_STREQ(gen_getuserconfigdir(1, nullptr), home + "/TVN");
    CHILD_CHECK(fs::is_directory(home + "/TVN"));
    gen_reset_config_dirs();
    CHILD_CHECK_STREQ(gen_getuserconfigdir(0, nullptr), home + "/TVN");
  });
}

// HOME names a directory that does not exist, so there is no base. That is not an error: the
// result is null and the error pointer is cleared. The check for "TVN" makes sure that no missing
// base turns into a directory created relative to the working directory.
TEST(UserConfig, WithoutAnyHomeThereIsNone) {
  RUN_IN_CHILD({
    for (const char* name : {"TVN_VAL_CFG_DIR", "APPDATA", "XDG_CONFIG_HOME", "USERPROFILE"}) ::unsetenv(name);
    ::setenv("HOME", "/nonexistent/home/dir", 1);
    char* error = reinterpret_cast<char*>(1);
    CHILD_CHECK(gen_getuserconfigdir(1, &error) == nullptr);
    CHILD_CHECK(error == nullptr);
    CHILD_CHECK(gen_getuserconfigdir_versioned(1, &error) == nullptr);
    CHILD_CHECK(error == nullptr);
    CHILD_CHECK(!fs::exists("TVN"));
    const int types[] = {2, 0};
    CHILD_CHECK(gen_find_config_file(types, 0, "x.cfg", 4) == nullptr);
  });
}

// A marker whose first line is empty names nothing and must behave as if it were absent.
TEST_F(InstallTree, EmptyRedirectLineLeavesTheProgramDirectory) {
  write("inst/bin/.redirect_host32", "\n");
  RUN_IN_CHILD({
    gen_set_program_path(m_prog.c_str());
    CHILD_CHECK_STREQ(gen_getinstalldir(4), m_bin);
    CHILD_CHECK_STREQ(gen_getinstallconfigdir(2), m_bin + "/config");
  });
}

TEST_F(InstallTree, ConfigurationSearchOrder) {
  const std::string user = mkdir("user");
  write("user/v5/a.cfg", "v");
  write("user/a.cfg", "u");
  write("user/b.cfg", "u");
  write("inst/bin/config/b.cfg", "i");
  write("inst/bin/config/c.cfg", "i");
  write("inst/bin/defaults/c.cfg", "s");
  write("inst/bin/defaults/d.cfg", "s");
  // Lies outside the standard places, so it is found only by absolute name or when its directory
  // is passed in.
  write("given/e.cfg", "g");
  mkdir("inst/bin/config/adir");
  const std::string given = path("given");
  // In gen_locate_config the fourth and fifth arguments are null-terminated directory lists, and
  // either may be null. Its third argument works like skip: with 1, c.cfg comes from defaults
  // instead of config. The given directory does not replace the standard places, as a.cfg, which
  // it lacks, is still found under user/v5.
  RUN_IN_CHILD({
    ::setenv("TVN_VAL_CFG_DIR", user.c_str(), 1);
    gen_set_program_path(m_prog.c_str());
    const int types[] = {2, 0};
    struct Case {
      const char* name;
      // When 1, only the site defaults are searched: b.cfg, present in user and config, is then
      // not found, and c.cfg comes from defaults.
      char skip;
      // Empty means that nothing is found; the loop turns a null result into "" to compare the
      // two.
      std::string found;
    };
    const Case cases[] = {
        {"a.cfg", 0, user + "/v5/a.cfg"},        {"b.cfg", 0, user + "/b.cfg"},
        {"b.cfg", 1, ""},                        {"c.cfg", 0, m_bin + "/config/c.cfg"},
        {"c.cfg", 1, m_bin + "/defaults/c.cfg"}, {"d.cfg", 0, m_bin + "/defaults/d.cfg"},
        {"none.cfg", 0, ""},
    };
    for (const Case& c : cases) {
      Owned found(gen_find_config_file(types, c.skip, c.name, 4));
      CHILD_CHECK_STREQ(found.text ? found.text : "", c.found);
    }
    CHILD_CHECK(gen_find_config_file(nullptr, 0, "a.cfg", 4) == nullptr);
    Owned in_given(gen_find_config_file_in(types, given.c_str(), 0, "e.cfg", 4));
    CHILD_CHECK_STREQ(in_given.text, given + "/e.cfg");
    Owned user_first(gen_find_config_file_in(types, given.c_str(), 0, "a.cfg", 4));
    CHILD_CHECK_STREQ(user_first.text, user + "/v5/a.cfg");
    // An absolute name is never joined; a directory is never accepted.
    Owned absolute(gen_find_config_file(types, 0, (given + "/e.cfg").c_str(), 4));
    CHILD_CHECK_STREQ(absolute.text, given + "/e.cfg");
    CHILD_CHECK(gen_find_config_file(types, 0, given.c_str(), 0) == nullptr);
    CHILD_CHECK(gen_find_in_install_dirs(types, given.c_str(), 0) == nullptr);
    CHILD_CHECK(gen_locate_config(given.c_str(), 0, 0, nullptr, nullptr, nullptr) == nullptr);
    // The locate search takes no directories; the others do.
    Owned as_dir(gen_find_config_file(types, 0, "adir", 0));
    CHILD_CHECK_STREQ(as_dir.text, m_bin + "/config/adir");
    const char* first[] = {given.c_str(), nullptr};
    char* error = reinterpret_cast<char*>(1);
    CHILD_CHECK(gen_locate_config("adir", 0, 0, first, nullptr, &error) == nullptr);
    CHILD_CHECK(error == nullptr);
    Owned located(gen_locate_config("e.cfg", 4, 0, first, nullptr, nullptr));
    CHILD_CHECK_STREQ(located.text, given + "/e.cfg");
    Owned located_install(gen_locate_config("c.cfg", 4, 0, nullptr, first, nullptr));
    CHILD_CHECK_STREQ(located_install.text, m_bin + "/config/c.cfg");
    Owned located_site(gen_locate_config("c.cfg", 4, 1, nullptr, nullptr, nullptr));
    CHILD_CHECK_STREQ(located_site.text, m_bin + "/defaults/c.cfg");
    CHILD_CHECK(gen_locate_config(nullptr, 4, 0, nullptr, nullptr, nullptr) == nullptr);
  });
}

using ConfigFile = ScratchTest;

TEST_F(ConfigFile, DefaultNameOverrideAndNameForms) {
  const std::string plain = mkdir("plain");
  const std::string with_default = mkdir("with_default");
  write("with_default/tvn.cfg", "x");
  write("with_default/override/board.cfg", "x");
  struct Case {
    std::string dir;
    // With allow at 0 the answer is tvn.cfg even where that file is missing, as in plain.
    char allow, use_override;
    std::string out;
  };
  const Case cases[] = {
      {plain, 0, 0, plain + "/tvn.cfg"},
      {plain, 1, 0, plain + "/board.cfg"},
      {plain, 1, 1, plain + "/board.cfg"},
      {with_default, 1, 0, with_default + "/tvn.cfg"},
      {with_default, 1, 1, with_default + "/override/board.cfg"},
  };
  for (const Case& c : cases) {
    Owned p(gen_config_file_path(c.dir.c_str(), "board.ini", c.allow, c.use_override));
    // The flags are chars holding 0 or 1, so they are converted to int to print as digits rather
    // than control characters.
    EXPECT_EQ(std::string(p.text), c.out) << c.dir << " " << int(c.allow) << int(c.use_override);
  }
}

// The marker file switches redirection on, and the variable then overrides its content unless the
// second argument is 1. Results are folded as text: "/opt/t/../tools" becomes "/opt/tools".
TEST_F(ConfigFile, ToolsRedirection) {
  const std::string d = mkdir("d");
  write("d/.redirect_tools", "../tools\n");
  // Has no marker at first, so the answer is null although the variable is set; the child adds an
  // empty marker later.
  const std::string none = mkdir("none");
  EXPECT_STREQ(gen_redirect_tools_env_name(), "TVN_REDIRECT_TOOLS_PATH");
  RUN_IN_CHILD({
    ::unsetenv("TVN_REDIRECT_TOOLS_PATH");
    Owned from_marker(gen_read_redirect_tools(d.c_str(), 0));
    CHILD_CHECK_STREQ(from_marker.text, path("tools"));
    ::setenv("TVN_REDIRECT_TOOLS_PATH", "/opt/t/../tools", 1);
    Owned from_env(gen_read_redirect_tools(d.c_str(), 0));
    CHILD_CHECK_STREQ(from_env.text, "/opt/tools");
    Owned ignored(gen_read_redirect_tools(d.c_str(), 1));
    CHILD_CHECK_STREQ(ignored.text, path("tools"));
    CHILD_CHECK(gen_read_redirect_tools(none.c_str(), 0) == nullptr);
    // An empty first line names nothing; the variable still does.
    std::FILE* empty = std::fopen((none + "/.redirect_tools").c_str(), "w");
    CHILD_CHECK(empty && std::fputs("\n", empty) >= 0 && std::fclose(empty) == 0);
    Owned empty_env(gen_read_redirect_tools(none.c_str(), 0));
    CHILD_CHECK_STREQ(empty_env.text, "/opt/tools");
    CHILD_CHECK(gen_read_redirect_tools(none.c_str(), 1) == nullptr);
  });
}

// With a third argument of 1 a program found in host64 is preferred. With 0 the plain path is
// returned although no such file exists there, so a non-null result does not prove that the
// program is present. The second argument replaces the install directory for a program that host64
// lacks.
TEST_F(InstallTree, ProgramsUnderTheInstallDirectory) {
  write("inst/bin/host64/tool64", "#!");
  RUN_IN_CHILD({
    gen_set_program_path(m_prog.c_str());
    Owned wide(gen_find_in_installdir("tool64", nullptr, 1));
    CHILD_CHECK_STREQ(wide.text, m_bin + "/host64/tool64");
    Owned narrow(gen_find_in_installdir("tool64", nullptr, 0));
    CHILD_CHECK_STREQ(narrow.text, m_bin + "/tool64");
    Owned missing(gen_find_in_installdir("other", "/opt/x", 1));
    CHILD_CHECK_STREQ(missing.text, "/opt/x/other");
    CHILD_CHECK(gen_path_usable(m_prog.c_str(), 1) == 1);
    CHILD_CHECK(gen_path_usable((m_bin + "/nothing").c_str(), 1) == 0);
    gen_indconfig_noop();
  });
}

// The first child must see no marker, so the file is written only after it has ended; its
// remembered 0 ends with it.
TEST_F(InstallTree, IdeSequenceMarkerIsAskedOnce) {
  RUN_IN_CHILD({
    gen_set_program_path(m_prog.c_str());
    CHILD_CHECK(gen_has_ide_sequence() == 0);
  });
  // Removing the marker after the first question must not change the answer within the same
  // process.
  const std::string marker = write("inst/bin/defaults/.ide_sequence", "");
  RUN_IN_CHILD({
    gen_set_program_path(m_prog.c_str());
    CHILD_CHECK(gen_has_ide_sequence() == 1);
    fs::remove(marker);
    CHILD_CHECK(gen_has_ide_sequence() == 1);
  });
}

}  // namespace
