#pragma once
// Integer expression evaluator of the preprocessor's %if, %elif and %eval:
// unsigned 64-bit values (all arithmetic modulo 2^64), macro names resolved
// by the client, function calls handed to the client. Precedence climbing
// over C-like operators without division, remainder or complement.
#include <cstdint>

#include "ut_stringlist.h"

class ut_simple_integer_evaluator_client_interface {
 public:
  // The value text of a macro, or null when undefined.
  virtual const char* lookupValue(const char* name, bool quiet) = 0;
  virtual uint64_t callFunction(const char* name, int count, const char* const* arguments, bool quiet) = 0;

 protected:
  ~ut_simple_integer_evaluator_client_interface() = default;
};

struct ut_simple_integer_evaluator {
  ut_simple_integer_evaluator_client_interface* client;
  // Set while one evaluation unwinds from a recursive macro definition or
  // from nesting that is too deep.
  bool unwinding;
  // Parse steps under way, bounded so that deeply nested text cannot
  // exhaust the stack.
  int depth;
  // Macro values evaluated in the current evaluation, bounded so that
  // macros that refer to others several times cannot make it run for ever.
  int expansions;
};

// The deepest nesting of parse steps (parentheses, unary operators, right
// operands and macro values) that an evaluation accepts.
constexpr int UT_EVALUATOR_MAX_DEPTH = 1000;
// The most macro values one evaluation evaluates as expressions.
constexpr int UT_EVALUATOR_MAX_EXPANSIONS = 100000;

// A new evaluator (allocation hooks) for the client; destroy frees it.
ut_simple_integer_evaluator* ut_simple_integer_evaluator_create(ut_simple_integer_evaluator_client_interface* client);
void ut_simple_integer_evaluator_init(ut_simple_integer_evaluator* evaluator,
                                      ut_simple_integer_evaluator_client_interface* client);
void ut_simple_integer_evaluator_destroy(ut_simple_integer_evaluator* evaluator);

enum EvalTokenKind : int32_t {
  EVAL_END = 0,
  EVAL_OTHER = 1,
  EVAL_IDENT = 2,
  EVAL_STRING = 3,
  EVAL_NUMBER = 4,
  EVAL_LPAREN = 5,
  EVAL_RPAREN = 6,
  EVAL_COMMA = 7,
  EVAL_COLON = 8,
  EVAL_QUESTION = 9,
  EVAL_LOGICAL_OR = 10,
  EVAL_LOGICAL_AND = 11,
  EVAL_BIT_OR = 12,
  EVAL_BIT_XOR = 13,
  EVAL_BIT_AND = 14,
  EVAL_COMPARE = 15,
  EVAL_SHIFT = 16,
  EVAL_ADD = 17,
  EVAL_MULTIPLY = 18,
  EVAL_NOT = 19,
};

// One token. The text of an identifier or string is owned and released when
// the token is reused (next/peek) or destroyed.
struct EvalToken {
  int32_t kind = EVAL_END;
  int32_t precedence = 0;
  union {
    uint64_t value;
    char* text;
    int32_t codes[2];  // comparison results (-1, 0, 1) that make it true
    uint8_t flag;      // set for '-' and "<<"
  } payload = {0};

  EvalToken() = default;
  ~EvalToken();
  EvalToken(const EvalToken&) = delete;
  EvalToken& operator=(const EvalToken&) = delete;
};

// Reads the token at *position and moves *position behind it.
void ut_simple_integer_evaluator_next_token(EvalToken* token, const char** position);
// Reads the token at position without moving.
void ut_simple_integer_evaluator_peek_token(EvalToken* token, const char* position);

// The value of the expression, 0 when it cannot be computed. Quiet: macro
// names count as 0 without asking the client. Errors are printed at level
// error ("parse error: ...") whatever the quiet flag says.
uint64_t ut_simple_integer_evaluator_evaluate(ut_simple_integer_evaluator* evaluator, const char* text, bool quiet);
// One precedence-climbing step from *position: operators of at least
// minimumPrecedence are taken. recursion holds the macro values being
// evaluated.
uint64_t ut_simple_integer_evaluator_parse(ut_simple_integer_evaluator* evaluator, const char** position,
                                           int minimumPrecedence, StringList* recursion, bool quiet);
