// The integer expression evaluator of the preprocessor: its tokens (a peek
// sees what the next read takes, and reading moves forward) and the
// evaluation of each expression, twice with the same result. The input is
// macro definitions ("NAME=VALUE" lines), a line "%%", then one expression
// a line; an expression line that starts with '?' is evaluated quietly.
// Function calls are answered from their arguments.
#include <cstring>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "ut_expr.h"

namespace {

class Client : public ut_simple_integer_evaluator_client_interface {
 public:
  std::map<std::string, std::string> macros;

  const char* lookupValue(const char* name, bool) override {
    auto found = macros.find(name);
    return found == macros.end() ? nullptr : found->second.c_str();
  }

  uint64_t callFunction(const char* name, int count, const char* const* arguments, bool) override {
    FUZZ_CHECK("expr.call_has_name", name != nullptr && count >= 0);
    uint64_t value = std::strlen(name);
    for (int i = 0; i < count; ++i) {
      FUZZ_CHECK("expr.call_arguments_present", arguments[i] != nullptr);
      value = value * 31 + std::strlen(arguments[i]);
    }
    return value;
  }
};

bool same_token(const EvalToken& a, const EvalToken& b) {
  if (a.kind != b.kind || a.precedence != b.precedence) return false;
  if (a.kind == EVAL_IDENT || a.kind == EVAL_STRING) {
    if (!a.payload.text || !b.payload.text) return a.payload.text == b.payload.text;
    return std::strcmp(a.payload.text, b.payload.text) == 0;
  }
  return a.kind != EVAL_NUMBER || a.payload.value == b.payload.value;
}

void check_tokens(const char* text) {
  const char* position = text;
  const char* end = text + std::strlen(text);
  for (int i = 0; i < 4096; ++i) {
    EvalToken peeked;
    EvalToken read;
    ut_simple_integer_evaluator_peek_token(&peeked, position);
    const char* before = position;
    ut_simple_integer_evaluator_next_token(&read, &position);
    FUZZ_CHECK("expr.peek_is_next", same_token(peeked, read));
    FUZZ_CHECK("expr.token_in_text", position >= before && position <= end);
    if (read.kind == EVAL_END) break;
    FUZZ_CHECK("expr.token_moves", position > before);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  std::string owned(reinterpret_cast<const char*>(data), size);
  owned = owned.substr(0, owned.find('\0'));
  std::string_view rest = owned;
  Client client;
  for (;;) {
    if (rest.empty()) break;
    std::string_view line = fuzz_next_line(rest);
    if (line == "%%") break;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    client.macros[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
  }
  ut_simple_integer_evaluator* evaluator = ut_simple_integer_evaluator_create(&client);
  while (!rest.empty()) {
    std::string_view line = fuzz_next_line(rest);
    const bool quiet = !line.empty() && line[0] == '?';
    const std::string expression(quiet ? line.substr(1) : line);
    check_tokens(expression.c_str());
    const uint64_t first = ut_simple_integer_evaluator_evaluate(evaluator, expression.c_str(), quiet);
    const uint64_t second = ut_simple_integer_evaluator_evaluate(evaluator, expression.c_str(), quiet);
    FUZZ_CHECK("expr.evaluation_repeats", first == second);
  }
  ut_simple_integer_evaluator_destroy(evaluator);
  return 0;
}
