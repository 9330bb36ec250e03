/*
 * Checks an evaluator of integer expressions that works in unsigned 64-bit arithmetic and asks a
 * client for macro values and function calls. FakeClient answers and logs each question, so a case
 * fixes not only the value but also what was asked, in which order and whether quietly.
 * MessageRecorder collects the errors an evaluation reports. Further tests cover the limits on
 * nesting and macro expansion, and the tokenizer on its own.
 */
#include "ut_expr.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config_messages.h"

namespace {

// Answers from a map and records every question it is asked.
class FakeClient : public ut_simple_integer_evaluator_client_interface {
 public:
  std::map<std::string, std::string> macros;
  std::vector<std::string> asked;

  // Null means that the name is undefined. Any other result points into the map's string, so
  // macros must not be changed while an evaluation may still read it.
  const char* lookupValue(const char* name, bool quiet) override {
    asked.push_back(std::string("lookup ") + name + (quiet ? " quiet" : ""));
    auto it = macros.find(name);
    return it == macros.end() ? nullptr : it->second.c_str();
  }
  // Returning 100 for each argument makes the count visible in the result: defined(X, "q", 0x10) +
  // f() gives 300 + 0.
  uint64_t callFunction(const char* name, int count, const char* const* arguments, bool quiet) override {
    std::string call = std::string("call ") + name + "(";
    for (int i = 0; i < count; ++i) call += (i ? "|" : "") + std::string(arguments[i]);
    asked.push_back(call + ")" + (quiet ? " quiet" : ""));
    return uint64_t(count) * 100;
  }
};

// Both vectors must match exactly and in order, so an empty one demands that nothing was asked or
// reported.
struct Case {
  const char* text;
  uint64_t value;
  std::vector<std::string> asked;
  std::vector<std::string> messages;
  bool quiet = false;
};

// Macro values are expressions in their own right: SUM refers to FIVE, and SIZE carries a suffix.
// A and B refer to each other and SELF to itself, which provokes the recursion error.
const std::map<std::string, std::string> kMacros = {
    {"FIVE", "5"},      {"SIZE", "4K"},   {"SUM", "FIVE + 1"}, {"EMPTY", ""},
    {"A", "B + 1"},     {"B", "A"},       {"SELF", "SELF"},    {"SPACED", " 7 "},
};

// Results wrap at 64 bits and comparisons are unsigned: -1 < 0 is 0 because -1 is the largest
// value, and 0xFFFFFFFFFFFFFFFF * 2 + 3 is -2 + 3 = 1. Shift counts use their low six bits, so 1
// << 65 shifts by 1 and gives 2, and >> 127 shifts by 63. Operators of equal rank group from the
// left: 16 >> 2 >> 1 is 4 >> 1 = 2. Precedence follows C, so 6 & 3 | 8 ^ 1 is 2 | 9 = 11.
TEST(UtExpr, CaseTable) {
  // Operands that &&, || or ?: rule out are not looked up, but a function call there is still
  // made, with quiet set. An undefined name that is looked up counts as 0 without an error.
  // Arguments reach the client as text in signed decimal, so 0x10 arrives as 16 and
  // 0xFFFFFFFFFFFFFFFF as -1; twelve are accepted and a thirteenth is an error. For a recursive
  // macro the recursion message comes first, followed by one that quotes the outer text.
  const Case cases[] = {
      {"1 + 2 * 3", 7, {}, {}},
      {"(1 + 2) * 3", 9, {}, {}},
      {"10 - 2 - 3", 5, {}, {}},
      {"16 >> 2 >> 1", 2, {}, {}},
      {"10 - 2 + 3", 11, {}, {}},
      {"-1 < 0", 0, {}, {}},
      {"-1 == 0xFFFFFFFFFFFFFFFF", 1, {}, {}},
      {"-0x8000000000000000", 0x8000000000000000ull, {}, {}},
      {"- - 3", 3, {}, {}},
      {"!0 + !7", 1, {}, {}},
      {"3 != 4 && 4 <= 4 && 5 >= 6 || 2 > 1", 1, {}, {}},
      {"0xFFFFFFFFFFFFFFFF * 2 + 3", 1, {}, {}},
      {"6 & 3 | 8 ^ 1", 11, {}, {}},
      {"1, 2, 3", 3, {}, {}},
      {"4K", 4096, {}, {}},
      {"1G", 1073741824, {}, {}},
      {"1 << 64", 1, {}, {}},
      {"1 << 65", 2, {}, {}},
      {"0x8000000000000000 >> 127", 1, {}, {}},
      {"4k", 0, {}, {"error: parse error: near: \"4k\""}},
      {"7 / 2", 0, {}, {"error: parse error: near: \"7 / 2\""}},
      {"~1", 0, {}, {"error: parse error: near: \"~1\""}},
      {"1 + ", 1, {}, {"error: parse error: near: \"\""}},
      {"(1", 0, {}, {"error: parse error: near: \"(1\""}},
      {"1 ? 2", 0, {}, {"error: parse error: near: \"? 2\""}},
      {"0 && undefined_name", 0, {}, {}},
      {"1 || undefined_name", 1, {}, {}},
      {"1 && undefined_name", 0, {"lookup undefined_name"}, {}},
      {"0 ? undefined_name : 5", 5, {}, {}},
      {"1 ? 5 : undefined_name", 5, {}, {}},
      {"1 ? 2 : 0 ? 3 : 4", 2, {}, {}},
      {"0 ? 2 : 0 ? 3 : 4", 4, {}, {}},
      {"FIVE * SIZE", 20480, {"lookup FIVE", "lookup SIZE"}, {}},
      {"SUM * 2", 12, {"lookup SUM", "lookup FIVE"}, {}},
      {"EMPTY + SPACED", 7, {"lookup EMPTY", "lookup SPACED"}, {}},
      {"FIVE", 0, {}, {}, true},
      {"A", 0, {"lookup A", "lookup B", "lookup A"},
       {"error: parse error: infinite recursion", "error: parse error: near: \"A\""}},
      {"SELF + 1", 0, {"lookup SELF", "lookup SELF"},
       {"error: parse error: infinite recursion", "error: parse error: near: \"SELF\""}},
      {"defined(X, \"a\\tb\", 12, -1)", 0, {}, {"error: parse error: near: \"defined(X, \"a\\tb\", 12, -1)\""}},
      {"defined(X, \"q\", 0x10) + f()", 300, {"call defined(X|q|16)", "call f()"}, {}},
      {"f(0xFFFFFFFFFFFFFFFF)", 100, {"call f(-1)"}, {}},
      {"0 && f(x)", 0, {"call f(x) quiet"}, {}},
      {"f(1,2,3,4,5,6,7,8,9,10,11,12)", 1200, {"call f(1|2|3|4|5|6|7|8|9|10|11|12)"}, {}},
      {"f(1,2,3,4,5,6,7,8,9,10,11,12,13)", 0, {},
       {"error: parse error: too many arguments", "error: parse error: near: \"f(1,2,3,4,5,6,7,8,9,10,11,12,13)\""}},
      {"f(1,)", 0, {}, {"error: parse error: near: \"f(1,)\""}},
      {"f(1", 0, {}, {"error: parse error: near: \"f(1\""}},
      {"2 * (3 + 4) ) 99", 14, {}, {}},
  };
  // Client, evaluator and recorder are made anew for each case, so neither questions nor messages
  // carry over.
  for (const Case& c : cases) {
    FakeClient client;
    client.macros = kMacros;
    ut_simple_integer_evaluator* evaluator = ut_simple_integer_evaluator_create(&client);
    MessageRecorder recorder;
    EXPECT_EQ(ut_simple_integer_evaluator_evaluate(evaluator, c.text, c.quiet), c.value) << c.text;
    EXPECT_EQ(client.asked, c.asked) << c.text;
    EXPECT_EQ(recorder.take(), c.messages) << c.text;
    ut_simple_integer_evaluator_destroy(evaluator);
  }
}

TEST(UtExpr, NestingIsBoundedSoThatDeepTextCannotExhaustTheStack) {
  FakeClient client;
  ut_simple_integer_evaluator* evaluator = ut_simple_integer_evaluator_create(&client);
  MessageRecorder recorder;
  const int deepest = UT_EVALUATOR_MAX_DEPTH - 1;  // parentheses inside the outermost step
  std::string fits = std::string(deepest, '(') + "1" + std::string(deepest, ')');
  EXPECT_EQ(ut_simple_integer_evaluator_evaluate(evaluator, fits.c_str(), false), 1u);
  EXPECT_EQ(recorder.take(), std::vector<std::string>{});
  // One more pair of parentheses passes the limit: the value becomes 0 and a single message is
  // reported, without the usual near text.
  std::string deeper = "(" + fits + ")";
  EXPECT_EQ(ut_simple_integer_evaluator_evaluate(evaluator, deeper.c_str(), false), 0u);
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"error: parse error: expression nested too deeply"});
  // Unary minus and ! count towards the depth as parentheses do, so a long run of any of the three
  // ends in the same error.
  for (const std::string& flood : {std::string(1000000, '('), std::string(1000000, '-') + "1",
                                   std::string(1000000, '!') + "0"}) {
    EXPECT_EQ(ut_simple_integer_evaluator_evaluate(evaluator, flood.c_str(), false), 0u);
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"error: parse error: expression nested too deeply"});
  }
  // The same evaluator must work again, so the depth reached by a failed evaluation must not carry
  // over.
  EXPECT_EQ(ut_simple_integer_evaluator_evaluate(evaluator, "(2)", false), 2u);
  ut_simple_integer_evaluator_destroy(evaluator);
}

TEST(UtExpr, MacrosThatDoubleAtEveryLevelStopAtTheExpansionLimit) {
  FakeClient client;
  client.macros["D0"] = "1";
  // Each level names the one below it twice, so Dn is worth 2 to the power n: D10 is 1024 and
  // takes 2047 expansions. D40 would take about two trillion, which is why a limit on their number
  // is needed as well as one on depth.
  for (int i = 1; i <= 40; ++i) {
    std::string inner = "D" + std::to_string(i - 1);
    client.macros["D" + std::to_string(i)] = inner + " + " + inner;
  }
  ut_simple_integer_evaluator* evaluator = ut_simple_integer_evaluator_create(&client);
  MessageRecorder recorder;
  EXPECT_EQ(ut_simple_integer_evaluator_evaluate(evaluator, "D10", false), 1024u);
  EXPECT_EQ(recorder.take(), std::vector<std::string>{});
  EXPECT_EQ(ut_simple_integer_evaluator_evaluate(evaluator, "D40", false), 0u);
  std::vector<std::string> messages = recorder.take();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "error: parse error: too many macro expansions");
  // Which name was being expanded when the limit struck depends on the size of the limit, so only
  // the start of the message is compared.
  EXPECT_TRUE(messages[1].starts_with("error: parse error: near: \"D")) << messages[1];
  // The expansions spent on D40 must not count against the next evaluation.
  EXPECT_EQ(ut_simple_integer_evaluator_evaluate(evaluator, "D10 + 1", false), 1025u);
  ut_simple_integer_evaluator_destroy(evaluator);
}

TEST(UtExpr, TokensCarryKindPrecedenceAndPayload) {
  // length is how far the position moves: 4 for abc1+, which stops before the plus. A higher
  // precedence binds tighter, from 1 for the comma to 14 for !, and tokens that are not operators
  // have 0. An 0x without digits is no number; it comes out as a one-byte EVAL_OTHER.
  struct TokenCase {
    const char* text;
    int32_t kind;
    int32_t precedence;
    size_t length;
  } cases[] = {
      {"", EVAL_END, 0, 0},          {"=", EVAL_OTHER, 0, 1},         {"abc1+", EVAL_IDENT, 0, 4},
      {"\"x\"", EVAL_STRING, 0, 3},  {"12K", EVAL_NUMBER, 0, 3},     {"(", EVAL_LPAREN, 0, 1},
      {")", EVAL_RPAREN, 0, 1},      {",", EVAL_COMMA, 1, 1},         {":", EVAL_COLON, 2, 1},
      {"?", EVAL_QUESTION, 2, 1},    {"||", EVAL_LOGICAL_OR, 3, 2},   {"&&", EVAL_LOGICAL_AND, 4, 2},
      {"|", EVAL_BIT_OR, 5, 1},      {"^", EVAL_BIT_XOR, 6, 1},       {"&", EVAL_BIT_AND, 7, 1},
      {"==", EVAL_COMPARE, 8, 2},    {"!=", EVAL_COMPARE, 8, 2},      {"<=", EVAL_COMPARE, 9, 2},
      {">", EVAL_COMPARE, 9, 1},     {"<<", EVAL_SHIFT, 10, 2},       {"-", EVAL_ADD, 11, 1},
      {"*", EVAL_MULTIPLY, 12, 1},   {"!", EVAL_NOT, 14, 1},          {"0x", EVAL_OTHER, 0, 1},
  };
  for (const TokenCase& c : cases) {
    EvalToken token;
    const char* position = c.text;
    ut_simple_integer_evaluator_next_token(&token, &position);
    EXPECT_EQ(token.kind, c.kind) << c.text;
    EXPECT_EQ(token.precedence, c.precedence) << c.text;
    EXPECT_EQ(size_t(position - c.text), c.length) << c.text;
  }
  // Which payload member to read depends on the kind of token. A string gives its decoded text
  // without the quotes, and a number its value with the suffix applied: 12K is 12 * 1024 = 12288.
  EvalToken token;
  ut_simple_integer_evaluator_peek_token(&token, "  \"a\\x41\"");
  EXPECT_STREQ(token.payload.text, "aA");
  ut_simple_integer_evaluator_peek_token(&token, "12K");
  EXPECT_EQ(token.payload.value, 12288u);
  ut_simple_integer_evaluator_peek_token(&token, "<<");
  EXPECT_EQ(token.payload.flag, 1);
}

}  // namespace
