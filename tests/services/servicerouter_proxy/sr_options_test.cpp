// The router client's command-line options: which entries the parser
// takes out and what each sets, values given as the last entry, repeated
// logging options, the words of "-sr_debug_format", the consistency
// warnings, and the two classifiers that recognise the options in place.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gen_filestat.h"
#include "gen_path.h"
#include "gen_progenv.h"
#include "gen_string.h"
#include "message_capture.h"
#include "scratch_dir.h"
#include "sr_router_peer.h"

namespace {

using Access = ServiceRouterProxyTestAccess;
using sr_test::Client;

// A vector of arguments that the parser may change in place; it keeps
// every text alive whatever the parser does with the pointers.
struct Args {
  // The pointers are taken only after the strings have reached their final place in texts, so
  // texts must not be resized later, and a copied Args would still point into the source's
  // strings. argv holds one entry more than argc, the closing null.
  explicit Args(std::vector<std::string> words) : texts(std::move(words)) {
    for (std::string& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    argc = static_cast<int>(texts.size());
  }
  // Uses argc as the parser left it, so entries that were taken out no longer show.
  std::vector<std::string> left() const {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[static_cast<size_t>(i)]);
    return out;
  }
  std::vector<std::string> texts;
  std::vector<char*> argv;
  int argc;
};

// Gives null a visible text, so that a missing value fails a comparison with a readable message.
std::string text(const char* t) { return t ? t : "(null)"; }

// Takes over a string allocated by the library: the text is copied before the original is freed.
std::string owned(char* t) {
  std::string out = text(t);
  gen_hook_free(t);
  return out;
}

// One command line and everything expected of it. messages is compared as a whole, so an empty
// list demands that the parser stays silent, and check may be null when the messages are all that
// matters.
struct OptionRow {
  const char* name;
  std::vector<std::string> in;  // after the program name
  std::vector<std::string> left;
  std::function<void(ServiceRouter_Proxy&)> check;
  std::vector<std::string> messages;
};

// Rows append the ignored option and a newline to this text, as in kMultiple + "-sr_log_all\n".
constexpr char kMultiple[] = "4:Not legal to specify multiple types of servicerouter logging. Ignoring ";

// Each row runs against a new client, so a row shows the effect of its own entries only. Where two
// options set the same field, the order inside the row is the point: "-sr_private" followed by
// "-sr_shared" ends as not private.
const std::vector<OptionRow>& optionRows() {
  static const std::vector<OptionRow> rows = {
      {"flags and a value among other entries",
       {"-sr_new", "-sr_zone", "z1", "last"},
       {"last"},
       [](ServiceRouter_Proxy& c) {
         EXPECT_TRUE(Access::isNew(c));
         // "-sr_zone" uses up the entry after it as its value, which is why "z1" is gone from the
         // remaining arguments and "last" is not.
         EXPECT_STREQ(c.getZone(), "z1");
       },
       {}},
      {"a value option as the last entry", {"-sr_zone"}, {"-sr_zone"},
       [](ServiceRouter_Proxy& c) { EXPECT_EQ(c.getZone(), nullptr); }, {}},
      {"the program name is never an option", {}, {}, [](ServiceRouter_Proxy& c) { EXPECT_FALSE(Access::isNew(c)); },
       {}},
      {"full messages as the last entry", {"-sr_log_full_message"}, {"-sr_log_full_message"},
       [](ServiceRouter_Proxy& c) { EXPECT_FALSE(Access::logFullMessages(c)); }, {}},
      {"full messages, then the entry after it examined", {"-sr_log_full_message", "-sr_new"}, {},
       [](ServiceRouter_Proxy& c) {
         // This option needs another entry behind it but does not consume it. "-sr_new" is
         // therefore still examined as an option of its own, while the row above, with nothing
         // following, leaves the option in place and the field unset.
         EXPECT_TRUE(Access::logFullMessages(c));
         EXPECT_TRUE(Access::isNew(c));
       },
       {}},
      {"ports in any base", {"-sr_connect_servicerouter_port", "0x10"}, {},
       [](ServiceRouter_Proxy& c) {
         // The prefix selects the base: 0x10 is read as hexadecimal, giving 16.
         EXPECT_EQ(Access::port(c), 16);
         EXPECT_TRUE(c.isLaunchedByRouter());
       },
       {}},
      {"the connect option, octal", {"x", "-connect_servicerouter", "010", "y"}, {"x", "y"},
       [](ServiceRouter_Proxy& c) {
         // A leading zero means octal, so 010 gives 8 and not 10. The entries "x" and "y" on
         // either side keep their order.
         EXPECT_EQ(Access::port(c), 8);
         EXPECT_TRUE(c.isLaunchedByRouter());
       },
       {}},
      {"the router host, a later value replacing an earlier",
       {"-sr_connect_servicerouter_host", "h1", "-sr_connect_servicerouter_host", "h2"},
       {},
       [](ServiceRouter_Proxy& c) {
         EXPECT_STREQ(Access::host(c), "h2");
         EXPECT_TRUE(c.isLaunchedByRouter());
         const char* host = nullptr;
         int32_t port = -1;
         // The third output may be null. The port starts at -1 and comes back as 0 because only a
         // host was given, which shows that the call wrote it.
         EXPECT_TRUE(c.getLocation(&host, &port, nullptr)) << "the host answers without asking the router";
         EXPECT_STREQ(host, "h2");
         EXPECT_EQ(port, 0);
       },
       {}},
      {"the start cookie, as an unsigned number", {"-sr_client_start_cookie", "0xfffffffe"}, {},
       [](ServiceRouter_Proxy& c) { EXPECT_EQ(Access::clientStartCookie(c), -2); }, {}},
      {"private, then shared", {"-sr_private", "-sr_shared"}, {},
       [](ServiceRouter_Proxy& c) { EXPECT_FALSE(Access::isPrivate(c)); }, {}},
      {"new, then reuse", {"-sr_new", "-sr_reuse", "-sr_private"}, {},
       [](ServiceRouter_Proxy& c) {
         // "-sr_reuse" undoes "-sr_new" but does not touch the private setting, which is separate.
         EXPECT_FALSE(Access::isNew(c));
         EXPECT_TRUE(Access::isPrivate(c));
       },
       {}},
      {"debugging a plugin makes the router private", {"-sr_debug", "p"}, {},
       [](ServiceRouter_Proxy& c) {
         EXPECT_STREQ(Access::debugPluginName(c), "p");
         EXPECT_FALSE(Access::stopDebugging(c));
         // Nothing in this row asks for a private router; the setting follows from "-sr_debug"
         // alone.
         EXPECT_TRUE(Access::isPrivate(c));
       },
       {}},
      {"stopping a debug", {"-sr_stop_debug", "q"}, {},
       [](ServiceRouter_Proxy& c) {
         // Starting and stopping a debug store the plugin name in the same field. stopDebugging
         // tells the two apart, and unlike "-sr_debug" this option leaves the router shared.
         EXPECT_STREQ(Access::debugPluginName(c), "q");
         EXPECT_TRUE(Access::stopDebugging(c));
         EXPECT_FALSE(Access::isPrivate(c));
       },
       {}},
      {"an unknown -sr_ entry stays", {"-sr_unknown", "v", "-sr_Zone", "z"}, {"-sr_unknown", "v", "-sr_Zone", "z"},
       [](ServiceRouter_Proxy& c) { EXPECT_EQ(c.getZone(), nullptr); }, {}},
      {"a debugger without a plugin", {"-sr_debugger", "gdb"}, {},
       [](ServiceRouter_Proxy& c) { EXPECT_STREQ(Access::debugger(c), "gdb"); },
       {"4:Must specify -sr_debug for -sr_debugger to have meaning."}},
      {"debugger options without a plugin", {"-sr_debugger_opts", "-q"}, {},
       [](ServiceRouter_Proxy& c) { EXPECT_STREQ(Access::debuggerOptions(c), "-q"); },
       {"4:Must specify -sr_debug for -sr_debugger_opts to have meaning."}},
      {"a start-up debugger alone", {"-sr_debug_debugger", "d"}, {},
       [](ServiceRouter_Proxy& c) { EXPECT_STREQ(Access::startupDebugger(c), "d"); },
       {"4:Must specify -sr_debug_startup with -sr_debug_debugger and -sr_debug_debugger_opts."}},
      {"start-up debugging with the debugger only", {"-sr_debug_startup", "-sr_debug_debugger", "d"}, {},
       [](ServiceRouter_Proxy& c) { EXPECT_TRUE(Access::debugStartup(c)); },
       {"4:Must specify both -sr_debug_debugger and -sr_debug_debugger_opts when -sr_debug_startup is passed."}},
      {"every inconsistency, in order",
       {"-sr_debugger", "g", "-sr_debugger_opts", "o", "-sr_debug_startup"},
       {},
       nullptr,
       {"4:Must specify -sr_debug for -sr_debugger to have meaning.",
        "4:Must specify -sr_debug for -sr_debugger_opts to have meaning.",
        "4:Must specify both -sr_debug_debugger and -sr_debug_debugger_opts when -sr_debug_startup is passed."}},
      {"consistent debugging settings",
       {"-sr_debug", "p", "-sr_debugger", "g", "-sr_debugger_opts", "o", "-sr_debug_startup", "-sr_debug_debugger", "d",
        "-sr_debug_debugger_opts", "o2"},
       {},
       [](ServiceRouter_Proxy& c) { EXPECT_STREQ(Access::startupDebuggerOptions(c), "o2"); },
       {}},
      {"router directories made absolute",
       {"-sr_dir", "rel/d", "-sr_log_router", "logs", "-sr_log_router_internal", "/abs/internal"},
       {},
       [](ServiceRouter_Proxy& c) {
         // The expected paths depend on the working directory, so they are computed with the
         // library's own path functions instead of being written out. An already absolute path
         // goes through the same function.
         EXPECT_EQ(text(c.getRouterDir()), owned(gen_os_fullpath("rel/d")));
         EXPECT_EQ(text(Access::routerLogDir(c)), owned(gen_path_join_rel(gen_getcwd(), "logs")));
         EXPECT_EQ(text(Access::routerInternalLog(c)), owned(gen_os_fullpath("/abs/internal")));
         // The row sets three directory options together, so this shows that they make the router
         // private but not which one does.
         EXPECT_TRUE(Access::isPrivate(c));
       },
       {}},
      {"the standard-error log, then another kind of logging",
       {"-sr_log", "-", "-sr_log_all", "/d"},
       {},
       [](ServiceRouter_Proxy& c) {
         // A "-" in place of a file name selects the standard-error log.
         EXPECT_NE(dynamic_cast<TimestampedSTPStdErrLog*>(c.getLog()), nullptr);
         EXPECT_TRUE(Access::isPrivate(c)) << "set although the option was ignored";
         // The refused option still had its value removed from the arguments and made the router
         // private; only the directory was not stored.
         EXPECT_EQ(Access::routerLogDir(c), nullptr);
       },
       {std::string(kMultiple) + "-sr_log_all\n"}},
      {"router logging, then the client's log",
       {"-sr_log_router", "/a", "-sr_log", "-", "-sr_log_router", "/b"},
       {},
       [](ServiceRouter_Proxy& c) {
         // The first logging option wins. After "-sr_log_router" the client's log is refused, and
         // so is a second "-sr_log_router", so "/a" stays. This is the opposite of the router
         // host, where the later value replaces the earlier.
         EXPECT_EQ(c.getLog(), nullptr);
         EXPECT_STREQ(Access::routerLogDir(c), "/a");
       },
       {std::string(kMultiple) + "-sr_log\n", std::string(kMultiple) + "-sr_log_router\n"}},
      {"a log file that cannot be opened still chooses the logging",
       {"-sr_log", "/nonexistent/dir/client.log", "-sr_log_all", "/d"},
       {},
       [](ServiceRouter_Proxy& c) {
         // The failed open leaves neither a log nor a file, yet "-sr_log_all" is still refused as
         // a second kind: the choice counts from the option, not from a successful open.
         EXPECT_EQ(c.getLog(), nullptr);
         EXPECT_EQ(Access::logFile(c), nullptr);
       },
       {std::string(kMultiple) + "-sr_log_all\n"}},
  };
  return rows;
}

TEST(SROptions, TheParserTakesItsOptionsOutAndSetsTheirFields) {
  for (const OptionRow& row : optionRows()) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> words = {"prog"};
    words.insert(words.end(), row.in.begin(), row.in.end());
    // This row is found by its name, because its arguments are empty and the option has to stand
    // in the program name's place. Renaming the row without this line would leave it passing
    // without testing anything.
    if (std::string(row.name) == "the program name is never an option") words[0] = "-sr_new";
    Args args(words);
    Client client;
    // The capture begins after the client exists, so it holds what the parser says and nothing
    // from the construction.
    MessageCapture capture;
    client->parseCommandLine(&args.argc, args.argv.data());
    std::vector<std::string> left = {words[0]};
    left.insert(left.end(), row.left.begin(), row.left.end());
    EXPECT_EQ(args.left(), left);
    // Removing entries has to move the closing null as well. The first row shrinks from five
    // entries to two, so the null must then be at index 2.
    EXPECT_EQ(args.argv[static_cast<size_t>(args.argc)], nullptr) << "the vector stays null-terminated";
    EXPECT_EQ(capture.lines, row.messages);
    if (row.check) row.check(*client);
  }
}

TEST(SROptions, ALogFileReceivesTheClientsLines) {
  ScratchDir dir("srlog");
  const std::string file = dir.path("client.log");
  Args args({"prog", "-sr_log", file});
  Client client;
  // Here the options go in through startup, not through a direct parse, so the log must be ready
  // in time for the creation line looked for below.
  ASSERT_TRUE(client->startup(false, &args.argc, args.argv.data(), "id", false, nullptr, false, false));
  ASSERT_NE(dynamic_cast<TimestampedSTPFileLog*>(client->getLog()), nullptr);
  // Lines written through a FILE may still sit in its buffer, so it is flushed before the file is
  // read from disk.
  std::fflush(Access::logFile(*client));
  const std::string written = dir.read("client.log");
  EXPECT_NE(written.find("Created global ServiceRouter_Proxy.\n"), std::string::npos) << written;
  // Releasing the client by hand ends it inside the case. Left to the end of the scope, its last
  // line would be written too late to be read here.
  client.forget()->release();
  EXPECT_NE(dir.read("client.log").find("Destroying ServiceRouter_Proxy.\n"), std::string::npos);
}

// A second parse that names another log file: the first file is closed
// only once nothing writes to it, and an unopenable one changes nothing.
TEST(SROptions, ALaterLogFileReplacesTheEarlierOneSafely) {
  ScratchDir dir("srlog");
  Client client;
  Args first({"prog", "-sr_log", dir.path("one.log")});
  client->parseCommandLine(&first.argc, first.argv.data());
  // The pointer is kept to show that the failed parse below leaves this very log object in use.
  STPLog* log = client->getLog();
  ASSERT_NE(log, nullptr);
  // The directory "missing" was not created, so this file cannot be opened.
  Args unopenable({"prog", "-sr_log", dir.path("missing/two.log")});
  client->parseCommandLine(&unopenable.argc, unopenable.argv.data());
  EXPECT_EQ(client->getLog(), log);
  // An append goes between logStart and logEnd, which both name the client as the writer. This
  // proves that the first log is not merely still set but still usable.
  client->getLog()->logStart(client.get());
  client->getLog()->append("still written\n");
  client->getLog()->logEnd(client.get());
  Args second({"prog", "-sr_log", dir.path("three.log")});
  client->parseCommandLine(&second.argc, second.argv.data());
  ASSERT_NE(client->getLog(), nullptr);
  // The closing line goes to whichever log is current at the end, so it is expected in three.log
  // and not in one.log.
  client.forget()->release();
  EXPECT_NE(dir.read("one.log").find("still written\n"), std::string::npos);
  EXPECT_NE(dir.read("three.log").find("Destroying ServiceRouter_Proxy.\n"), std::string::npos);
}

TEST(SROptions, TheParserIgnoresMissingArguments) {
  Client client;
  int argc = 1;
  // Either pointer may be null. With only argv missing, the count must come back as it was.
  client->parseCommandLine(nullptr, nullptr);
  client->parseCommandLine(&argc, nullptr);
  EXPECT_EQ(argc, 1);
}

struct FormatRow {
  const char* value;
  std::vector<std::string> words;
};

// Every separator ends a word, so n separators give n + 1 words and empty ones are kept: "a  b"
// has two blanks and gives "a", an empty word and "b". Blank, tab, newline, form feed and carriage
// return separate; the vertical tab does not.
TEST(SROptions, TheDebugFormatIsSplitAtEverySeparator) {
  const std::vector<FormatRow> rows = {
      {"a b", {"a", "b"}},
      {"a  b", {"a", "", "b"}},
      {"", {""}},
      {" a", {"", "a"}},
      {"a ", {"a", ""}},
      {"a\tb\nc\fd\re", {"a", "b", "c", "d", "e"}},
      {"a\vb", {"a\vb"}},
  };
  for (const FormatRow& row : rows) {
    SCOPED_TRACE(row.value);
    // The option is given twice to show that the list is rebuilt: if words were appended, "a b"
    // would end with four words instead of two.
    Args args({"prog", "-sr_debug_format", row.value, "-sr_debug_format", row.value});
    Client client;
    client->parseCommandLine(&args.argc, args.argv.data());
    EXPECT_EQ(Access::debugFormat(*client), row.words) << "a second value replaces the first";
  }
}

// entries is the number of arguments the option occupies, itself included: 2 for an option with a
// value, 1 for a flag.
struct ClassifyRow {
  std::vector<std::string> argv;
  int index;
  bool recognised;
  int entries;  // -1: left untouched
};

TEST(SROptions, TheClassifiersRecogniseTheOptionsInPlace) {
  // The rows follow the parser's rules: a value option needs its value, "-sr_log_full_message"
  // needs a following entry but counts as 1, and case matters. An index equal to argc is out of
  // range. Unlike the parser, the classifier does accept an option at index 0.
  const std::vector<ClassifyRow> rows = {
      {{"p", "-sr_zone"}, 1, false, -1},
      {{"p", "-sr_zone", "z"}, 1, true, 2},
      {{"p", "-sr_new"}, 1, true, 1},
      {{"p", "-sr_debug_startup"}, 1, true, 1},
      {{"p", "-sr_log_full_message"}, 1, false, -1},
      {{"p", "-sr_log_full_message", "x"}, 1, true, 1},
      {{"p", "-connect_servicerouter", "5"}, 1, true, 2},
      {{"p", "-sr_debug_format", "a b"}, 1, true, 2},
      {{"p", "-SR_NEW"}, 1, false, -1},
      {{"p", "-sr_new"}, 2, false, -1},
      {{"-sr_new"}, 0, true, 1},
  };
  for (const ClassifyRow& row : rows) {
    Args args(row.argv);
    // -1 is no possible count, so finding it afterwards proves that the output was not written.
    int entries = -1;
    EXPECT_EQ(isServiceRouterOption(args.argc, args.argv.data(), row.index, &entries), row.recognised)
        << row.argv.back() << " at " << row.index;
    EXPECT_EQ(entries, row.entries) << row.argv.back();
  }
  Args some({"p", "-sr_new"});
  int entries = -1;
  // A count of 0 makes even index 0 out of range, although the vector does hold entries.
  EXPECT_FALSE(isServiceRouterOption(0, some.argv.data(), 0, &entries));
  EXPECT_FALSE(isServiceRouterOption(2, nullptr, 1, &entries));
  EXPECT_EQ(entries, -1);

  // A connect option counts at any position, index 0 included, but only with its value behind it.
  // Other router options, such as "-sr_zone", do not count.
  const std::vector<std::pair<std::vector<std::string>, bool>> connect = {
      {{"p", "-connect_servicerouter"}, false},
      {{"-connect_servicerouter", "1"}, true},
      {{"p", "x", "-sr_connect_servicerouter_host", "h", "y"}, true},
      {{"p", "-sr_connect_servicerouter_port", "2"}, true},
      {{"p", "-sr_zone", "z"}, false},
  };
  for (const auto& [words, expected] : connect) {
    Args args(words);
    // words[1] exists because every row has at least two entries; keep that when adding one.
    EXPECT_EQ(hasServiceRouterConnectOption(args.argc, args.argv.data()), expected) << words[1];
  }
  EXPECT_FALSE(hasServiceRouterConnectOption(2, nullptr));
}

}  // namespace
