// The client's answers to the service's nested requests, asked by the fake
// driver from inside one of its handlers over the in-process pair, against
// the simulated MPC560xS: handles, the bank state, the erase-block layout,
// the erase timer on the target's clock, target access, runs, block
// buffers and the service's texts.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "indgen.h"

namespace flashhost_test {
namespace {

using flashhost::kArchInfoWords;

// The heap parts of an answer, given back at the end of a scope.
struct Got {
  // The start state of no error: id 0 and a null text. An answer with no error leaves einfo
  // looking exactly like this, so tests that expect success compare with 0 and nullptr.
  EInfo einfo{0, nullptr};
  FlashDriverArray8 bytes{0, nullptr};
  FlashDriverArray32 words{0, nullptr};
  char* text = nullptr;
  // Most scopes fill only one or two of the parts, so each release here also runs on zero counts
  // and null pointers. The parts are owned, so hand a Got on by reference or pointer: a copy would
  // release the same memory twice. For the same reason each request that fills a part gets its own
  // member or object instead of overwriting an earlier answer.
  ~Got() {
    einfo.destroy();
    bytes.destroy();
    words.destroy();
    gen_hook_free(text);
  }
  // Makes a missing text visible in comparisons, where building a std::string from a null pointer
  // would be undefined.
  std::string str() const { return einfo.str ? einfo.str : "<null>"; }
};

// googletest builds a new fixture for each test, so regions, timers, breakpoints and refusal
// counts set by one test never reach the next.
class NestedAnswers : public ::testing::Test {
 protected:
  ClientWithDriver c;
};

// ---- Handles ---------------------------------------------------------------------------

TEST_F(NestedAnswers, HandlesLieAbove4GiBAndNameTheirBankAndTarget) {
  // A handle that passes 32 bits somewhere loses its upper half. Because the issued values need
  // more than 32 bits, such a cut handle can't equal the issued one and is noticed.
  EXPECT_GT(c.ti, uint64_t{1} << 32);
  EXPECT_GT(c.bi, uint64_t{1} << 32);
  // The low word must not be zero either, or a cut handle would turn into 0, the value that get_bi
  // answers when there is no such bank.
  EXPECT_NE(c.ti & 0xFFFFFFFF, 0u);
  EXPECT_NE(c.ti, c.bi);
  c.inside([&](FakeDriver& d) {
    // `none` starts at 7 so that the 0 expected below proves that an answer was written. Most out
    // variables in these tests start at a value no correct answer has, for this reason.
    uint64_t ti = 0, bi = 0, none = 7;
    d.send_get_ti(c.bi, &ti);
    d.send_get_bi(c.ti, 0, &bi);
    d.send_get_bi(c.ti, 1, &none);
    EXPECT_EQ(ti, c.ti);
    EXPECT_EQ(bi, c.bi);
    EXPECT_EQ(none, 0u);  // the target has no bank 1
  });
  // Asking a valid target for a bank it lacks is an ordinary question answered with 0, so it must
  // not count as a refusal.
  EXPECT_EQ(c.client->refusals(), 0u);
}

// One request with a handle that the client did not issue, and its answer
// as text; every answer must be the preset, with einfo {4, ...} where the
// request asks for error information.
struct HandleCase {
  const char* name;
  bool bank;  // the request takes a bank handle, else a target handle
  // Sends the request with the given handle and returns what came back as text. Out variables
  // start at 9, or {1, 1} for addresses, so a request that leaves them alone gives text that
  // differs from the expected preset. Requests without an answer return an empty string.
  std::function<std::string(FakeDriver&, uint64_t)> send;
};

// Signed values are widened to 64 bits first, so -1 would print as 18446744073709551615, not as
// "-1".
std::string num(uint64_t v) { return std::to_string(v); }
std::string adr(const GAdr& a) { return num(wide(a)); }
// Gives "id:text", for example "4:unknown target handle 0x1", or "0:<null>" when no error was
// filled in. The text is copied out here because the Got that owns it ends with the calling
// lambda.
std::string einfo_text(Got& g) { return std::to_string(g.einfo.id) + ":" + g.str(); }

std::vector<HandleCase> handle_cases() {
  // The start of RAM, which other tests here read and write without error, so with a good handle
  // these accesses would not fail because of the address. The lambdas capture it by copy because
  // they outlive this function.
  const GAdr ram = address(0x40000000);
  return {
      {"bank_clear", true, [](FakeDriver& d, uint64_t h) { d.send_bank_clear(h); return std::string(); }},
      {"block_erase_elapsed_s", true, [](FakeDriver& d, uint64_t h) { int32_t v = 9; d.send_block_erase_elapsed_s(h, 0, &v); return num(v); }},
      {"block_touched", true, [](FakeDriver& d, uint64_t h) { uint8_t v = 9; d.send_block_touched(h, 0, &v); return num(v); }},
      {"f2_block_address", true, [](FakeDriver& d, uint64_t h) { GAdr a{1, 1}; d.send_f2_block_address(h, 0, &a); return adr(a); }},
      {"f2_block_count", true, [](FakeDriver& d, uint64_t h) { uint16_t v = 9; d.send_f2_block_count(h, &v); return num(v); }},
      {"f2_block_offset", true, [](FakeDriver& d, uint64_t h) { int32_t v = 9; d.send_f2_block_offset(h, 0, &v); return num(v); }},
      {"f2_block_size", true, [](FakeDriver& d, uint64_t h) { int32_t v = 9; d.send_f2_block_size(h, 0, &v); return num(v); }},
      {"f2_block_valid", true, [](FakeDriver& d, uint64_t h) { uint8_t v = 9; d.send_f2_block_valid(h, 0, &v); return num(v); }},
      {"f2_device_size", true, [](FakeDriver& d, uint64_t h) { int32_t v = 9; d.send_f2_device_size(h, &v); return num(v); }},
      {"get_arch_info", true, [](FakeDriver& d, uint64_t h) { Got g; d.send_get_arch_info(h, &g.words); return num(g.words.count); }},
      {"get_base_address", true, [](FakeDriver& d, uint64_t h) { GAdr a{1, 1}; d.send_get_base_address(h, &a); return adr(a); }},
      {"get_blank_map", true, [](FakeDriver& d, uint64_t h) { Got g; int32_t n = 9; d.send_get_blank_map(h, 0, &g.bytes, &n); return num(g.bytes.count) + "/" + num(n); }},
      {"get_block_buffer", true, [](FakeDriver& d, uint64_t h) { Got g; int32_t n = 9; d.send_get_block_buffer(h, 0, &g.bytes, &n); return num(g.bytes.count) + "/" + num(n); }},
      {"get_block_erase_timeout_s", true, [](FakeDriver& d, uint64_t h) { int32_t v = 9; d.send_get_block_erase_timeout_s(h, &v); return num(v); }},
      {"get_chip_bits", true, [](FakeDriver& d, uint64_t h) { int32_t v = 9; d.send_get_chip_bits(h, &v); return num(v); }},
      {"get_device_bits", true, [](FakeDriver& d, uint64_t h) { int32_t v = 9; d.send_get_device_bits(h, &v); return num(v); }},
      {"get_page_bytes", true, [](FakeDriver& d, uint64_t h) { int32_t v = 9; d.send_get_page_bytes(h, 0, &v); return num(v); }},
      {"get_ti", true, [](FakeDriver& d, uint64_t h) { uint64_t v = 9; d.send_get_ti(h, &v); return num(v); }},
      {"get_timed_block", true, [](FakeDriver& d, uint64_t h) { int32_t v = 9; d.send_get_timed_block(h, &v); return num(v); }},
      {"is_bank_setup", true, [](FakeDriver& d, uint64_t h) { uint8_t v = 9; d.send_is_bank_setup(h, &v); return num(v); }},
      {"is_shadow_bank", true, [](FakeDriver& d, uint64_t h) { uint8_t v = 9; d.send_is_shadow_bank(h, &v); return num(v); }},
      {"mark_bank_setup", true, [](FakeDriver& d, uint64_t h) { d.send_mark_bank_setup(h); return std::string(); }},
      {"set_arch_info", true, [](FakeDriver& d, uint64_t h) { uint32_t w[1] = {1}; d.send_set_arch_info(h, {1, w}); return std::string(); }},
      {"set_block_buffer", true, [](FakeDriver& d, uint64_t h) { uint8_t b[1] = {1}; int32_t n = 9; d.send_set_block_buffer(h, 0, {1, b}, &n); return num(n); }},
      {"set_block_erase_timeout_s", true, [](FakeDriver& d, uint64_t h) { d.send_set_block_erase_timeout_s(h, 3); return std::string(); }},
      {"set_device_ports", true, [](FakeDriver& d, uint64_t h) { d.send_set_device_ports(h, 8, 8); return std::string(); }},
      {"set_ebr", true, [](FakeDriver& d, uint64_t h) { d.send_set_ebr(h, 0, 0, 0, 1, 256, 1, 0); return std::string(); }},
      {"set_erased_val", true, [](FakeDriver& d, uint64_t h) { d.send_set_erased_val(h, 0); return std::string(); }},
      {"start_block_timer", true, [](FakeDriver& d, uint64_t h) { d.send_start_block_timer(h, 0); return std::string(); }},
      {"unlock_blocks_enabled", true, [](FakeDriver& d, uint64_t h) { uint8_t v = 9; d.send_unlock_blocks_enabled(h, &v); return num(v); }},
      {"get_agent_start_addr", false, [](FakeDriver& d, uint64_t h) { GAdr a{1, 1}; d.send_get_agent_start_addr(h, &a); return adr(a); }},
      {"get_bi", false, [](FakeDriver& d, uint64_t h) { uint64_t v = 9; d.send_get_bi(h, 0, &v); return num(v); }},
      {"get_block_alignment", false, [](FakeDriver& d, uint64_t h) { int32_t v = 9; d.send_get_block_alignment(h, &v); return num(v); }},
      {"get_cpu_string", false, [](FakeDriver& d, uint64_t h) { Got g; d.send_get_cpu_string(h, &g.text); return std::string(g.text ? g.text : "<null>"); }},
      {"get_target_ram_bytes", false, [](FakeDriver& d, uint64_t h) { int32_t v = 9; d.send_get_target_ram_bytes(h, &v); return num(v); }},
      {"is_big_endian", false, [](FakeDriver& d, uint64_t h) { uint8_t v = 9; d.send_is_big_endian(h, &v); return num(v); }},
      {"set_big_endian", false, [](FakeDriver& d, uint64_t h) { d.send_set_big_endian(h, 0); return std::string(); }},
      {"target_clear_bp", false, [](FakeDriver& d, uint64_t h) { d.send_target_clear_bp(h, 1); return std::string(); }},
      {"target_pad_addr32", false, [](FakeDriver& d, uint64_t h) { GAdr a{1, 1}; d.send_target_pad_addr32(h, 0x100, &a); return adr(a); }},
      {"target_ptr_bits", false, [](FakeDriver& d, uint64_t h) { Got g; int32_t v = 9; d.send_target_ptr_bits(h, 1, &g.einfo, &v); return einfo_text(g) + "/" + num(v); }},
      {"target_read", false, [ram](FakeDriver& d, uint64_t h) { Got g; uint64_t v = 9; d.send_target_read(h, ram, 32, 1, &g.einfo, &v); return einfo_text(g) + "/" + num(v); }},
      {"target_readarray8", false, [ram](FakeDriver& d, uint64_t h) { Got g; d.send_target_readarray8(h, ram, 4, &g.bytes, 1, &g.einfo); return einfo_text(g) + "/" + num(g.bytes.count); }},
      {"target_regread", false, [](FakeDriver& d, uint64_t h) { Got g; uint64_t v = 9; d.send_target_regread(h, "r3", 1, &g.einfo, &v); return einfo_text(g) + "/" + num(v); }},
      {"target_regwrite", false, [](FakeDriver& d, uint64_t h) { Got g; d.send_target_regwrite(h, "r3", 1, 0, 1, &g.einfo); return einfo_text(g); }},
      {"target_run", false, [ram](FakeDriver& d, uint64_t h) { Got g; AgentDescriptor a{ram, ram, 2, ram, 2, 0, 0, 10}; d.send_target_run(h, a, 1, &g.einfo); return einfo_text(g); }},
      {"target_set_bp", false, [ram](FakeDriver& d, uint64_t h) { Got g; int32_t v = 9; d.send_target_set_bp(h, ram, 16, 1, &g.einfo, &v); return einfo_text(g) + "/" + num(v); }},
      {"target_write", false, [ram](FakeDriver& d, uint64_t h) { Got g; d.send_target_write(h, ram, 32, 1, 1, &g.einfo); return einfo_text(g); }},
      {"target_writearray16", false, [ram](FakeDriver& d, uint64_t h) { Got g; uint16_t u[1] = {1}; d.send_target_writearray16(h, ram, {1, u}, 1, 1, 1, &g.einfo); return einfo_text(g); }},
      {"target_writearray32", false, [ram](FakeDriver& d, uint64_t h) { Got g; uint32_t u[1] = {1}; d.send_target_writearray32(h, ram, {1, u}, 1, 1, 1, &g.einfo); return einfo_text(g); }},
      {"target_writearray8", false, [ram](FakeDriver& d, uint64_t h) { Got g; uint8_t u[1] = {1}; d.send_target_writearray8(h, ram, {1, u}, 0, 1, 1, &g.einfo); return einfo_text(g); }},
  };
}

// The answer to a refused handle.
std::string refused_answer(const std::string& name, uint64_t handle) {
  // Answers that are neither a plain 0 nor an error text: addresses come back as all ones, because
  // 0 could be a real address, and buffers come back as no bytes with a length of 0, written
  // "0/0".
  static const std::map<std::string, std::string> answers = {
      {"f2_block_address", num(UINT64_MAX)},  {"get_base_address", num(UINT64_MAX)},
      {"get_agent_start_addr", num(UINT64_MAX)}, {"target_pad_addr32", num(UINT64_MAX)},
      {"get_arch_info", "0"},                 {"get_blank_map", "0/0"},
      {"get_block_buffer", "0/0"},            {"get_cpu_string", "<null>"},
  };
  if (auto it = answers.find(name); it != answers.end()) return it->second;
  // The longest result is 26 characters plus 16 hexadecimal digits and the terminator, 43 bytes,
  // so it fits. The wording can say "target" throughout because the requests in with_einfo all
  // take target handles.
  char text[64];
  std::snprintf(text, sizeof text, "4:unknown target handle 0x%llx", static_cast<unsigned long long>(handle));
  const std::string refusal = text;
  // What follows the error text for each request that asks for error information: "/0" where a
  // value or byte count is returned too, nothing otherwise. target_read thus expects "4:unknown
  // target handle 0x...", then "/0".
  static const std::map<std::string, std::string> with_einfo = {
      {"target_ptr_bits", "/0"}, {"target_read", "/0"}, {"target_readarray8", "/0"}, {"target_regread", "/0"},
      {"target_regwrite", ""},   {"target_run", ""},    {"target_set_bp", "/0"},     {"target_write", ""},
      {"target_writearray16", ""}, {"target_writearray32", ""}, {"target_writearray8", ""},
  };
  if (auto it = with_einfo.find(name); it != with_einfo.end()) return refusal + it->second;
  // These requests return nothing, so their case yields an empty string and only the refusal count
  // can show what happened. A name in none of the tables is expected to answer "0", so a new
  // request with another preset must be added to one of them.
  static const std::set<std::string> no_reply = {"bank_clear",     "mark_bank_setup",  "set_arch_info",
                                                 "set_block_erase_timeout_s", "set_device_ports", "set_ebr",
                                                 "set_erased_val", "start_block_timer", "set_big_endian",
                                                 "target_clear_bp"};
  return no_reply.count(name) ? "" : "0";
}

// Runs each case twice, once with a cut handle and once with a valid handle of the wrong kind. The
// second run shows that the client checks what a handle stands for, not just whether it was ever
// issued.
TEST_F(NestedAnswers, EveryRequestRefusesAHandleItDidNotIssue) {
  const std::vector<HandleCase> cases = handle_cases();
  // Stops the test when a case is added or dropped without adjusting the count, so that a request
  // can't silently go untested.
  ASSERT_EQ(cases.size(), 50u);  // the 54 requests but the four without a handle to check
  for (const HandleCase& k : cases) {
    SCOPED_TRACE(k.name);
    // Each kind's handle cut to its low word, and each kind given as the other.
    for (uint64_t bad : {(k.bank ? c.bi : c.ti) & 0xFFFFFFFF, k.bank ? c.ti : c.bi}) {
      // The client's count keeps growing across cases, so each step compares with the value just
      // before it. Exactly one more is required: a refusal counted twice would fail as well.
      const uint64_t before = c.client->refusals();
      std::string answer;
      // The driver can send nested requests only while one of its handlers runs, so the text is
      // carried out of the lambda and compared afterwards.
      c.inside([&](FakeDriver& d) { answer = k.send(d, bad); });
      std::string expected = refused_answer(k.name, bad);
      EXPECT_EQ(answer, expected);
      EXPECT_EQ(c.client->refusals(), before + 1);
    }
  }
  // get_arch_info has no error field, so the driver sees only an empty array. The reason for the
  // refusal has to appear in the client's error output, naming both the request and the handle.
  EXPECT_NE(c.shown.err.find("the service's get_arch_info named an unknown bank handle 0x80000001"), std::string::npos)
      << c.shown.err;
}

// ---- Bank state ------------------------------------------------------------------------

TEST_F(NestedAnswers, ArchInfoIsKeptWordForWordPerBank) {
  // The second bank is put straight into the client's state, not made through a request. It must
  // exist before the lambda uses its handle.
  const uint64_t other = c.state.add_bank(c.ti, 1, 0x90000000);
  c.inside([&](FakeDriver& d) {
    Got fresh;
    d.send_get_arch_info(c.bi, &fresh.words);
    // An ASSERT inside the lambda leaves only the lambda, not the test. It is used where the
    // following lines index the data, which would be out of bounds with a smaller count.
    ASSERT_EQ(fresh.words.count, kArchInfoWords);
    EXPECT_TRUE(std::all_of(fresh.words.data, fresh.words.data + 32, [](uint32_t w) { return w == 0; }));
    std::vector<uint32_t> words(32);
    // Each word carries its own index, for example 0xA5000005 in word 5, so swapped or shifted
    // words would show up in the comparison.
    for (uint32_t i = 0; i < 32; ++i) words[i] = 0xA5000000 | i;
    d.send_set_arch_info(c.bi, {32, words.data()});
    // A short array fills only the first words. The bank still answers all 32 afterwards, with 9
    // in word 2 and the initial 0 in word 3.
    uint32_t three[3] = {7, 8, 9};
    d.send_set_arch_info(other, {3, three});
    Got got, got_other;
    d.send_get_arch_info(c.bi, &got.words);
    d.send_get_arch_info(other, &got_other.words);
    ASSERT_EQ(got.words.count, 32);
    EXPECT_TRUE(std::equal(words.begin(), words.end(), got.words.data));
    ASSERT_EQ(got_other.words.count, 32);
    EXPECT_EQ(got_other.words.data[2], 9u);
    EXPECT_EQ(got_other.words.data[3], 0u);
  });
}

TEST_F(NestedAnswers, SetUpMarkTimeoutPortsAndErasedValueUntilBankClear) {
  c.inside([&](FakeDriver& d) {
    uint8_t setup = 9;
    int32_t timeout = 9, device = 9, chip = 9;
    d.send_is_bank_setup(c.bi, &setup);
    EXPECT_EQ(setup, 0);
    d.send_mark_bank_setup(c.bi);
    d.send_set_block_erase_timeout_s(c.bi, 5);
    // Different numbers for the two widths, so that an answer mixing up device and chip would be
    // caught.
    d.send_set_device_ports(c.bi, 16, 8);
    d.send_set_erased_val(c.bi, 0);
    d.send_set_erased_val(c.bi, 0x100);  // no byte: refused, the 0 stays
    d.send_is_bank_setup(c.bi, &setup);
    d.send_get_block_erase_timeout_s(c.bi, &timeout);
    d.send_get_device_bits(c.bi, &device);
    d.send_get_chip_bits(c.bi, &chip);
    EXPECT_EQ(setup, 1);
    EXPECT_EQ(timeout, 5);
    EXPECT_EQ(device, 16);
    EXPECT_EQ(chip, 8);
    // Sent only after the values above were read back, so the 0 answers that follow come from the
    // clearing and not from values that were never stored.
    d.send_bank_clear(c.bi);
    d.send_is_bank_setup(c.bi, &setup);
    d.send_get_block_erase_timeout_s(c.bi, &timeout);
    EXPECT_EQ(setup, 0);
    EXPECT_EQ(timeout, 0);
  });
  // Read from the bank's state, as none of the requests used here returns the erased value. It was
  // 0 before bank_clear, so 0xFF shows that clearing restores the default.
  EXPECT_EQ(c.state.bank(c.bi)->erased_value, 0xFF);
  EXPECT_NE(c.shown.err.find("set_erased_val gave 256, not a byte"), std::string::npos) << c.shown.err;
}

TEST_F(NestedAnswers, BankAnswersItsBaseAndNoShadowOrUnlock) {
  c.inside([&](FakeDriver& d) {
    GAdr base{0, 0};
    uint8_t shadow = 9, unlock = 9;
    d.send_get_base_address(c.bi, &base);
    d.send_is_shadow_bank(c.bi, &shadow);
    d.send_unlock_blocks_enabled(c.bi, &unlock);
    EXPECT_EQ(wide(base), 0x80000000u);
    EXPECT_EQ(shadow, 0);
    EXPECT_EQ(unlock, 0);
  });
}

// ---- Erase-block regions -----------------------------------------------------------------

TEST_F(NestedAnswers, RegionsOfSetEbrMakeTheBlocksWithAGapRegion) {
  c.inside([&](FakeDriver& d) {
    // 16 blocks of 4 KiB, a gap of one invalid block of size 0, 8 of 64 KiB.
    d.send_set_ebr(c.bi, 0, 0, 0, 16, 4096, 1, 256);
    // The arguments after the region index are offset, first block, block count, block size,
    // validity and page size. The gap uses up block number 16 but no bytes, so the next region
    // starts at the same offset, 0x10000, with block 17.
    d.send_set_ebr(c.bi, 1, 0x10000, 16, 1, 0, 0, 0);
    d.send_set_ebr(c.bi, 2, 0x10000, 17, 8, 0x10000, 1, 512);
    uint16_t count = 0;
    int32_t size = 0;
    d.send_f2_block_count(c.bi, &count);
    d.send_f2_device_size(c.bi, &size);
    // 16 + 1 + 8: the invalid block counts too, because block numbers must stay continuous for the
    // driver.
    EXPECT_EQ(count, 25);
    // 0x10000 for the small blocks and 0x80000 for the large ones, 0x90000 in all; the gap adds
    // nothing.
    EXPECT_EQ(size, 0x10000 + 8 * 0x10000);
    struct Row {
      int32_t block;
      uint64_t address;
      int32_t offset, size;
      uint8_t valid;
      int32_t page;
    };
    // The address is the bank's base plus the offset. Block 24 is the eighth of its region, so its
    // offset is 0x10000 + (24 - 17) * 0x10000 = 0x80000. The last two rows lie just outside the
    // blocks on either side: their address is all ones and everything else is 0.
    const Row rows[] = {
        {0, 0x80000000, 0, 4096, 1, 256},        {15, 0x8000F000, 0xF000, 4096, 1, 256},
        {16, 0x80010000, 0x10000, 0, 0, 0},      {17, 0x80010000, 0x10000, 0x10000, 1, 512},
        {24, 0x80080000, 0x80000, 0x10000, 1, 512}, {25, UINT64_MAX, 0, 0, 0, 0},
        {-1, UINT64_MAX, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(r.block);
      GAdr at{0, 0};
      int32_t offset = 9, bytes = 9, page = 9;
      uint8_t valid = 9;
      d.send_f2_block_address(c.bi, r.block, &at);
      d.send_f2_block_offset(c.bi, r.block, &offset);
      d.send_f2_block_size(c.bi, r.block, &bytes);
      d.send_f2_block_valid(c.bi, r.block, &valid);
      d.send_get_page_bytes(c.bi, r.block, &page);
      EXPECT_EQ(wide(at), r.address);
      EXPECT_EQ(offset, r.offset);
      EXPECT_EQ(bytes, r.size);
      EXPECT_EQ(valid, r.valid);
      EXPECT_EQ(page, r.page);
    }
  });
}

TEST_F(NestedAnswers, RegionsThatCannotBeAreRefusedAndTheRestStays) {
  c.inside([&](FakeDriver& d) {
    // The one good region, blocks 0 to 3. Each request after it breaks a single rule, and the
    // checks below show that none of them changed this region or added another.
    d.send_set_ebr(c.bi, 0, 0, 0, 4, 0x10000, 1, 256);
    d.send_set_ebr(c.bi, -1, 0, 4, 1, 0x10000, 1, 256);
    // The first index past the end; the highest accepted one is 255, as the error text checked
    // below says.
    d.send_set_ebr(c.bi, flashhost::kMaxRegions, 0, 4, 1, 0x10000, 1, 256);
    d.send_set_ebr(c.bi, 1, -4, 4, 1, 0x10000, 1, 256);
    d.send_set_ebr(c.bi, 1, 0, 4, -1, 0x10000, 1, 256);
    // 0x10000 blocks of 0x10000 bytes are 0x100000000 bytes, which is 0 in 32-bit arithmetic. The
    // region is recognised as too large only if the size is worked out in 64 bits.
    d.send_set_ebr(c.bi, 1, 0x40000, 4, 0x10000, 0x10000, 1, 256);  // ends past 4 GiB
    // The first block, at 0x7FFF0000, still has an offset that fits; the second would start at
    // 0x80000000, one more than INT32_MAX.
    d.send_set_ebr(c.bi, 1, 0x7FFF0000, 4, 2, 0x10000, 1, 256);     // block 5 at an offset past INT32_MAX
    // The second block would be number 0x80000000, which an int32_t can't hold, although the
    // region's bytes end well below the limit.
    d.send_set_ebr(c.bi, 1, 0x40000, 0x7FFFFFFF, 2, 0x100, 1, 256);  // past the last block number
    // With a block size of 0 the region takes no bytes, so a limit on its end can't catch it; the
    // number of blocks needs a check of its own.
    d.send_set_ebr(c.bi, 1, 0x40000, 4, 0x7FFFFFF0, 0, 0, 0);        // more blocks than a count can tell
    d.send_set_ebr(c.bi, 1, 0x40000, 0xFFFF, 2, 0x100, 1, 256);      // block 0x10000
    uint16_t count = 0;
    d.send_f2_block_count(c.bi, &count);
    EXPECT_EQ(count, 4);
  });
  EXPECT_EQ(c.state.bank(c.bi)->regions.size(), 1u);
  EXPECT_EQ(c.state.bank(c.bi)->blocks().size(), 4u);
  // The last block number a count can tell is taken.
  c.inside([&](FakeDriver& d) { d.send_set_ebr(c.bi, 1, 0x40000, 0xFFFE, 2, 0x100, 1, 256); });
  // The last block is 0xFFFE + 2 - 1 = 0xFFFF, so the count is 0x10000. It is the highest number
  // plus one, not the number of blocks described: no region covers 4 to 0xFFFD. It is read from
  // the state because 0x10000 does not fit the 16-bit count of the request.
  EXPECT_EQ(c.state.bank(c.bi)->block_count(), 0x10000);
  EXPECT_NE(c.shown.err.find("region index -1 is outside 0..255"), std::string::npos) << c.shown.err;
  EXPECT_NE(c.shown.err.find("region 1 has a negative field"), std::string::npos);
  EXPECT_NE(c.shown.err.find("region 1 ends at 2 GiB or later"), std::string::npos);
}

// ---- The erase timer -----------------------------------------------------------------------

TEST_F(NestedAnswers, EraseTimerCountsWholeSecondsOfTheTargetClock) {
  c.inside([&](FakeDriver& d) {
    int32_t timed = 9, elapsed = 9;
    d.send_get_timed_block(c.bi, &timed);
    // -1 means that no block is being timed, which is also the state of a new bank.
    EXPECT_EQ(timed, -1);
    d.send_start_block_timer(c.bi, 3);
    d.send_get_timed_block(c.bi, &timed);
    EXPECT_EQ(timed, 3);
    // The start is taken from the bank's state, since the target's clock may have moved on between
    // the request and this line. The wait below is measured from it and so lands on the exact
    // millisecond.
    const uint64_t started = c.state.bank(c.bi)->timer_start_ms;
    c.target->wait_ms(static_cast<uint32_t>(started + 5999 - c.target->now_ms()));
    d.send_block_erase_elapsed_s(c.bi, 3, &elapsed);
    // Whole seconds are cut, not rounded: 5999 ms give 5, and one more millisecond gives 6.
    EXPECT_EQ(elapsed, 5);
    c.target->wait_ms(1);
    d.send_block_erase_elapsed_s(c.bi, 3, &elapsed);
    EXPECT_EQ(elapsed, 6);
    d.send_block_erase_elapsed_s(c.bi, 4, &elapsed);  // not the block timed
    EXPECT_EQ(elapsed, 0);
    // Starting the timer with block -1 stops it. Block 3, timed until now, then answers 0 like any
    // block that isn't timed.
    d.send_start_block_timer(c.bi, -1);
    d.send_get_timed_block(c.bi, &timed);
    d.send_block_erase_elapsed_s(c.bi, 3, &elapsed);
    EXPECT_EQ(timed, -1);
    EXPECT_EQ(elapsed, 0);
  });
}

// ---- Target access ----------------------------------------------------------------------------

TEST_F(NestedAnswers, TargetDescribesItself) {
  c.inside([&](FakeDriver& d) {
    Got cpu;
    GAdr start{0, 0}, padded{0, 0};
    int32_t ram = 0, alignment = 0, ptr = 0;
    uint8_t big = 9;
    Got e;
    d.send_get_cpu_string(c.ti, &cpu.text);
    d.send_get_agent_start_addr(c.ti, &start);
    d.send_get_target_ram_bytes(c.ti, &ram);
    d.send_get_block_alignment(c.ti, &alignment);
    d.send_is_big_endian(c.ti, &big);
    d.send_target_ptr_bits(c.ti, 1, &e.einfo, &ptr);
    // The request takes a signed 32-bit number, so this address travels as a negative one. Widened
    // with its sign it would become 0xFFFFFFFF80000000.
    d.send_target_pad_addr32(c.ti, static_cast<int32_t>(0x80000000u), &padded);
    EXPECT_STREQ(cpu.text, "id1080");
    EXPECT_EQ(wide(start), 0x40000000u);
    EXPECT_EQ(ram, 128 * 1024);
    EXPECT_EQ(alignment, 4);
    EXPECT_EQ(big, 1);
    EXPECT_EQ(ptr, 32);
    EXPECT_EQ(e.einfo.id, 0);
    EXPECT_EQ(wide(padded), 0x80000000u);  // 32-bit pointers: not sign-extended
  });
}

TEST_F(NestedAnswers, ReadsAndWritesReachTheSimulator) {
  c.inside([&](FakeDriver& d) {
    Got e1, e2, e3, e4;
    uint64_t midr1 = 0, midr2 = 0, word = 0;
    d.send_target_read(c.ti, address(0xC3F90004), 32, 1, &e1.einfo, &midr1);
    d.send_target_read(c.ti, address(0xC3F90008), 32, 1, &e2.einfo, &midr2);
    d.send_target_write(c.ti, address(0x40000100), 32, 0xCAFEF00D, 1, &e3.einfo);
    // Reads the second half of the word just written. The target is big-endian, so 0xCAFEF00D lies
    // in memory as CA FE F0 0D and the two bytes at offset 2 are 0xF00D; a little-endian store
    // would give 0xFECA here.
    d.send_target_read(c.ti, address(0x40000102), 16, 1, &e4.einfo, &word);
    EXPECT_EQ(midr1, 0x56060000u);
    EXPECT_EQ(midr2, 0x00005300u);
    EXPECT_EQ(word, 0xF00Du);
    // Success must leave the text null, not merely empty.
    for (Got* g : {&e1, &e2, &e3, &e4}) {
      EXPECT_EQ(g->einfo.id, 0);
      EXPECT_EQ(g->einfo.str, nullptr);
    }
  });
}

TEST_F(NestedAnswers, FailedAccessesAnswerTheTargetsTextOnlyWhenAsked) {
  c.inside([&](FakeDriver& d) {
    Got bad, quiet, width, write_width, big, regname;
    uint64_t v = 9;
    d.send_target_read(c.ti, address(0x10), 32, 1, &bad.einfo, &v);
    // In these checks -1 comes with a failure of the target and carries its text, while 4 marks a
    // request the client itself turns down, such as an unsupported width.
    EXPECT_EQ(bad.einfo.id, -1);
    EXPECT_NE(bad.str().find("0x00000010"), std::string::npos) << bad.str();
    // A failed read also overwrites the value, here the 9 from above, so the driver can't take old
    // data for a result.
    EXPECT_EQ(v, 0u);
    // The same failing read with error information switched off: einfo must stay untouched, so the
    // driver gets no sign of the failure through it.
    d.send_target_read(c.ti, address(0x10), 32, 0, &quiet.einfo, &v);
    EXPECT_EQ(quiet.einfo.id, 0);
    EXPECT_EQ(quiet.einfo.str, nullptr);
    // The address is readable RAM, so the width is the only possible reason for the error.
    d.send_target_read(c.ti, address(0x40000000), 64, 1, &width.einfo, &v);
    EXPECT_EQ(width.einfo.id, 4);
    EXPECT_EQ(width.str(), "64-bit reads are not supported");
    d.send_target_write(c.ti, address(0x40000000), 24, 0, 1, &write_width.einfo);
    EXPECT_EQ(write_width.einfo.id, 4);
    EXPECT_EQ(write_width.str(), "24-bit writes are not supported");
    // 0x1FF needs nine bits. The value is rejected instead of being cut to 0xFF and written.
    d.send_target_write(c.ti, address(0x40000000), 8, 0x1FF, 1, &big.einfo);
    EXPECT_EQ(big.einfo.id, -1);
    EXPECT_EQ(big.str(), "value 0x1ff does not fit 8 bits");
    d.send_target_regread(c.ti, nullptr, 1, &regname.einfo, &v);
    EXPECT_EQ(regname.einfo.id, 4);
  });
}

TEST_F(NestedAnswers, ArraysTravelInTheTargetsByteOrderAndWithinTheirBounds) {
  c.inside([&](FakeDriver& d) {
    uint16_t halves[2] = {0x1234, 0xABCD};
    uint32_t words[1] = {0x01020304};
    uint8_t bytes[3] = {7, 8, 9};
    Got e1, e2, e3, back, flash, too_big, negative;
    d.send_target_writearray16(c.ti, address(0x40000000), {2, halves}, 1, 1, 1, &e1.einfo);
    d.send_target_writearray32(c.ti, address(0x40000004), {1, words}, 0, 1, 1, &e2.einfo);
    d.send_target_writearray8(c.ti, address(0x40000008), {3, bytes}, 0, 1, 1, &e3.einfo);
    // Reads back all three writes at once: two 16-bit units at offsets 0 to 3, one 32-bit unit at
    // 4 to 7 and three bytes at 8 to 10, 11 bytes in all. The units appear with their high byte
    // first, the plain bytes in their own order.
    d.send_target_readarray8(c.ti, address(0x40000000), 11, &back.bytes, 1, &back.einfo);
    ASSERT_EQ(back.bytes.count, 11);
    EXPECT_EQ(std::vector<uint8_t>(back.bytes.data, back.bytes.data + 11),
              (std::vector<uint8_t>{0x12, 0x34, 0xAB, 0xCD, 1, 2, 3, 4, 7, 8, 9}));
    d.send_target_readarray8(c.ti, address(0x80000000), 4, &flash.bytes, 1, &flash.einfo);
    ASSERT_EQ(flash.bytes.count, 4);
    EXPECT_EQ(flash.bytes.data[0], 0xFF);  // the erased flash through its window
    // One byte more than the client's limit. The request must fail as a whole, with no bytes, and
    // not return a shortened array that could pass for the full answer.
    d.send_target_readarray8(c.ti, address(0x40000000), flashhost::kMaxReadArrayBytes + 1, &too_big.bytes, 1,
                             &too_big.einfo);
    EXPECT_EQ(too_big.einfo.id, 4);
    EXPECT_EQ(too_big.bytes.count, 0);
    d.send_target_readarray8(c.ti, address(0x40000000), -1, &negative.bytes, 1, &negative.einfo);
    EXPECT_EQ(negative.einfo.id, 4);

    // Stored little-endian once the service says so.
    d.send_set_big_endian(c.ti, 0);
    uint8_t big = 9;
    d.send_is_big_endian(c.ti, &big);
    EXPECT_EQ(big, 0);
    Got e4, le;
    // Sends only the first unit, 0x1234, which must now lie in memory as 34 12. The read below
    // returns bytes as they lie, so it shows the stored order itself.
    d.send_target_writearray16(c.ti, address(0x40000010), {1, halves}, 1, 1, 1, &e4.einfo);
    d.send_target_readarray8(c.ti, address(0x40000010), 2, &le.bytes, 1, &le.einfo);
    ASSERT_EQ(le.bytes.count, 2);
    EXPECT_EQ(le.bytes.data[0], 0x34);
    EXPECT_EQ(le.bytes.data[1], 0x12);
  });
}

TEST_F(NestedAnswers, RegistersOfTheCore) {
  c.inside([&](FakeDriver& d) {
    Got w, r, vle, unknown;
    uint64_t v = 0, ram_vle = 0;
    d.send_target_regwrite(c.ti, "r3", 0x12345678, 1, 1, &w.einfo);
    d.send_target_regread(c.ti, "r3", 1, &r.einfo, &v);
    // Error information is not asked for here, so the value alone shows that this name is known.
    d.send_target_regread(c.ti, "RAM_VLE", 0, &vle.einfo, &ram_vle);
    d.send_target_regread(c.ti, "r99", 1, &unknown.einfo, &v);
    EXPECT_EQ(w.einfo.id, 0);
    EXPECT_EQ(ram_vle, 1u);
    EXPECT_EQ(unknown.einfo.id, -1);
    EXPECT_EQ(unknown.str(), "no register named \"r99\"");
  });
  // Looks at the simulator's own register, because reading back through the client could not tell
  // a real write from a value that the client merely remembered.
  EXPECT_EQ(c.target->sim().core().registers().gpr[3], 0x12345678u);
}

// se_nop, se_nop, se_b to itself; and se_illegal.
const std::vector<uint16_t> kLoop = {0x4400, 0x4400, 0xE800};

TEST_F(NestedAnswers, RunsEndAtTheBreakpointTheTimeOutOrAnException) {
  c.inside([&](FakeDriver& d) {
    Got load, bp, run, pc_read;
    std::vector<uint16_t> code = kLoop;
    d.send_target_writearray16(c.ti, address(0x40000000), {3, code.data()}, 1, 1, 1, &load.einfo);
    int32_t id = 0;
    // The third unit, at 0x40000000 + 2 * 2, is the branch to itself, so the run passes both
    // se_nop instructions before it stops.
    d.send_target_set_bp(c.ti, address(0x40000004), 16, 1, &bp.einfo, &id);
    EXPECT_EQ(id, 1);
    // Three 16-bit units make the 6 bytes of code. The time-out is 0 here, so the breakpoint is
    // what should end this first run.
    const AgentDescriptor agent{address(0x40000000), address(0x40000004), 6, address(0), 6, 0, 0, 0};
    d.send_target_run(c.ti, agent, 1, &run.einfo);
    EXPECT_EQ(run.einfo.id, 0);
    uint64_t pc = 0;
    d.send_target_regread(c.ti, "pc", 1, &pc_read.einfo, &pc);
    EXPECT_EQ(pc, 0x40000004u);
    // The next run uses the same code and would stop here again instead of reaching its time-out.
    d.send_target_clear_bp(c.ti, id);

    // Without the breakpoint the loop runs to the time-out: a run all the
    // same, whose pc the service finds inside the code.
    const uint64_t before = c.target->now_ms();
    Got timed_out;
    AgentDescriptor limited = agent;
    limited.timeout_ms = 250;
    d.send_target_run(c.ti, limited, 1, &timed_out.einfo);
    EXPECT_EQ(timed_out.einfo.id, 0);
    EXPECT_GE(c.target->now_ms() - before, 250u);
    // Less than 10 ms above the requested 250 ms, so the time-out given in the request has to be
    // the one that ends the run.
    EXPECT_LT(c.target->now_ms() - before, 260u);

    // An illegal instruction stops at the program interrupt's vector.
    Got illegal_load, illegal;
    uint16_t illegal_unit[1] = {0x0000};
    d.send_target_writearray16(c.ti, address(0x40000100), {1, illegal_unit}, 1, 1, 1, &illegal_load.einfo);
    d.send_target_run(c.ti, AgentDescriptor{address(0x40000100), address(0x40000100), 2, address(0), 2, 0, 0, 0}, 1,
                      &illegal.einfo);
    // An exception still counts as a completed run and reports no error. The driver has to find
    // out from the registers what happened, as the next lines do.
    EXPECT_EQ(illegal.einfo.id, 0);
    Got srr0_read;
    uint64_t srr0 = 0;
    d.send_target_regread(c.ti, "srr0", 1, &srr0_read.einfo, &srr0);
    // On this core srr0 holds the address of the instruction that caused the interrupt, which
    // tells the driver where its code failed.
    EXPECT_EQ(srr0, 0x40000100u);

    // A run that cannot start is a failure.
    Got odd;
    // Instructions start at even addresses, so this odd entry address fails before anything runs.
    // That is the difference from the two runs above, which began and merely ended early.
    d.send_target_run(c.ti, AgentDescriptor{address(0x40000001), address(0), 2, address(0), 2, 0, 0, 0}, 1,
                      &odd.einfo);
    EXPECT_EQ(odd.einfo.id, -1);
    EXPECT_EQ(odd.str(), "0x40000001 is not an instruction address");
  });
}

TEST_F(NestedAnswers, RunWithoutATimeOutIsBoundedByTheDefault) {
  c.inside([&](FakeDriver& d) {
    Got load, run;
    std::vector<uint16_t> code = kLoop;
    d.send_target_writearray16(c.ti, address(0x40000000), {3, code.data()}, 1, 1, 1, &load.einfo);
    const uint64_t before = c.target->now_ms();
    // The loop never leaves its last instruction, there is no breakpoint and the time-out is 0, so
    // without a default limit this request would never return.
    d.send_target_run(c.ti, AgentDescriptor{address(0x40000000), address(0), 6, address(0), 6, 0, 0, 0}, 1,
                      &run.einfo);
    EXPECT_EQ(run.einfo.id, 0);
    EXPECT_GE(c.target->now_ms() - before, uint64_t{flashhost::kDefaultRunTimeoutMs});
  });
}

TEST_F(NestedAnswers, BreakpointsOfTheWrongWidthAreRefused) {
  c.inside([&](FakeDriver& d) {
    Got e;
    int32_t id = 9;
    // Breakpoints in these tests are 16 bits wide, the size of the instruction they stop at. The 8
    // is turned down with error 4, and the id is set to 0, which the driver can't confuse with the
    // first real id, 1.
    d.send_target_set_bp(c.ti, address(0x40000000), 8, 1, &e.einfo, &id);
    EXPECT_EQ(e.einfo.id, 4);
    EXPECT_EQ(id, 0);
    // This request returns nothing, so an unknown id can be reported only in the client's error
    // output.
    d.send_target_clear_bp(c.ti, 42);
  });
  EXPECT_NE(c.shown.err.find("target_clear_bp failed: no breakpoint with id 42"), std::string::npos) << c.shown.err;
}

// ---- Block buffers ---------------------------------------------------------------------------

TEST_F(NestedAnswers, BlockBuffersHoldAtMostTheirBlockAndMapBlankPages) {
  c.inside([&](FakeDriver& d) {
    d.send_set_ebr(c.bi, 0, 0, 0, 2, 1024, 1, 256);
    // 76 bytes more than the 1024-byte block, to show that the surplus is dropped and that the
    // answer tells how many bytes were kept.
    std::vector<uint8_t> data(1100, 0xFF);
    // 300 / 256 is 1, so the single programmed byte falls into the second of the block's four
    // pages. The blank map below must therefore be 1, 0, 1, 1, with 1 for a page that holds
    // nothing but the erased value.
    data[300] = 0;  // page 1 is not blank
    int32_t copied = 0;
    uint8_t touched = 9;
    d.send_block_touched(c.bi, 1, &touched);
    EXPECT_EQ(touched, 0);
    d.send_set_block_buffer(c.bi, 1, {static_cast<int32_t>(data.size()), data.data()}, &copied);
    EXPECT_EQ(copied, 1024);
    d.send_block_touched(c.bi, 1, &touched);
    EXPECT_EQ(touched, 1);
    Got back, map, none;
    int32_t got = 0, mapped = 0, missing = 9;
    d.send_get_block_buffer(c.bi, 1, &back.bytes, &got);
    EXPECT_EQ(got, 1024);
    ASSERT_EQ(back.bytes.count, 1024);
    EXPECT_EQ(back.bytes.data[300], 0);
    d.send_get_blank_map(c.bi, 1, &map.bytes, &mapped);
    ASSERT_EQ(mapped, 4);
    EXPECT_EQ(std::vector<uint8_t>(map.bytes.data, map.bytes.data + 4), (std::vector<uint8_t>{1, 0, 1, 1}));
    d.send_set_block_buffer(c.bi, 5, {static_cast<int32_t>(data.size()), data.data()}, &missing);
    EXPECT_EQ(missing, 0);  // no block 5
    // Block 0 exists but was never given data, so it has no buffer; filling block 1 must not make
    // one for it.
    d.send_get_block_buffer(c.bi, 0, &none.bytes, &missing);
    EXPECT_EQ(missing, 0);
  });
}

// ---- Texts of the service ------------------------------------------------------------------

TEST(NestedTexts, PrintStringFollowsItsFlags) {
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose);
    // Whether the client is verbose is fixed when it is built, so each pass needs its own client.
    // That is why this test does not use the shared fixture.
    ClientWithDriver c(target_sim::default_config(), verbose);
    c.inside([&](FakeDriver& d) {
      // The last two arguments decide what happens to the text: the first of them sends it to the
      // error output, the second keeps it for verbose mode only.
      d.send_print_string(c.ti, 0, "plain\n", 0, 0);
      d.send_print_string(c.ti, -1, "trouble", 1, 0);
      d.send_print_string(c.ti, 0, "detail\n", 0, 1);
      // A null text must print nothing, not even a line end, and a handle of 0 is accepted. The
      // exact comparison of the error output below covers this.
      d.send_print_string(0, -1, nullptr, 1, 0);
      d.send_log_message(c.ti, "logged");
      d.send_set_status_message("busy");
      int32_t version = 0;
      d.send_svc_flash_version(&version);
      EXPECT_EQ(version, 1);
    });
    // The text was sent without a line end and gets one, while "plain\n" and "detail\n" keep the
    // one they have.
    EXPECT_EQ(c.shown.err, "trouble\n");
    // Log and status messages appear only in verbose mode, each with its prefix and on a line of
    // its own. Comparing the whole output also checks the order and that nothing else was printed.
    EXPECT_EQ(c.shown.out, verbose ? "plain\ndetail\nservice log: logged\nservice status: busy\n" : "plain\n");
  }
}

}  // namespace
}  // namespace flashhost_test
