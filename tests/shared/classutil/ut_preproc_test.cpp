/*
 * Drives a line-oriented preprocessor for percent directives through scripted input and compares
 * what comes out with what it reported. A small harness hands directive lines to the preprocessor
 * and keeps other lines while nothing is being skipped, so a test sees the surviving text as a
 * list. Messages are collected by a recorder object, and its place relative to the preprocessor's
 * lifetime matters, because frames left open are reported only when the preprocessor is deleted.
 * Macro names resolve through local definitions, a shared global table and optional hooks, and the
 * later tests work through that order, the built-in functions and the expansion of include names.
 */
#include "ut_preproc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config_messages.h"
#include "gen_progenv.h"
#include "gen_string.h"
#include "indgen.h"

namespace {

// Reaches the hook functions as their untyped user pointer. The values answer macro queries, and
// the commands list records each evaluation request in order, so a test can see which text
// arrived.
struct HookState {
  std::map<std::string, std::string> values;
  std::vector<std::string> commands;
};

// Presence alone decides, so a name stored with an empty value still counts as defined.
bool hookIsDefined(void* user, const char* name) { return static_cast<HookState*>(user)->values.count(name) != 0; }

// The returned pointer refers to the string inside the map, so it holds only until that entry is
// changed or removed. An unknown name gives null, which differs from the empty text of a defined
// but empty one.
const char* hookGetValue(void* user, const char* name) {
  auto& values = static_cast<HookState*>(user)->values;
  auto it = values.find(name);
  return it == values.end() ? nullptr : it->second.c_str();
}

// Logs the command before deciding, so failed evaluations are recorded too. Only "answer" yields a
// result, the number 42 written in hexadecimal, and it is a fresh copy rather than a pointer to
// the literal.
char* hookEvalCommand(void* user, const char* command) {
  static_cast<HookState*>(user)->commands.push_back(command);
  return strcmp(command, "answer") == 0 ? gen_strdup("0x2a") : nullptr;
}

// Feeds lines the way the source reader does: directive lines to the
// preprocessor, other lines kept unless skipped.
struct Feeder {
  // The preprocessor is given the addresses of this table and of the hooks. Both are members, so
  // they outlive it: the destructor body deletes the preprocessor before any member is destroyed.
  DefinitionTable global;
  HookState state;
  FileAccessHooks hooks;
  simple_preprocessor* pp;

  explicit Feeder(bool withHooks = false) {
    // The hooks are filled in either way, but they reach the preprocessor only when asked for;
    // otherwise it gets null and works from its definitions alone.
    hooks.set(&state, nullptr, hookIsDefined, hookGetValue, hookEvalCommand, nullptr, nullptr, nullptr);
    pp = simple_preprocessor::create('%', &global, withHooks ? &hooks : nullptr);
  }
  // Deletion is also the moment when an unclosed conditional is reported, so a test that wants
  // this message needs a recorder that is still alive here.
  ~Feeder() { delete pp; }

  // Returns the ordinary lines that survive. The skipping state is asked anew for each line, since
  // the directive before it may have changed it, and that state carries over to the next call on
  // the same object.
  std::vector<std::string> run(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
      // Blanks before the percent sign are allowed and are cut off before the directive is passed
      // on. A percent sign later in the line, as in "x %if 0", leaves it an ordinary line.
      if (line.c_str()[strspn(line.c_str(), " \t")] == '%') {
        pp->processDirective(line.c_str() + strspn(line.c_str(), " \t"));
      } else if (!pp->isSkipping()) {
        kept.push_back(line);
      }
    }
    return kept;
  }
  // Wraps the expression in a conditional and reports whether its branch is taken, so the result
  // is 0 or 1 and never the number itself. The state is read before the closing directive, which
  // removes the frame again and lets calls follow each other.
  uint64_t value(const char* expression) {
    std::string line = std::string("%if ") + expression;
    pp->processDirective(line.c_str());
    bool taken = !pp->isSkipping();
    pp->processDirective("%endif");
    return taken;
  }
  // Passing false keeps a miss from being reported as an error, and the marker text tells an
  // undefined name from one defined as empty.
  std::string lookup(const char* name) {
    const char* v = pp->lookup(name, false);
    return v != nullptr ? v : "<undefined>";
  }
};

using Lines = std::vector<std::string>;

TEST(SimplePreprocessor, Conditionals) {
  // In the first row "a" is skipped, "%elif 1" takes "b", the else branch is skipped because a
  // branch was already taken, and "d" follows the end. The undefined names show when a condition
  // is evaluated: not after a taken branch and not inside a skipped block, but it is when an elif
  // still has to decide.
  struct Case {
    Lines input;
    Lines kept;
    Lines messages;
  } cases[] = {
      {{"%if 0", "a", "%elif 1", "b", "%else", "c", "%endif", "d"}, {"b", "d"}, {}},
      {{"%if 1", "a", "%elif undefined_name", "b", "%endif"}, {"a"}, {}},
      {{"%if 0", "a", "%elif undefined_name", "b", "%endif"}, {}, {"error: macro not defined(undefined_name) ..."}},
      {{"%if 0", "%if undefined_name", "x", "%elif other", "y", "%else", "z", "%endif", "%endif", "w"}, {"w"}, {}},
      {{"%if 1", "a", "%else", "b", "%else", "c", "%endif"}, {"a"}, {"error: unexpected directive: else"}},
      {{"%ifdef X", "a", "%endif", "%define X", "%ifdef X", "b", "%endif"}, {"b"}, {}},
      {{"%ifdef X junk", "a", "%endif"}, {}, {"error: Unexpected token(s): junk\n"}},
      {{"%elif 1", "%else", "%endif", "a"}, {"a"},
       {"error: unexpected directive: elif", "error: unexpected directive: else",
        "error: unexpected directive: endif"}},
      {{"%elsif 0", "%elseif 0"}, {}, {"error: unexpected directive: elif", "error: unexpected directive: elif"}},
      {{"%if 1", "%if 0", "a", "%else", "b", "%endif", "%else", "c", "%endif"}, {"b"}, {}},
      {{"%  if 1", "a", "%endif"}, {"a"}, {}},
      {{"%iff 1", "a", "%", "x %if 0"}, {"a", "x %if 0"},
       {"error: illegal directive: \"%iff 1\"", "error: illegal directive: \"%\""}},
  };
  for (const Case& c : cases) {
    // A new preprocessor for each row keeps definitions such as X from reaching the next one.
    Feeder feeder;
    MessageRecorder recorder;
    EXPECT_EQ(feeder.run(c.input), c.kept) << c.input[0];
    EXPECT_EQ(recorder.take(), c.messages) << c.input[0];
  }
}

TEST(SimplePreprocessor, IllegalDirectiveNeedsTheDirectiveCharacter) {
  Feeder feeder;
  MessageRecorder recorder;
  // The result tells whether the directive was accepted. A line starting with another character is
  // refused even though the word after it is a known directive.
  EXPECT_FALSE(feeder.pp->processDirective("#if 1"));
  EXPECT_FALSE(feeder.pp->processDirective("%bogus"));
  EXPECT_TRUE(feeder.pp->processDirective("%if 1"));
  EXPECT_TRUE(feeder.pp->processDirective("%endif"));
  EXPECT_EQ(recorder.take(), (Lines{"error: illegal directive: \"#if 1\"", "error: illegal directive: \"%bogus\""}));
}

TEST(SimplePreprocessor, UnclosedFrameIsReportedAtDestruction) {
  // The recorder is created outside the block, so it is still there when the feeder's destructor
  // reports.
  MessageRecorder recorder;
  {
    Feeder feeder;
    // Two frames stay open but only the inner one is named, and its line is quoted with its blanks
    // as written.
    feeder.run({"%if 1", "%ifdef  NAME  "});
  }
  EXPECT_EQ(recorder.take(), (Lines{"error: unclosed if or ifdef, opened on line:\n\t\"%ifdef  NAME  \"."}));
}

TEST(SimplePreprocessor, ManyUnclosedFramesAreDestroyedWithoutRecursion) {
  MessageRecorder recorder;
  {
    Feeder feeder;
    // A million nested frames would exhaust the stack if each one were destroyed by a nested call.
    // The last frame differs from the others, so the single message shows which one is named.
    for (int i = 0; i < 1000000; ++i) feeder.pp->processDirective("%if 1");
    feeder.pp->processDirective("%if 0");
    EXPECT_TRUE(feeder.pp->isSkipping());
  }
  EXPECT_EQ(recorder.take(), (Lines{"error: unclosed if or ifdef, opened on line:\n\t\"%if 0\"."}));
}

TEST(SimplePreprocessor, Definitions) {
  Feeder feeder;
  feeder.global.set("G", "global", 0);
  MessageRecorder recorder;
  // G shows the layering: the first undef leaves the global value in place, the local definition
  // covers it, and the second undef uncovers it again. "%undef Q extra" removes Q although it also
  // reports the surplus word.
  feeder.run({"%define X 5 # five", "%define Q \"a # b\"", "%define E", "%define  S   two  words  ",
              "%eval N 2*3+1", "%eval M -1", "%undef G", "%define G local", "%undef G", "%undef Q extra",
              "%if 0", "%define SKIPPED 1", "%eval SKIPPED2 1", "%error hidden", "%endif", "%define 5 x"});
  EXPECT_EQ(feeder.lookup("X"), "5");
  EXPECT_EQ(feeder.lookup("Q"), "<undefined>");
  EXPECT_EQ(feeder.lookup("E"), "");
  EXPECT_EQ(feeder.lookup("S"), "two  words");
  // Evaluated results are stored as hexadecimal text of an unsigned 64-bit number: 2*3+1 becomes
  // 0x7, and -1 becomes sixteen f digits.
  EXPECT_EQ(feeder.lookup("N"), "0x7");
  EXPECT_EQ(feeder.lookup("M"), "0xffffffffffffffff");
  EXPECT_EQ(feeder.lookup("G"), "global");
  EXPECT_EQ(feeder.lookup("SKIPPED"), "<undefined>");
  EXPECT_EQ(feeder.lookup("SKIPPED2"), "<undefined>");
  EXPECT_EQ(recorder.take(),
            (Lines{"error: Unexpected token(s): extra\n", "error: illegal directive: \"%define 5 x\""}));
  // Q is gone from the first feeder, so a second one shows that a comment sign inside quotes
  // belongs to the value, unlike the one after X.
  Feeder quoted;
  quoted.run({"%define Q \"a # b\""});
  EXPECT_EQ(quoted.lookup("Q"), "\"a # b\"");
}

TEST(SimplePreprocessor, MessagesKeepTheirBlanks) {
  Feeder feeder;
  MessageRecorder recorder;
  feeder.run({"%info  hello", "%echo x  ", "%warning careful", "%error bad", "after"});
  // Whatever follows the directive word is kept with its leading blanks, so two blanks before
  // "hello" become three after the colon. Trailing blanks are dropped, and echo is reported as
  // info.
  EXPECT_EQ(recorder.take(), (Lines{"info:   hello", "info:  x", "warning:  careful", "error:  bad"}));
}

TEST(SimplePreprocessor, LookupOrderAndRequiredReport) {
  Feeder feeder(true);
  feeder.global.set("A", "global", 0);
  feeder.state.values = {{"A", "hook"}, {"B", "hookB"}};
  // A now exists in three places. The local value wins, removing it uncovers the global one, and
  // the hook is consulted only for B, which neither table has.
  feeder.pp->define("A", "local");
  EXPECT_STREQ(feeder.pp->lookup("A", true), "local");
  feeder.pp->undefine("A");
  EXPECT_STREQ(feeder.pp->lookup(UTString("A"), true), "global");
  EXPECT_STREQ(feeder.pp->lookup("B", true), "hookB");
  MessageRecorder recorder;
  EXPECT_EQ(feeder.pp->lookup("C", true), nullptr);
  EXPECT_EQ(feeder.pp->lookup(static_cast<const char*>(nullptr), true), nullptr);
  EXPECT_EQ(feeder.pp->lookup("C", false), nullptr);
  // Three lookups failed but only the two marked as required were reported; a null name is treated
  // as an empty one.
  EXPECT_EQ(recorder.take(), (Lines{"error: macro not defined(C) ...", "error: macro not defined() ..."}));
}

TEST(SimplePreprocessor, BuiltInFunctions) {
  // The values are 0 or 1 because they pass through a conditional. Rows worth noting are "streq"
  // with several candidates, where one match is enough, and "0 && streq(NOPE, a)", where the right
  // side is not evaluated and so reports nothing. Without hooks, env and eval_cmd yield 0.
  struct Case {
    const char* expression;
    uint64_t value;
    Lines messages;
  } cases[] = {
      {"defined(X)", 1, {}},
      {"defined(NOPE)", 0, {}},
      {"defined()", 0, {"error: too many arguments defined"}},
      {"defined(X, Y)", 0, {"error: too many arguments defined"}},
      {"definedtoval(X, 0x5)", 1, {}},
      {"defined_to_val(X, 6)", 0, {}},
      {"definedtoval(NOPE, 0)", 0, {}},
      {"istrue(X) && is_true(ZERO) == 0 && istrue(NOPE) == 0", 1, {}},
      {"notempty(X) && !notempty(EMPTY) && !notempty(NOPE)", 1, {}},
      {"streq(S, \"abc\")", 1, {}},
      {"streq(S, abc)", 1, {}},
      {"streq(S, \"x\", X, abc)", 1, {}},
      {"streq(S, ab)", 0, {}},
      {"streq(S)", 0, {"error: too few arguments streq"}},
      {"streq(NOPE, a)", 0, {"error: macro not defined(NOPE) ..."}},
      {"0 && streq(NOPE, a)", 0, {}},
      {"strpref(S, ab) && strprefix(S, \"abc\") && !strpref(S, abcd)", 1, {}},
      {"strpref(S)", 0, {"error: too few arguments strpref"}},
      {"nosuch(1)", 0, {"error: unknown function: nosuch"}},
      {"env(HOME)", 0, {}},
      {"eval_cmd(answer)", 0, {}},
  };
  for (const Case& c : cases) {
    Feeder feeder;
    feeder.run({"%define X 5", "%define ZERO 0", "%define EMPTY", "%define S abc"});
    MessageRecorder recorder;
    EXPECT_EQ(feeder.value(c.expression), c.value) << c.expression;
    EXPECT_EQ(recorder.take(), c.messages) << c.expression;
  }
}

TEST(SimplePreprocessor, StreqComparesAgainstMacroValuesOfLaterArguments) {
  Feeder feeder;
  feeder.run({"%define X abc", "%define abc abc"});
  EXPECT_EQ(feeder.value("streq(X, \"abc\")"), 1u);
  // A quoted argument is still looked up as a macro name. Once abc stands for xyz, the comparison
  // is between "abc" and "xyz" and fails, though the argument's own text matches X.
  feeder.run({"%define abc xyz"});
  EXPECT_EQ(feeder.value("streq(X, \"abc\")"), 0u);
}

TEST(SimplePreprocessor, HookFunctions) {
  Feeder feeder(true);
  feeder.state.values = {{"NUM", "0x10"}, {"EMPTY", ""}, {"WORD", "abc"}};
  EXPECT_EQ(feeder.value("env(NUM) == 16"), 1u);
  // An empty value, a missing name and a word that is no number all count as 0.
  EXPECT_EQ(feeder.value("env(EMPTY) || env(NOPE) || env(WORD)"), 0u);
  EXPECT_EQ(feeder.value("eval_cmd(answer) == 42"), 1u);
  EXPECT_EQ(feeder.value("eval_cmd(\"nothing here\")"), 0u);
  // Each command arrives once and without its quotes.
  EXPECT_EQ(feeder.state.commands, (Lines{"answer", "nothing here"}));
  EXPECT_EQ(feeder.value("defined(WORD) && istrue(NUM)"), 1u);
}

TEST(SimplePreprocessor, IncludeNames) {
  struct Case {
    const char* line;
    const char* name;  // null: illegal
    bool many;
  } cases[] = {
      {"%include \"a\"", "a", false},
      {"%include <sub/b.odb>", "sub/b.odb", false},
      {"%include_many \"d/*.odb\" trailing", "d/*.odb", true},
      {"%include \"\"", nullptr, false},
      {"%include <>", nullptr, false},
      {"%include a", nullptr, false},
      {"%include \"open", nullptr, false},
      {"%include \"${__QUENT_DIR__}/x.odb\"", "QUENT_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS/x.odb", false},
      {"%include \"${__QUENT_DEFAULTS_DIR__}/a${_QUENT_DIR}b_QUENT_DIRc\"",
       "MACRO_QUENT_DEFAULTS_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS/aQUENT_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THISb"
       "QUENT_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THISc",
       false},
      {"%include \"${__DIR__}/y\"", "/here/y", false},
      {"%include \"${__TOOLS_DIR__}/t ${__TOOLS_DEFAULTS_DIR__} ${__TARGET_DIR__}\"", "/tl/t /tdef /tgt", false},
      {"%include \"${SUB}/z ${UNDEF}\"", "/here/inner/z ${UNDEF}", false},
      {"%include \"${SELF}|${LOOP_A}\"", "${SELF}|${LOOP_A}", false},
  };
  for (const Case& c : cases) {
    Feeder feeder;
    // The macro has a usable value here, yet the expected names contain a fixed warning text
    // instead, so the replacement takes precedence over the definition.
    feeder.global.set("__QUENT_DIR__", "/quent", 0);
    feeder.global.set("__TOOLS_DIR__", "/tl", 0);
    feeder.global.set("__TOOLS_DEFAULTS_DIR__", "/tdef", 0);
    feeder.global.set("__TARGET_DIR__", "/tgt", 0);
    feeder.pp->define("__DIR__", "/here");
    // A value that itself holds a macro is expanded in turn, so SUB ends up as "/here/inner".
    feeder.pp->define("SUB", "${__DIR__}/inner");
    feeder.pp->define("SELF", "${SELF}");
    // These two refer to each other, so the cycle is found when LOOP_A comes up again inside its
    // own expansion. The whole include name then stays as written.
    feeder.pp->define("LOOP_A", "x${LOOP_B}");
    feeder.pp->define("LOOP_B", "${LOOP_A}");
    MessageRecorder recorder;
    bool ok = feeder.pp->processDirective(c.line);
    Lines messages = recorder.take();
    if (c.name == nullptr) {
      EXPECT_FALSE(ok) << c.line;
      EXPECT_FALSE(feeder.pp->includePending()) << c.line;
      EXPECT_EQ(messages, Lines{std::string("error: illegal directive: \"") + c.line + "\""});
      continue;
    }
    EXPECT_TRUE(ok) << c.line;
    EXPECT_TRUE(feeder.pp->includePending()) << c.line;
    EXPECT_EQ(feeder.pp->isIncludeMany(), c.many) << c.line;
    EXPECT_STREQ(feeder.pp->includeName(), c.name) << c.line;
    if (strstr(c.line, "SELF") != nullptr) {
      EXPECT_EQ(messages, (Lines{"error: macro recursion detected for: \"SELF\"",
                                 "error: macro recursion detected for: \"LOOP_A\""}));
    } else {
      EXPECT_EQ(messages, Lines{}) << c.line;
    }
    // A pending include lasts only until the next directive, so a caller has to fetch the name
    // before going on.
    feeder.pp->processDirective("%define A 1");
    EXPECT_FALSE(feeder.pp->includePending());
  }
}

TEST(SimplePreprocessor, IncludeNameExpansionIsBoundedInDepthAndLength) {
  Feeder feeder;
  feeder.pp->define("M0", "end");
  // Each macro refers to the one before, so M99 passes through 100 names and succeeds. M100 needs
  // one more and stops at M0; M150 stops at M50, again the 101st name.
  for (int i = 1; i <= 150; ++i)
    feeder.pp->define(("M" + std::to_string(i)).c_str(), ("${M" + std::to_string(i - 1) + "}").c_str());
  feeder.pp->define("L0", "0123456789");
  // Every step doubles the text: L12 holds 10 * 4096 = 40960 characters, which still fits, while
  // L40 would need about ten million million.
  for (int i = 1; i <= 40; ++i) {
    std::string inner = "${L" + std::to_string(i - 1) + "}";
    feeder.pp->define(("L" + std::to_string(i)).c_str(), (inner + inner).c_str());
  }
  struct Case {
    const char* line;
    const char* name;
    Lines messages;
  } cases[] = {
      {"%include \"${M99}\"", "end", {}},
      {"%include \"${M100}\"", "${M100}", {"error: macro nesting too deep for: \"M0\""}},
      {"%include \"${M150}\"", "${M150}", {"error: macro nesting too deep for: \"M50\""}},
      {"%include \"${L12}\"", nullptr, {}},
      {"%include \"${L40}\"", "${L40}", {"error: macro expansion too long for: \"L12\""}},
  };
  for (const Case& c : cases) {
    MessageRecorder recorder;
    // The directive is accepted even when its expansion is given up; the name then keeps its
    // unexpanded text.
    EXPECT_TRUE(feeder.pp->processDirective(c.line)) << c.line;
    if (c.name != nullptr) {
      EXPECT_STREQ(feeder.pp->includeName(), c.name) << c.line;
    } else {
      EXPECT_EQ(strlen(feeder.pp->includeName()), 40960u) << c.line;
    }
    EXPECT_EQ(recorder.take(), c.messages) << c.line;
  }
}

TEST(SimplePreprocessor, FileExistsExpandsDirectoryMacros) {
  Feeder feeder;
  // The fixture directory is a string literal supplied to the build, so the compiler joins it with
  // the text after it.
  feeder.pp->define("__DIR__", FLASH_FIXTURE_DIR "/config/defs");
  EXPECT_EQ(feeder.value("fileexists(\"${__DIR__}/top.cfg\")"), 1u);
  EXPECT_EQ(feeder.value("file_exists(\"${__DIR__}/missing.cfg\")"), 0u);
}

}  // namespace

namespace {

TEST(SimplePreprocessor, UndefinedDirectoryFallsBackToTheCurrentDirectory) {
  Feeder feeder;
  MessageRecorder recorder;
  ASSERT_TRUE(feeder.pp->processDirective("%include \"${__DIR__}/y\""));
  // With no definition to use, the working directory stands in for this macro, and no
  // undefined-macro error is reported.
  EXPECT_EQ(std::string(feeder.pp->includeName()), std::string(gen_getcwd()) + "/y");
  EXPECT_EQ(recorder.take(), Lines{});
}

}  // namespace
