/*
 * Evaluates integer expressions over unsigned 64-bit values by precedence climbing, reading tokens
 * straight from the text as it goes. Each parse step takes one operand and then the operators that
 * bind tightly enough, calling the public parse function for the right sides, so every nested step
 * passes the depth check. Identifiers and function calls are resolved by the client, and a macro
 * whose value is not a plain number is evaluated as an expression of its own. A syntax error is
 * reported and makes its step yield 0, while a broken limit or a recursive macro also sets
 * unwinding, on which the enclosing steps return 0 without parsing on.
 */
#include "ut_expr.h"

#include "genout.h"
#include "gen_string.h"
#include "indgen.h"
#include "ut_token.h"

namespace {

constexpr int kMaxArguments = 12;
// Binary operators go no higher than 12, so a parse with this minimum or the next one takes a
// single operand and leaves every binary operator behind it to the caller.
constexpr int kUnaryPrecedence = 13;
constexpr int kNotPrecedence = 14;
// The level of "?" itself, so a branch may hold another conditional but stops at a comma.
constexpr int kBranchPrecedence = 2;

// Identifier and string tokens own their text. Resetting the kind to EVAL_END afterwards keeps a
// second release from freeing it again.
void releaseToken(EvalToken* token) {
  if (token->kind == EVAL_IDENT || token->kind == EVAL_STRING) gen_hook_free(token->payload.text);
  token->kind = EVAL_END;
  token->precedence = 0;
  token->payload.value = 0;
}

const char* setOperator(EvalToken* token, int32_t kind, int32_t precedence, const char* end) {
  token->kind = kind;
  token->precedence = precedence;
  return end;
}

// A comparison holds when the three-way result, -1, 0 or 1, equals either code. "<=" therefore
// stores -1 and 0, while "<" stores -1 twice because it has only one result to accept.
const char* setComparison(EvalToken* token, int32_t precedence, int32_t a, int32_t b, const char* end) {
  token->payload.codes[0] = a;
  token->payload.codes[1] = b;
  return setOperator(token, EVAL_COMPARE, precedence, end);
}

const char* setFlagged(EvalToken* token, int32_t kind, int32_t precedence, bool flag, const char* end) {
  token->payload.flag = flag ? 1 : 0;
  return setOperator(token, kind, precedence, end);
}

// Operators and punctuation; anything unknown is a one-character token.
const char* scanOperator(EvalToken* token, const char* p) {
  switch (*p) {
    case '(': return setOperator(token, EVAL_LPAREN, 0, p + 1);
    case ')': return setOperator(token, EVAL_RPAREN, 0, p + 1);
    case ',': return setOperator(token, EVAL_COMMA, 1, p + 1);
    case ':': return setOperator(token, EVAL_COLON, 2, p + 1);
    case '?': return setOperator(token, EVAL_QUESTION, 2, p + 1);
    case '|':
      if (p[1] == '|') return setOperator(token, EVAL_LOGICAL_OR, 3, p + 2);
      return setOperator(token, EVAL_BIT_OR, 5, p + 1);
    case '&':
      if (p[1] == '&') return setOperator(token, EVAL_LOGICAL_AND, 4, p + 2);
      return setOperator(token, EVAL_BIT_AND, 7, p + 1);
    case '^': return setOperator(token, EVAL_BIT_XOR, 6, p + 1);
    case '=':
      if (p[1] == '=') return setComparison(token, 8, 0, 0, p + 2);
      break;
    case '!':
      if (p[1] == '=') return setComparison(token, 8, -1, 1, p + 2);
      return setOperator(token, EVAL_NOT, 14, p + 1);
    case '<':
      if (p[1] == '<') return setFlagged(token, EVAL_SHIFT, 10, true, p + 2);
      if (p[1] == '=') return setComparison(token, 9, -1, 0, p + 2);
      return setComparison(token, 9, -1, -1, p + 1);
    case '>':
      if (p[1] == '>') return setFlagged(token, EVAL_SHIFT, 10, false, p + 2);
      if (p[1] == '=') return setComparison(token, 9, 1, 0, p + 2);
      return setComparison(token, 9, 1, 1, p + 1);
    case '+': return setFlagged(token, EVAL_ADD, 11, false, p + 1);
    case '-': return setFlagged(token, EVAL_ADD, 11, true, p + 1);
    case '*': return setOperator(token, EVAL_MULTIPLY, 12, p + 1);
    default: break;
  }
  return setOperator(token, EVAL_OTHER, 0, p + 1);
}

const char* scanToken(EvalToken* token, const char* position) {
  // The token may be reused from an earlier scan, so its text is freed first. It also leaves
  // EVAL_END in place for the return at the end of the text.
  releaseToken(token);
  const char* p = ut_skip_blanks(position);
  const char* end = p;
  if (*p == '\0') return p;
  if (ut_is_ident_start(*p)) {
    token->kind = EVAL_IDENT;
    token->payload.text = ut_read_ident(p, &end);
    return end;
  }
  if (*p == '"') {
    token->kind = EVAL_STRING;
    token->payload.text = ut_read_string(p, &end);
    return end;
  }
  if (ut_is_digit(*p)) {
    uint64_t value = ut_parse_sized_number(p, &end);
    // A digit that the conversion reads nothing of ("0x" without a
    // hexadecimal digit) falls through to a one-character token.
    if (end != p) {
      token->kind = EVAL_NUMBER;
      token->payload.value = value;
      return end;
    }
  }
  return scanOperator(token, p);
}

// Relies on the order of the enumerators: whatever lies from EVAL_QUESTION to EVAL_MULTIPLY is
// taken for a binary operator.
bool isBinaryOperator(int32_t kind) { return kind == EVAL_COMMA || (kind >= EVAL_QUESTION && kind <= EVAL_MULTIPLY); }

// Values have no sign here: -1 wraps to the largest 64-bit value, so "-1 < 0" yields 0.
int compareUnsigned(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

uint64_t combine(const EvalToken& op, uint64_t left, uint64_t right) {
  switch (op.kind) {
    case EVAL_COMMA: return right;
    case EVAL_LOGICAL_OR: return (left != 0 || right != 0) ? 1 : 0;
    case EVAL_LOGICAL_AND: return (left != 0 && right != 0) ? 1 : 0;
    case EVAL_BIT_OR: return left | right;
    case EVAL_BIT_XOR: return left ^ right;
    case EVAL_BIT_AND: return left & right;
    case EVAL_COMPARE: {
      int c = compareUnsigned(left, right);
      return (c == op.payload.codes[0] || c == op.payload.codes[1]) ? 1 : 0;
    }
    case EVAL_SHIFT: {
      // Shifting by 64 or more is undefined in C++, so only the low six bits count: a shift by 65
      // moves by 1.
      unsigned count = static_cast<unsigned>(right & 63);
      return op.payload.flag != 0 ? left << count : left >> count;
    }
    case EVAL_ADD: return op.payload.flag != 0 ? left - right : left + right;
    default: return left * right;
  }
}

// One evaluation's shared state.
struct Parser {
  ut_simple_integer_evaluator* evaluator;
  // Points at the caller's text pointer, so each nested step carries on where the last one
  // stopped.
  const char** position;
  StringList* recursion;

  uint64_t parse(int minimum, bool quiet) {
    return ut_simple_integer_evaluator_parse(evaluator, position, minimum, recursion, quiet);
  }
  bool unwinding() const { return evaluator->unwinding; }
};

// The argument of a function call as the text handed to the client.
char* argumentText(const EvalToken& token) {
  // Numbers are written as signed decimals, so the largest unsigned value reaches the client as
  // "-1". An identifier is passed as its name, without macro lookup.
  if (token.kind == EVAL_NUMBER) return gen_mprintf("%lld", static_cast<long long>(token.payload.value));
  return gen_strdup(token.payload.text);
}

bool readArguments(Parser& parser, char** texts, int* count) {
  EvalToken token;
  ut_simple_integer_evaluator_next_token(&token, parser.position);  // the "("
  ut_simple_integer_evaluator_peek_token(&token, *parser.position);
  if (token.kind == EVAL_RPAREN) {
    ut_simple_integer_evaluator_next_token(&token, parser.position);
    return true;
  }
  for (;;) {
    ut_simple_integer_evaluator_next_token(&token, parser.position);
    // An argument is a single token, not an expression: f(1+2) fails at the "+", where only a
    // comma or ")" may follow.
    if (token.kind != EVAL_IDENT && token.kind != EVAL_STRING && token.kind != EVAL_NUMBER) return false;
    if (*count == kMaxArguments) {
      gen_error("parse error: too many arguments");
      return false;
    }
    // Counted as soon as it is stored, so callFunction also frees the texts read before a failure.
    texts[(*count)++] = argumentText(token);
    ut_simple_integer_evaluator_next_token(&token, parser.position);
    if (token.kind == EVAL_RPAREN) return true;
    if (token.kind != EVAL_COMMA) return false;
  }
}

bool callFunction(Parser& parser, const char* name, bool quiet, uint64_t* out) {
  char* texts[kMaxArguments] = {};
  int count = 0;
  bool ok = readArguments(parser, texts, &count);
  // The client is called in quiet parts too and has to heed the flag itself.
  if (ok) *out = parser.evaluator->client->callFunction(name, count, texts, quiet);
  for (int i = 0; i < count; ++i) gen_hook_free(texts[i]);
  return ok;
}

bool macroValue(Parser& parser, const char* name, bool quiet, uint64_t* out) {
  *out = 0;
  // In a part whose result does not matter the macro is not looked up, so it can neither recurse
  // nor use up expansions.
  if (quiet) return true;
  const char* value = parser.evaluator->client->lookupValue(name, false);
  if (value == nullptr || *value == '\0') return true;
  const char* end = value;
  uint64_t number = ut_parse_sized_number(value, &end);
  // Only a value that is a number to its last character is taken directly; "4+4" stops at the "+"
  // and goes on to be evaluated.
  if (end != value && *end == '\0') {
    *out = number;
    return true;
  }
  // The list holds the value texts now being expanded, not the names. With A defined as B and B as
  // A, expanding A adds "B", then "A", and the next lookup finds "B" again.
  if (parser.recursion->find(value) != nullptr) {
    gen_error("parse error: infinite recursion");
    parser.evaluator->unwinding = true;
    return false;
  }
  // Counts every expansion of the evaluation, not the nesting. Values such as "B+B", with B in
  // turn "C+C", double the work at each level without ever recursing.
  if (++parser.evaluator->expansions > UT_EVALUATOR_MAX_EXPANSIONS) {
    gen_error("parse error: too many macro expansions");
    parser.evaluator->unwinding = true;
    return false;
  }
  // A copy, since the client's text may change with the nested lookups.
  UTString text(value);
  parser.recursion->append(text);
  // The value is parsed from its own position and as a whole, not pasted into the outer text: with
  // A defined as "1+2", "A*2" gives 6, not 5.
  const char* inner = text.c_str();
  *out = ut_simple_integer_evaluator_parse(parser.evaluator, &inner, 0, parser.recursion, quiet);
  // Taken off even while unwinding, so the same macro may appear again side by side, as in "A+A".
  parser.recursion->removeLast();
  return true;
}

bool readOperand(Parser& parser, bool quiet, uint64_t* out) {
  EvalToken token;
  ut_simple_integer_evaluator_next_token(&token, parser.position);
  switch (token.kind) {
    case EVAL_NUMBER:
      *out = token.payload.value;
      return true;
    case EVAL_IDENT: {
      EvalToken next;
      ut_simple_integer_evaluator_peek_token(&next, *parser.position);
      if (next.kind == EVAL_LPAREN) return callFunction(parser, token.payload.text, quiet, out);
      return macroValue(parser, token.payload.text, quiet, out);
    }
    case EVAL_LPAREN:
      *out = parser.parse(0, quiet);
      // True although there is no proper value: parseStep tests unwinding next, and false would
      // add a second error message.
      if (parser.unwinding()) return true;
      ut_simple_integer_evaluator_next_token(&token, parser.position);
      return token.kind == EVAL_RPAREN;
    case EVAL_ADD: {
      bool negate = token.payload.flag != 0;
      // Binds tighter than any binary operator, so "-2*3" is (-2)*3. Negation wraps around in 64
      // bits.
      uint64_t value = parser.parse(kUnaryPrecedence, quiet);
      *out = negate ? 0 - value : value;
      return true;
    }
    case EVAL_NOT:
      *out = parser.parse(kNotPrecedence, quiet) == 0 ? 1 : 0;
      return true;
    default:
      return false;
  }
}

// The branches of "?" after the condition.
bool readConditional(Parser& parser, uint64_t condition, bool quiet, uint64_t* out) {
  // Both branches have to be parsed to move the position past them, but the one not chosen is
  // quiet. For "0 ? A : 5" A is never looked up and the result is 5.
  uint64_t first = parser.parse(kBranchPrecedence, quiet || condition == 0);
  if (parser.unwinding()) return true;
  EvalToken token;
  ut_simple_integer_evaluator_next_token(&token, parser.position);
  if (token.kind != EVAL_COLON) return false;
  uint64_t second = parser.parse(kBranchPrecedence, quiet || condition != 0);
  *out = condition != 0 ? first : second;
  return true;
}

uint64_t failStep(const char* near) {
  gen_error("parse error: near: \"%s\"", near);
  return 0;
}

// The right side of "||" or "&&" is still parsed when the left one decides, only quietly. Its
// value cannot change the result: 0 && x is 0 for any x.
bool rightSideQuiet(const EvalToken& op, uint64_t left, bool quiet) {
  if (quiet) return true;
  if (op.kind == EVAL_LOGICAL_OR) return left != 0;
  if (op.kind == EVAL_LOGICAL_AND) return left == 0;
  return false;
}

// One parse step: an operand, then operators of at least the minimum
// precedence with their right operands.
uint64_t parseStep(ut_simple_integer_evaluator* evaluator, const char** position, int minimumPrecedence,
                   StringList* recursion, bool quiet) {
  Parser parser{evaluator, position, recursion};
  const char* near = ut_skip_blanks(*position);
  uint64_t value = 0;
  if (!readOperand(parser, quiet, &value)) return failStep(near);
  if (parser.unwinding()) return 0;
  for (;;) {
    EvalToken op;
    // Peeked at rather than read, because an operator below the minimum, a ")" or a ":" must stay
    // in the text for the enclosing step.
    ut_simple_integer_evaluator_peek_token(&op, *position);
    if (op.kind == EVAL_END || op.kind == EVAL_RPAREN || op.kind == EVAL_COLON) return value;
    if (!isBinaryOperator(op.kind)) return failStep(near);
    if (op.precedence < minimumPrecedence) return value;
    near = ut_skip_blanks(*position);
    ut_simple_integer_evaluator_next_token(&op, position);
    if (op.kind == EVAL_QUESTION) {
      if (!readConditional(parser, value, quiet, &value)) return failStep(near);
    } else {
      // One level above the operator makes equal precedences group from the left: in "10-4-3" the
      // right side of the first "-" stops at the second, giving 6 and then 3. In "2+3*4" the "*"
      // is high enough to join the right side, giving 14.
      uint64_t right = parser.parse(op.precedence + 1, rightSideQuiet(op, value, quiet));
      value = combine(op, value, right);
    }
    if (parser.unwinding()) return 0;
  }
}

}  // namespace

EvalToken::~EvalToken() { releaseToken(this); }

ut_simple_integer_evaluator* ut_simple_integer_evaluator_create(ut_simple_integer_evaluator_client_interface* client) {
  auto* evaluator = static_cast<ut_simple_integer_evaluator*>(gen_hook_zalloc(1, sizeof(ut_simple_integer_evaluator)));
  ut_simple_integer_evaluator_init(evaluator, client);
  return evaluator;
}

void ut_simple_integer_evaluator_init(ut_simple_integer_evaluator* evaluator,
                                      ut_simple_integer_evaluator_client_interface* client) {
  evaluator->client = client;
  evaluator->unwinding = false;
  evaluator->depth = 0;
  evaluator->expansions = 0;
}

// Frees the evaluator alone; the client stays with whoever supplied it.
void ut_simple_integer_evaluator_destroy(ut_simple_integer_evaluator* evaluator) { gen_hook_free(evaluator); }

void ut_simple_integer_evaluator_next_token(EvalToken* token, const char** position) {
  *position = scanToken(token, *position);
}

// Drops the end that scanToken returns, so the next read scans the same token again. The token
// still owns its own copy of any text.
void ut_simple_integer_evaluator_peek_token(EvalToken* token, const char* position) { scanToken(token, position); }

uint64_t ut_simple_integer_evaluator_evaluate(ut_simple_integer_evaluator* evaluator, const char* text, bool quiet) {
  if (text == nullptr) return 0;
  StringList recursion;
  const char* position = text;
  // Left-over state would cut this evaluation short. The depth needs no reset, because each parse
  // takes back its own increment on return.
  evaluator->unwinding = false;
  evaluator->expansions = 0;
  uint64_t value = ut_simple_integer_evaluator_parse(evaluator, &position, 0, &recursion, quiet);
  evaluator->unwinding = false;
  return value;
}

uint64_t ut_simple_integer_evaluator_parse(ut_simple_integer_evaluator* evaluator, const char** position,
                                           int minimumPrecedence, StringList* recursion, bool quiet) {
  // Parentheses, unary operators, right operands and macro values all recurse through here, so
  // this bounds the use of the call stack. It returns before the increment and so has nothing to
  // take back.
  if (evaluator->depth >= UT_EVALUATOR_MAX_DEPTH) {
    gen_error("parse error: expression nested too deeply");
    evaluator->unwinding = true;
    return 0;
  }
  ++evaluator->depth;
  uint64_t value = parseStep(evaluator, position, minimumPrecedence, recursion, quiet);
  --evaluator->depth;
  return value;
}
