// The field codec that every generated interface runs on: a body of 20
// fields (eight 32-bit and four 64-bit numbers, four texts, four flags) and
// a list of 1,000 32-bit values, written and read through the generated
// tables of bench/fieldbench as binary bodies and as ascii bodies, beside
// memcpy of the same binary bytes. BM_WordListLog logs a list of 8,192
// values below 256 (logged as an 8 KiB array of bytes is, "0x.., " each)
// on an endpoint's fixed log, which keeps the first 16,383 characters of
// the line, and, as the alternative, on a growable log that keeps it whole.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "fieldbench_interface.h"
#include "indgen.h"
#include "stp_log.h"

namespace {

struct Twenty {
  int32_t u4[8] = {1, -2, 0x7fffffff, 4, 0x12345678, 6, 7, 8};
  uint64_t u8[4] = {1, 0x0102030405060708ull, ~0ull, 42};
  const char* str[4] = {"mpc560xs", "flash/flash_chips.odb", "s25fl128", "a longer text of thirty-one b"};
  bool u1[4] = {true, false, true, true};

  // The fields in the row's order, for the codec.
  void bind(const void** values) const {
    for (int i = 0; i < 8; ++i) values[i] = &u4[i];
    for (int i = 0; i < 4; ++i) values[8 + i] = &u8[i];
    for (int i = 0; i < 4; ++i) values[12 + i] = &str[i];
    for (int i = 0; i < 4; ++i) values[16 + i] = &u1[i];
  }
};

const STPRowDef& twentyRow() { return fieldBenchReceiveRows[0]; }

// An identity tag map: the reader is its own writer.
std::vector<int32_t> identityTags() {
  std::vector<int32_t> tags(fieldBenchFieldNameCount);
  std::iota(tags.begin(), tags.end(), 0);
  return tags;
}

std::unique_ptr<STPMessage> newBody(int32_t type) {
  return std::make_unique<STPMessage>(1, 2, type, 0, 0, STP_FLAG_ONE_WAY, 0, 0);
}

// A received copy of the body that write() writes.
template <class Write>
std::unique_ptr<STPIncomingMessage> received(int32_t type, Write write) {
  auto m = newBody(type);
  write(*m);
  m->finalize(2);
  int32_t headerLength = 0;
  int32_t bodyLength = 0;
  const uint8_t* bytes = m->getBytes(&headerLength, &bodyLength);
  return std::make_unique<STPIncomingMessage>(bytes, headerLength, bodyLength);
}

// A received body as it was before it was read: the binary reader marks
// the fields it finds, so every pass starts from the bytes as they arrived
// (a copy of the body, which the memcpy benchmarks measure alone).
class Pristine {
 public:
  explicit Pristine(STPIncomingMessage& m)
      : m_message(m), m_bytes(m.buffer.data(), m.buffer.data() + m.buffer.dataSize()) {}
  STPIncomingMessage& restore() {
    std::memcpy(m_message.buffer.data(), m_bytes.data(), m_bytes.size());
    const int32_t body = m_message.header.headerLength;
    m_message.buffer.seekRead(body);
    m_message.nextFieldPos = body;
    m_message.scopeEnd = body + m_message.header.bodyLength;
    m_message.asciiNext = reinterpret_cast<const char*>(m_message.buffer.data()) + body;
    return m_message;
  }

 private:
  STPIncomingMessage& m_message;
  std::vector<uint8_t> m_bytes;
};

void writeTwenty(STPMessage& m, int32_t type) {
  static const Twenty twenty;
  const void* values[20];
  twenty.bind(values);
  stpEncodeFields(m, type, twentyRow(), STP_ROLE_ALL, values);
}

void BM_TwentyFieldsWrite(benchmark::State& state) {
  const auto type = static_cast<int32_t>(state.range(0));
  auto m = newBody(type);
  for (auto _ : state) {
    m->buffer.seekWrite(STP_HEADER_LENGTH);
    writeTwenty(*m, type);
    benchmark::DoNotOptimize(m->buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (m->buffer.dataSize() - STP_HEADER_LENGTH));
}
BENCHMARK(BM_TwentyFieldsWrite)->Arg(STP_MSG_BINARY)->Arg(STP_MSG_ASCII)->ArgName("type");

void BM_TwentyFieldsRead(benchmark::State& state) {
  const auto type = static_cast<int32_t>(state.range(0));
  auto m = received(type, [type](STPMessage& out) { writeTwenty(out, type); });
  const std::vector<int32_t> tags = identityTags();
  Twenty read;
  void* values[20];
  read.bind(const_cast<const void**>(values));
  Pristine pristine(*m);
  for (auto _ : state) {
    stpDecodeFields(pristine.restore(), type, tags.data(), twentyRow(), STP_ROLE_ALL, values);
    benchmark::DoNotOptimize(read.u8[3]);
    stpReleaseFields(twentyRow(), STP_ROLE_ALL, values);
  }
}
BENCHMARK(BM_TwentyFieldsRead)->Arg(STP_MSG_BINARY)->Arg(STP_MSG_ASCII)->ArgName("type");

constexpr int32_t kWords = 1000;

BenchWords words() {
  static std::vector<uint32_t> values = [] {
    std::vector<uint32_t> v(kWords);
    std::iota(v.begin(), v.end(), 0xfff00000u);
    return v;
  }();
  return BenchWords{kWords, values.data()};
}

void writeWords(STPMessage& m, int32_t type) {
  const BenchWords list = words();
  const void* values[] = {&list};
  stpEncodeFields(m, type, fieldBenchReceiveRows[1], STP_ROLE_ALL, values);
}

void BM_WordListWrite(benchmark::State& state) {
  const auto type = static_cast<int32_t>(state.range(0));
  auto m = newBody(type);
  for (auto _ : state) {
    m->buffer.seekWrite(STP_HEADER_LENGTH);
    writeWords(*m, type);
    benchmark::DoNotOptimize(m->buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWords * 4);
}
BENCHMARK(BM_WordListWrite)->Arg(STP_MSG_BINARY)->Arg(STP_MSG_ASCII)->ArgName("type");

void BM_WordListRead(benchmark::State& state) {
  const auto type = static_cast<int32_t>(state.range(0));
  auto m = received(type, [type](STPMessage& out) { writeWords(out, type); });
  const std::vector<int32_t> tags = identityTags();
  Pristine pristine(*m);
  for (auto _ : state) {
    BenchWords list{};
    void* values[] = {&list};
    stpDecodeFields(pristine.restore(), type, tags.data(), fieldBenchReceiveRows[1], STP_ROLE_ALL, values);
    benchmark::DoNotOptimize(list.data);
    list.destroy();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWords * 4);
}
BENCHMARK(BM_WordListRead)->Arg(STP_MSG_BINARY)->Arg(STP_MSG_ASCII)->ArgName("type");

constexpr int32_t kLoggedValues = 8192;

void BM_WordListLog(benchmark::State& state) {
  std::vector<uint32_t> bytes(kLoggedValues);
  for (int32_t i = 0; i < kLoggedValues; ++i) bytes[size_t(i)] = uint32_t(i) & 0xff;
  const BenchWords list{kLoggedValues, bytes.data()};
  const void* values[] = {&list};
  STPLog log;
  log.setGrowable(state.range(0) != 0);
  for (auto _ : state) {
    log.logStart(nullptr);
    log.append("RECV: Words: ");
    stpLogFields(log, fieldBenchReceiveRows[1], STP_ROLE_ALL, values);
    log.logEnd(nullptr);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLoggedValues);
}
BENCHMARK(BM_WordListLog)->Arg(0)->Arg(1)->ArgName("growable");

// What the read benchmarks spend restoring the body before each pass.
void BM_WordListRestore(benchmark::State& state) {
  auto m = received(STP_MSG_BINARY, [](STPMessage& out) { writeWords(out, STP_MSG_BINARY); });
  Pristine pristine(*m);
  for (auto _ : state) {
    benchmark::DoNotOptimize(pristine.restore().buffer.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WordListRestore);

// The yardstick: the binary body's bytes copied as they stand.
void BM_WordListMemcpy(benchmark::State& state) {
  auto m = newBody(STP_MSG_BINARY);
  writeWords(*m, STP_MSG_BINARY);
  const size_t size = static_cast<size_t>(m->buffer.dataSize());
  std::vector<uint8_t> into(size);
  for (auto _ : state) {
    std::memcpy(into.data(), m->buffer.data(), size);
    benchmark::DoNotOptimize(into.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWords * 4);
}
BENCHMARK(BM_WordListMemcpy);

void BM_TwentyFieldsMemcpy(benchmark::State& state) {
  auto m = newBody(STP_MSG_BINARY);
  writeTwenty(*m, STP_MSG_BINARY);
  const size_t size = static_cast<size_t>(m->buffer.dataSize() - STP_HEADER_LENGTH);
  std::vector<uint8_t> into(size);
  for (auto _ : state) {
    std::memcpy(into.data(), m->buffer.data() + STP_HEADER_LENGTH, size);
    benchmark::DoNotOptimize(into.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TwentyFieldsMemcpy);

}  // namespace

BENCHMARK_MAIN();
