// Ascii message bodies: writing and reading a body of 20 fields (10 numbers,
// 10 strings), read in the order written, against the C library's snprintf
// and strtoul doing the same work on the same fields.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "indgen.h"
#include "stp_ascii.h"

namespace {

constexpr int kFields = 10;

// The four tables are parallel: index i pairs a name with its value, and the readers rely on the
// same order, number first and then string. A change to kFields needs all four changed.
const char* const kIntNames[kFields] = {"ti", "bi", "addr", "size", "flags", "id", "count", "offset", "crc", "mode"};
const char* const kStringNames[kFields] = {"name", "path", "chip", "vendor", "cpu",
                                           "site", "user", "text", "file", "note"};
// The values run from 0 to 0xFFFFFFFF, so hex fields of one to eight digits are covered.
const uint32_t kInts[kFields] = {0x1, 0xC3F90004, 0x40000000, 0x10000, 0x41, 0x5, 0x3FF, 0xFFFFFFFF, 0x1234ABCD, 0};
const char* const kStrings[kFields] = {"mpc560xs",     "flash/flash_chips.odb", "s25fl128", "spansion", "e200z0h",
                                       "/opt/site",    "someone",               "ok",       "boot.bin", "no escapes here"};

void writeBody(STPMessage& m) {
  for (int i = 0; i < kFields; ++i) {
    asciiPutInt(m, kIntNames[i], kInts[i]);
    asciiPutString(m, kStringNames[i], kStrings[i]);
  }
}

void BM_AsciiWriteBody(benchmark::State& state) {
  STPMessage m(1, 2, STP_MSG_ASCII, 0, 0, 0x41, 0, 0);
  for (auto _ : state) {
    // Back to just behind the header, so each pass overwrites the last body instead of appending
    // to it.
    m.buffer.seekWrite(STP_HEADER_LENGTH);
    writeBody(m);
    benchmark::DoNotOptimize(m.buffer.data());
  }
}
BENCHMARK(BM_AsciiWriteBody);

void BM_SnprintfWriteBody(benchmark::State& state) {
  char text[1024];
  for (auto _ : state) {
    size_t at = 0;
    for (int i = 0; i < kFields; ++i) {
      // The offset advances by snprintf's return value, which counts the full text even when cut
      // off. The 20 fields must therefore fit in the 1024 bytes, or the remaining size would wrap
      // around.
      at += static_cast<size_t>(std::snprintf(text + at, sizeof text - at, "%s:0x%x ", kIntNames[i], kInts[i]));
      at += static_cast<size_t>(std::snprintf(text + at, sizeof text - at, "%s:\"%s\" ", kStringNames[i], kStrings[i]));
    }
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SnprintfWriteBody);

// Both readers parse this text, so they do the same work on the same bytes.
std::string bodyText() {
  STPMessage m(1, 2, STP_MSG_ASCII, 0, 0, 0x41, 0, 0);
  writeBody(m);
  return std::string(stpBodyStart(m), reinterpret_cast<const char*>(m.buffer.data()) + m.buffer.dataSize());
}

void BM_AsciiReadBody(benchmark::State& state) {
  std::unique_ptr<STPIncomingMessage> m(stpIncomingFromText(bodyText().c_str()));
  const char* start = stpBodyStart(*m);
  for (auto _ : state) {
    m->buffer.seekRead(STP_HEADER_LENGTH);
    // Reading moves the position on, so each pass has to start again at the first field.
    m->asciiNext = start;
    uint32_t sum = 0;
    for (int i = 0; i < kFields; ++i) {
      sum += asciiGetInt(*m, kIntNames[i]);
      char* text = asciiGetString(*m, kStringNames[i]);
      sum += static_cast<uint32_t>(text[0]);
      // The caller owns the returned string and frees it through the library's hook.
      gen_hook_free(text);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_AsciiReadBody);

// The same walk by hand: past each name and colon, strtoul for a number, a
// new copy of the characters between the quotes for a string.
void BM_StrtoulReadBody(benchmark::State& state) {
  const std::string body = bodyText();
  for (auto _ : state) {
    const char* p = body.c_str();
    uint32_t sum = 0;
    for (int i = 0; i < kFields; ++i) {
      char* end = nullptr;
      p = std::strchr(p, ':') + 1;
      sum += static_cast<uint32_t>(std::strtoul(p, &end, 16));
      // strtoul stops behind the digits, so the next colon belongs to the string field; 2 skips
      // that colon and the opening quote.
      p = std::strchr(end, ':') + 2;
      // The first quote ends the value because no string in kStrings holds a quote or an escape.
      const char* close = std::strchr(p, '"');
      const size_t n = static_cast<size_t>(close - p);
      char* text = static_cast<char*>(std::malloc(n + 1));
      std::memcpy(text, p, n);
      text[n] = '\0';
      sum += static_cast<uint32_t>(text[0]);
      std::free(text);
      // Past the closing quote and the space behind it, to the next name.
      p = close + 2;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_StrtoulReadBody);

}  // namespace

BENCHMARK_MAIN();
