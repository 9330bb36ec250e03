// The paths that the transport and the flash service run for every message
// and every block, each beside the standard way of doing the same work:
// checksums, message-body arrays and words, formatting, string lists,
// escaping, name lookups, and reading the chip database.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gen_asprintf.h"
#include "gen_bytes.h"
#include "gen_format.h"
#include "indgen.h"
#include "ut_attrfile.h"
#include "ut_bytebuffer.h"
#include "ut_deftable.h"
#include "ut_source.h"
#include "ut_stringlist.h"

namespace {

// ---- CRC-32 -------------------------------------------------------------------

std::vector<uint8_t> pattern_bytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  uint32_t state = 1;
  for (uint8_t& b : bytes) {
    // The arithmetic wraps modulo 2^32, which is well defined for unsigned values, so the bytes
    // are the same in each run. Starting from 1, the first state is 1015568748.
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat quickly: the lowest
    // one merely alternates. The first byte is 1015568748 >> 24 = 60.
    b = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

// The block is made ahead of the loop, so only the checksum is timed. BM_TableCrc32 runs over
// identical bytes, which makes the two rates directly comparable.
void BM_GenCrc32(benchmark::State& state) {
  const std::vector<uint8_t> block = pattern_bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(gen_crc32(block.data(), block.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The textbook method: one step of a 256-entry table per byte.
void BM_TableCrc32(benchmark::State& state) {
  // Filled before the timed loop, so building the table does not count against this method.
  uint32_t table[256];
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Eight steps, one per bit of the index, from the lowest bit up. Index 128 is shifted down to
    // 1 in seven steps, and the eighth finds the bit set and leaves 0xEDB88320; index 0 stays 0.
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  const std::vector<uint8_t> block = pattern_bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Starting from all ones makes leading zero bytes change the result; the complement after the
    // loop is the other half of the same convention.
    uint32_t crc = 0xFFFFFFFFu;
    // The low byte of the running value, mixed with the data byte, picks the table entry, and the
    // other 24 bits move down to meet the following bytes. Each step therefore depends on the one
    // before it.
    for (uint8_t b : block) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    benchmark::DoNotOptimize(~crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_GenCrc32)->Arg(64 << 10);
BENCHMARK(BM_TableCrc32)->Arg(64 << 10);

// ---- Message-body arrays and words ------------------------------------------

constexpr int kElements = 16384;

void BM_ByteBufferPutArray32(benchmark::State& state) {
  std::vector<uint32_t> values(kElements, 0x12345678u);
  // The 44 bytes in front and the 65536 of the array come to 65580, within the 65600 asked for
  // here.
  ByteBuffer b(kElements * 4 + 64);
  for (auto _ : state) {
    // Going back to the same position makes each pass overwrite the same region instead of
    // appending. BM_MemcpyArray copies to offset 44 too, so both write at the same distance from
    // the start of their data.
    b.seekWrite(44);  // after a packet header
    b.putArray(values.data(), kElements, 4);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kElements * 4);
}

void BM_ByteBufferGetArray32(benchmark::State& state) {
  // The vector first supplies the array and then receives it back, so its contents stay the same
  // from pass to pass.
  std::vector<uint32_t> values(kElements, 0x12345678u);
  ByteBuffer b;
  b.putArray(values.data(), kElements, 4);
  for (auto _ : state) {
    // Without the rewind, the second pass would start behind the only array in the buffer.
    b.seekRead(0);
    b.getArray(values.data(), kElements, 4);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kElements * 4);
}

void BM_ByteBufferGetArray64(benchmark::State& state) {
  // Half as many elements of twice the width: 8192 * 8 is again 65536 bytes, which is why the byte
  // count below can use kElements * 4.
  std::vector<uint64_t> values(kElements / 2, 0x0123456789abcdefull);
  ByteBuffer b;
  // Set before the array is put and not touched again, so writing and reading run under one
  // setting.
  b.setWordOrder(true);
  b.putArray(values.data(), kElements / 2, 8);
  for (auto _ : state) {
    b.seekRead(0);
    b.getArray(values.data(), kElements / 2, 8);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kElements * 4);
}

void BM_MemcpyArray(benchmark::State& state) {
  std::vector<uint32_t> values(kElements, 0x12345678u);
  std::vector<uint8_t> wire(kElements * 4 + 44);
  for (auto _ : state) {
    std::memcpy(wire.data() + 44, values.data(), kElements * 4);
    benchmark::DoNotOptimize(wire.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kElements * 4);
}
// All four move 65536 bytes per pass, so their byte rates can be read side by side, with memcpy as
// the yardstick.
BENCHMARK(BM_ByteBufferPutArray32);
BENCHMARK(BM_ByteBufferGetArray32);
BENCHMARK(BM_ByteBufferGetArray64);
BENCHMARK(BM_MemcpyArray);

void BM_ByteBufferGetInt32(benchmark::State& state) {
  ByteBuffer b;
  for (int i = 0; i < kElements; ++i) b.putInt32(static_cast<uint32_t>(i));
  for (auto _ : state) {
    b.seekRead(0);
    // Adding the words up gives each read a visible use. The total of 0 to 16383 is 134209536,
    // which fits in 32 bits.
    uint32_t sum = 0;
    for (int i = 0; i < kElements; ++i) sum += b.getInt32();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kElements);
}

void BM_MemcpyGetInt32(benchmark::State& state) {
  std::vector<uint8_t> wire(kElements * 4);
  for (int i = 0; i < kElements; ++i) std::memcpy(wire.data() + 4 * i, &i, 4);
  for (auto _ : state) {
    uint32_t sum = 0;
    // The test asks for four whole bytes before each read; with 65536 bytes the last word starts
    // at 65532. It plays the part of a bounds check per word.
    for (size_t at = 0; at + 4 <= wire.size(); at += 4) {
      uint32_t word;
      // Copying into a local reads the word without needing the byte pointer to be aligned or cast
      // to another type.
      std::memcpy(&word, wire.data() + at, 4);
      sum += word;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kElements);
}
BENCHMARK(BM_ByteBufferGetInt32);
BENCHMARK(BM_MemcpyGetInt32);

// ---- Formatting -------------------------------------------------------------------

const std::string kLongText(1000, 'x');
// Free of percent signs, so it can be passed as a format with no arguments, and short enough for
// the 128-byte buffers below to take it whole.
const char kLiteral[] = "a sixty-four character literal with no directive in it at all..";

// The formats go through DoNotOptimize, so that the compiler cannot turn
// the C library's calls into plain copies.
void BM_GenSnprintfLongString(benchmark::State& state) {
  // Room for the 1000 characters and the terminator, so nothing is cut off and the cost is that of
  // copying the full text.
  char buf[2048];
  const char* format = "%s";
  for (auto _ : state) {
    benchmark::DoNotOptimize(format);
    benchmark::DoNotOptimize(gen_snprintf(buf, sizeof buf, format, kLongText.c_str()));
  }
}

void BM_SnprintfLongString(benchmark::State& state) {
  char buf[2048];
  const char* format = "%s";
  for (auto _ : state) {
    benchmark::DoNotOptimize(format);
    benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, format, kLongText.c_str()));
  }
}

// A literal format with no arguments on purpose: the warning about formats
// that are not literals is off for the two calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
void BM_GenSnprintfLiteral(benchmark::State& state) {
  char buf[128];
  const char* format = kLiteral;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format);
    benchmark::DoNotOptimize(gen_snprintf(buf, sizeof buf, format));
  }
}

void BM_SnprintfLiteral(benchmark::State& state) {
  char buf[128];
  const char* format = kLiteral;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format);
    benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, format));
  }
}
#pragma GCC diagnostic pop

void BM_GenAsprintfLongString(benchmark::State& state) {
  for (auto _ : state) {
    // The result has 2001 characters. It is released by gen_hook_free in the same pass, so
    // allocation and release are both part of the time, as they are for the string in
    // BM_StdStringConcat.
    char* text = gen_asprintf("%s|%s", kLongText.c_str(), kLongText.c_str());
    benchmark::DoNotOptimize(text);
    gen_hook_free(text);
  }
}

void BM_StdStringConcat(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = kLongText + "|" + kLongText;
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_GenSnprintfLongString);
BENCHMARK(BM_SnprintfLongString);
BENCHMARK(BM_GenSnprintfLiteral);
BENCHMARK(BM_SnprintfLiteral);
BENCHMARK(BM_GenAsprintfLongString);
BENCHMARK(BM_StdStringConcat);

// ---- Strings: split, escape, lookups by name ------------------------------------

std::string word_text(int words) {
  std::string text;
  // Indices divisible by 3 are followed by a semicolon and the others by a comma, so both
  // delimiters occur: four words give "word0;word1,word2,word3;". The text ends in a delimiter.
  for (int i = 0; i < words; ++i) text += "word" + std::to_string(i) + (i % 3 ? "," : ";");
  return text;
}

void BM_StringListSplit(benchmark::State& state) {
  const UTString text(word_text(static_cast<int>(state.range(0))).c_str());
  const UTString delimiters(",;");
  for (auto _ : state) {
    // A new list per pass, so that words do not pile up; making and destroying it is timed, as for
    // the vector in BM_StdStringSplit.
    StringList list;
    list.split(delimiters, text);
    benchmark::DoNotOptimize(list.count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.length());
}

void BM_StdStringSplit(benchmark::State& state) {
  const std::string text = word_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::string> list;
    size_t start = 0;
    // The index runs one past the last character so that the end of the text closes a word like a
    // delimiter would. The size test on the next line comes first and keeps that index from being
    // used to read.
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && text[i] != ',' && text[i] != ';') continue;
      // Empty words are dropped. In "word0;word1," the delimiters at 5 and 11 each close a word
      // and set start to 6 and then 12; at the end i is 12 too, so nothing is added.
      if (i > start) list.emplace_back(text, start, i - start);
      start = i + 1;
    }
    benchmark::DoNotOptimize(list.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StringListSplit)->Arg(1000);
BENCHMARK(BM_StdStringSplit)->Arg(1000);

const std::string kEscapable = [] {
  std::string text;
  // Every tenth piece carries two double quotes and a backslash: 40 pieces of 10 characters and
  // 360 of 11 make 4360 characters, of which 120 need escaping.
  for (int i = 0; i < 400; ++i) text += i % 10 == 0 ? "say \"hi\"\\ " : "plain text ";
  return text;
}();

void BM_GenEscapeString(benchmark::State& state) {
  for (auto _ : state) {
    char* text = gen_escape_string(kEscapable.c_str(), '"', 1);
    benchmark::DoNotOptimize(text);
    gen_hook_free(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kEscapable.size()));
}

void BM_StdStringEscape(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = "\"";
    for (char c : kEscapable) {
      // The backslash goes in ahead of the character it protects. With the 120 escapes and the two
      // enclosing quotes, 4360 characters become 4482.
      if (c == '"' || c == '\'' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kEscapable.size()));
}
BENCHMARK(BM_GenEscapeString);
BENCHMARK(BM_StdStringEscape);

std::vector<std::string> macro_names() {
  std::vector<std::string> names;
  // Since 37 is odd, it shares no factor with 256, and the numbers are a permutation of 0 to 255:
  // 0, 37, 74, and so on, with 259 wrapping to 3 at i = 7. The names are thus distinct but neither
  // added nor looked up in sorted order.
  for (int i = 0; i < 256; ++i) names.push_back("__MACRO_" + std::to_string(i * 37 % 256) + "__");
  return names;
}

void BM_DefinitionLookupByText(benchmark::State& state) {
  const std::vector<std::string> names = macro_names();
  DefinitionTable table;
  // The same names are set and then looked up, so the loop measures hits alone. One pass is 256
  // lookups, which the item count takes into account.
  for (const std::string& name : names) table.set(name.c_str(), "value", 0);
  for (auto _ : state)
    for (const std::string& name : names) benchmark::DoNotOptimize(table.lookup(name.c_str()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(names.size()));
}

void BM_StdMapLookupByText(benchmark::State& state) {
  const std::vector<std::string> names = macro_names();
  // The transparent comparator lets find take the C string as it is; with the default one, each
  // lookup would first build a std::string.
  std::map<std::string, std::string, std::less<>> table;
  for (const std::string& name : names) table.emplace(name, "value");
  for (auto _ : state)
    for (const std::string& name : names) benchmark::DoNotOptimize(table.find(name.c_str()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_DefinitionLookupByText);
BENCHMARK(BM_StdMapLookupByText);

// ---- Reading the chip database ---------------------------------------------------

std::string chip_entry(int i) {
  std::ostringstream out;
  // The index goes into both the block name and jedec_did, so the entries differ from each other.
  // Entry 0 gets 0x216 and entry 10 gets 0x220; std::dec then ends the hexadecimal mode.
  out << "    chip" << i << " {\n"
      << "        cpu_name = \"MPC5606S\"\n"
      << "        midr = 0x5606\n"
      << "        midr2_sf = yes\n"
      << "        jedec_mid = 0x01\n"
      << "        jedec_did = 0x" << std::hex << (0x0216 + i) << std::dec << "\n"
      << "        qspi_reg_base = 0xC3FB0000  # the module's base\n"
      << "        geometry {\n"
      << "            main {\n"
      << "                address = 0x20010000\n"
      << "                count = 127\n"
      << "                size = \"64KB\"\n"
      << "                page_bytes = 256\n"
      << "            }\n"
      << "        }\n"
      << "    }\n";
  return out.str();
}

// A chip database of the given number of entries, optionally led by one
// attribute whose value is a single line of 1 MiB.
class ChipFile {
 public:
  ChipFile(int entries, bool longLine) {
    m_path = (std::filesystem::temp_directory_path() /
             ("hot_path_bench_" + std::to_string(entries) + (longLine ? "_long" : "") + ".odb"))
                .string();
    // Binary mode keeps newlines as single bytes, so the position read at the end is the size of
    // the file on disk. The stream is closed when the constructor returns, before a benchmark
    // opens the file.
    std::ofstream out(m_path, std::ios::binary);
    if (longLine) out << "banner = \"" << std::string(1 << 20, 'b') << "\"\n";
    out << "mpc560xs_spi_chips {\n";
    for (int i = 0; i < entries; ++i) out << chip_entry(i);
    out << "}\n";
    m_size = static_cast<int64_t>(out.tellp());
  }
  ~ChipFile() { std::remove(m_path.c_str()); }
  // A copy would remove the same file a second time, possibly while the other object's benchmark
  // still reads it.
  ChipFile(const ChipFile&) = delete;
  ChipFile& operator=(const ChipFile&) = delete;
  const char* path() const { return m_path.c_str(); }
  int64_t size() const { return m_size; }

 private:
  std::string m_path;
  int64_t m_size = 0;
};

void BM_AttributeFileRead(benchmark::State& state) {
  ChipFile file(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    // A fresh object for each pass, so every read starts from an empty tree; its construction and
    // destruction are in the time. The file itself is written once, before the loop.
    AttributeFile db("flash chips", nullptr, false);
    benchmark::DoNotOptimize(db.readFile(file.path()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file.size());
}

// The source reader's tokens alone, without building a tree.
void BM_SourceReaderTokens(benchmark::State& state) {
  ChipFile file(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    // Made and opened anew each time, since one pass consumes the tokens to the end. Setting this
    // beside BM_AttributeFileRead shows how much of that time goes into more than tokenising.
    SourceReader reader(0, true, nullptr, nullptr);
    reader.open(file.path());
    size_t tokens = 0;
    while (reader.nextToken()) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file.size());
}

// Lines read with getline and cut into blank-separated words.
void BM_GetlineWords(benchmark::State& state) {
  ChipFile file(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    std::ifstream in(file.path(), std::ios::binary);
    std::string line;
    size_t words = 0;
    while (std::getline(in, line)) {
      // One stream per line, built and destroyed inside the timing, so this is a plain baseline
      // and not the fastest way to split words.
      std::istringstream split(line);
      std::string word;
      while (split >> word) ++words;
    }
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file.size());
}
// The first two cases differ tenfold in entries and show the growth; the last two have equal
// entries and differ in the leading 1 MiB line, which shows what a long line costs.
BENCHMARK(BM_AttributeFileRead)->Args({2000, 0})->Args({200, 0})->Args({200, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourceReaderTokens)->Args({2000, 0})->Args({200, 0})->Args({200, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetlineWords)->Args({2000, 0})->Args({200, 0})->Args({200, 1})->Unit(benchmark::kMillisecond);

}  // namespace

// The macro defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
