// The source reader of configuration files: files with includes (see
// fuzz_config.h), logical lines, directives, conditionals, macro expansion
// and every token call, driven by a script. The input is the script's
// length (first byte), the script, then the files. The script's first byte
// chooses word tokens (bit 0); each further byte is one call. Whatever the
// script leaves is read to the end token by token.
#include <cstring>
#include <string>

#include "fuzz_config.h"
#include "fuzz_support.h"
#include "indgen.h"
#include "ut_deftable.h"
#include "ut_source.h"

namespace {

const char* const kLiterals[] = {"=", "{", "}", ",", ";", "\"", "+=", "$", "%", "#", "\\", ""};

const char* literal(FuzzBytes& script) { return kLiterals[script.byte() % std::size(kLiterals)]; }

void step(SourceReader& reader, FuzzBytes& script) {
  switch (script.byte() % 16) {
    case 0: reader.nextToken(); break;
    case 1: reader.atEnd(); break;
    case 2: reader.atEndOfLine(); break;
    case 3: reader.skipRestOfLine(); break;
    case 4: reader.acceptLiteral(literal(script)); break;
    case 5: reader.acceptEither(literal(script), literal(script)); break;
    case 6: reader.nextTokenUnless(literal(script)); break;
    case 7: reader.nextTokenUnlessEither(literal(script), literal(script)); break;
    case 8: reader.readUntil(literal(script)); break;
    case 9: reader.readUntilUnless(literal(script), literal(script)); break;
    case 10: reader.restOfLine(); break;
    case 11: reader.expect(literal(script)); break;
    case 12: reader.expectNumber(); break;
    case 13: {
      const char* token = reader.nextToken();
      char* text = reader.unquote(token);
      if (text) FUZZ_CHECK("source.unquote_in_place", text == token);
      break;
    }
    case 14: reader.positionText(); break;
    default: FUZZ_CHECK("source.depth_bounded", reader.fileDepth() <= UT_SOURCE_MAX_FILE_DEPTH); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  FuzzBytes input(data, size);
  const std::string_view script_bytes = input.take(input.byte());
  const std::string_view files = input.rest();
  const std::string path = fuzz_write_config(reinterpret_cast<const uint8_t*>(files.data()), files.size());
  FuzzBytes script(reinterpret_cast<const uint8_t*>(script_bytes.data()), script_bytes.size());
  DefinitionTable global;
  global.set("GLOBAL", "global value", 0);
  global.set("TWICE", "GLOBAL GLOBAL", 0);
  const bool word_tokens = (script.byte() & 1) != 0;
  {
    SourceReader reader(0, word_tokens, &global, fuzz_config_hooks());
    FUZZ_CHECK("source.opens", reader.open(path.c_str()));
    while (!script.empty()) step(reader, script);
    bool ended = false;
    for (int i = 0; i < 100000 && !ended; ++i) ended = reader.nextToken() == nullptr;
    if (ended) FUZZ_CHECK("source.ends", reader.atEnd());
  }
  return 0;
}
