// The host-services API on the MPC560xS server's connection, with the wire
// peer as the host: the requests it sends and the replies it is given are
// written out by hand. Each function makes one request and turns its reply
// into plain values; the cases follow the functions that depart from that:
// arrays cut to the caller's room, texts cut to their buffers, the 16-bit
// results, the version of a host that does not know the request, the
// padded address, error records, and requests that fail.
#include "host_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "flashdriver_test_endpoints.h"

namespace {

// The nested requests that the default host of HostServices does not
// receive.
const std::vector<std::string> kRefused = {"get_base_address", "get_device_bits", "svc_flash_version", "target_write",
                                           "get_block_buffer", "target_pad_addr32"};

// The server is the current server while a case runs; every request the
// host receives is recorded, and answered as answer() says (an empty reply
// otherwise).
class HostServices : public stp_test::CallStateTest {
 protected:
  // The interface is a parameter so that HostServicesRefusing can give the peer a host that lacks
  // some of the requests.
  explicit HostServices(wirepeer::Interface host = flash_test::peerAsHost()) : j(std::move(host)) {}
  void SetUp() override {
    CallStateTest::SetUp();
    j.negotiate();
    // Each message the peer receives starts with an empty reply, so a test has to call answer()
    // only where it depends on what comes back.
    for (const wirepeer::MessageRow& row : j.peer.iface().receives) answer(row.name, "");
    // The host functions take no server argument; they work on whatever this global points to. It
    // is a plain pointer into j, which keeps the ownership.
    currentFlashServer = j.endpoint.get();
  }
  void TearDown() override {
    // j is destroyed after TearDown(), so the global is cleared first and does not point at a dead
    // endpoint when the next test begins.
    currentFlashServer = nullptr;
    CallStateTest::TearDown();
  }

  void answer(const std::string& name, const std::string& reply) {
    // The reply is captured by value because the handler runs after answer() has returned. The
    // request text is recorded before the reply is filled in, and tests call answer() again with
    // the same name to change a reply midway.
    j.peer.handle(name, [this, reply](const wirepeer::Packet& in, wirepeer::Packet* out) {
      requests.emplace_back(in.text());
      out->body.assign(reply.begin(), reply.end());
    });
  }
  // The marker spares a call to back() on an empty vector, which is undefined, and makes a failed
  // comparison say that no request arrived.
  std::string lastRequest() const { return requests.empty() ? "<none>" : requests.back(); }

  flash_test::Mpc560xsWithPeer j;
  std::vector<std::string> requests;
};

// Its test ends by expecting that no request was recorded, so each host function called there must
// have its message listed in kRefused; a call added to the test needs its name added to the list.
class HostServicesRefusing : public HostServices {
 protected:
  HostServicesRefusing() : HostServices(flash_test::peerAsHostWithout(kRefused)) {}
};

// One row of the table below. The field what serves both as the message name given to answer() and
// as the label in a failure, so it has to match the wire name exactly. The request is compared as
// a whole, down to its trailing blank, and results of all types are widened to 64 bits to share
// one field.
struct Call {
  const char* what;
  std::function<uint64_t()> call;
  const char* reply;
  const char* request;
  uint64_t result;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Call.
// Without it PrintToString() would fall back to dumping the bytes of the struct.
void PrintTo(const Call& c, std::ostream* os) { *os << c.what; }

TEST_F(HostServices, OneRequestEachAndItsReplyAsAPlainValue) {
  // A 64-bit number is written as its high half followed by eight digits for the low half, so 0x11
  // goes out as 0x000000011. The get_timed_block row checks the sign: 0xffffffff on the wire is
  // -1, which widens through int64_t to 64 one bits. In the target_read row the value needs 33
  // bits although 32 were asked for, so a result cut to the bits argument would fail.
  const Call calls[] = {
      {"get_ti", [] { return host_get_ti(0x11); }, "ti:0x100000022 ", "get_ti bi:0x000000011 ", 0x100000022},
      {"get_bi", [] { return host_get_bi(5, 3); }, "bi:0x000000009 ", "get_bi ti:0x000000005 bank:0x3 ", 9},
      {"get_base_address", [] { return host_get_base_address(1); }, "base_address:{ 0x180000000  } ",
       "get_base_address bi:0x000000001 ", 0x180000000},
      {"get_agent_start_addr", [] { return host_get_agent_start_addr(7); }, "addr:{ 0x040000000  } ",
       "get_agent_start_addr ti:0x000000007 ", 0x40000000},
      {"f2_block_address", [] { return host_f2_block_address(1, 2); }, "address:{ 0x000010000  } ",
       "f2_block_address bi:0x000000001 block:0x2 ", 0x10000},
      {"get_device_bits", [] { return host_get_device_bits(1); }, "device_bits:0x20 ",
       "get_device_bits bi:0x000000001 ", 32},
      {"get_chip_bits", [] { return host_get_chip_bits(1); }, "chip_bits:0x8 ", "get_chip_bits bi:0x000000001 ", 8},
      {"is_bank_setup", [] { return uint64_t{host_is_bank_setup(1)}; }, "setup:0x1 ", "is_bank_setup bi:0x000000001 ",
       1},
      {"get_block_erase_timeout_s", [] { return host_get_block_erase_timeout_s(1); }, "timeout_s:0x5 ",
       "get_block_erase_timeout_s bi:0x000000001 ", 5},
      {"get_timed_block", [] { return uint64_t(int64_t{host_get_timed_block(1)}); }, "block:0xffffffff ",
       "get_timed_block bi:0x000000001 ", ~uint64_t{0}},
      {"block_erase_elapsed_s", [] { return host_block_erase_elapsed_s(1, 4); }, "elapsed_s:0x3 ",
       "block_erase_elapsed_s bi:0x000000001 block:0x4 ", 3},
      {"unlock_blocks_enabled", [] { return uint64_t{host_unlock_blocks_enabled(1)}; }, "unlock:0x0 ",
       "unlock_blocks_enabled bi:0x000000001 ", 0},
      {"block_touched", [] { return uint64_t{host_block_touched(1, 6)}; }, "touched:0x1 ",
       "block_touched bi:0x000000001 block:0x6 ", 1},
      {"is_shadow_bank", [] { return uint64_t{host_is_shadow_bank(1)}; }, "shadow:0x1 ",
       "is_shadow_bank bi:0x000000001 ", 1},
      {"get_block_alignment", [] { return host_get_block_alignment(7); }, "block_alignment:0x4 ",
       "get_block_alignment ti:0x000000007 ", 4},
      {"get_target_ram_bytes", [] { return host_get_target_ram_bytes(7); }, "bytes:0x8000 ",
       "get_target_ram_bytes ti:0x000000007 ", 0x8000},
      {"is_big_endian", [] { return uint64_t{host_is_big_endian(7)}; }, "big_endian:0x1 ",
       "is_big_endian ti:0x000000007 ", 1},
      {"svc_flash_version", [] { return host_svc_flash_version(); }, "version:0x3 ", "svc_flash_version ", 3},
      {"target_read", [] { return host_target_read(7, 0xc3f90004, 32, nullptr); },
       "einfo:{ id:0x0 str:null  } val:0x156001000 ",
       "target_read ti:0x000000007 address:{ 0x0c3f90004  } bits:0x20 einfo_set:0x0 ", 0x156001000},
      {"target_regread", [] { return host_target_regread(7, "r3", nullptr); },
       "einfo:{ id:0x0 str:null  } val:0x0deadbeef ", "target_regread ti:0x000000007 regname:\"r3\" einfo_set:0x0 ",
       0xdeadbeef},
      {"target_set_bp", [] { return host_target_set_bp(7, 0x400000e0, 16, nullptr); },
       "einfo:{ id:0x0 str:null  } id:0x3 ",
       "target_set_bp ti:0x000000007 address:{ 0x0400000e0  } bits:0x10 einfo_set:0x0 ", 3},
      {"target_ptr_bits", [] { return host_target_ptr_bits(7, nullptr); }, "einfo:{ id:0x0 str:null  } bits:0x20 ",
       "target_ptr_bits ti:0x000000007 einfo_set:0x0 ", 32},
      {"f2_block_offset", [] { return host_f2_block_offset(1, 2); }, "offset:0x20000 ",
       "f2_block_offset bi:0x000000001 block:0x2 ", 0x20000},
      {"f2_block_size", [] { return host_f2_block_size(1, 2); }, "size:0x10000 ",
       "f2_block_size bi:0x000000001 block:0x2 ", 0x10000},
      {"f2_block_valid", [] { return uint64_t{host_f2_block_valid(1, 2)}; }, "valid:0x1 ",
       "f2_block_valid bi:0x000000001 block:0x2 ", 1},
      {"f2_device_size", [] { return host_f2_device_size(1); }, "size:0x80000000 ", "f2_device_size bi:0x000000001 ",
       0x80000000},
      // The 16-bit results keep the low 16 bits of what the host sent.
      {"f2_block_count", [] { return host_f2_block_count(1); }, "count:0x12345 ", "f2_block_count bi:0x000000001 ",
       0x2345},
      {"get_page_bytes", [] { return host_get_page_bytes(1, 2); }, "page_bytes:0x12345 ",
       "get_page_bytes bi:0x000000001 block:0x2 ", 0x2345},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(::testing::PrintToString(c));
    answer(c.what, c.reply);
    // Clearing here lets the comparison with a one-element list prove that this row sent exactly
    // one request; comparing only the last request would miss an extra one.
    requests.clear();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(requests, std::vector<std::string>{c.request});
  }
}

TEST_F(HostServices, RequestsWithoutAReplyValue) {
  // The requests are recorded in the order they arrive, so this list and the expected texts below
  // must stay in step. The empty replies from SetUp() are enough here.
  const std::vector<std::function<void()>> calls = {
      [] { host_set_device_ports(1, 32, 8); },
      [] { host_mark_bank_setup(1); },
      [] { host_set_block_erase_timeout_s(1, 5); },
      [] { host_start_block_timer(1, 3); },
      [] { host_set_ebr(1, 0, 0x100, 1, 16, 0x10000, true, 256); },
      [] { host_bank_clear(1); },
      [] { host_set_erased_val(1, 0xff); },
      [] { host_set_big_endian(7, true); },
      [] { host_target_write(7, 0xfffa8104, 32, 0x6009f, nullptr); },
      [] { host_target_regwrite(7, "pc", 0x40000000, true, nullptr); },
      [] { host_target_clear_bp(7, 3); },
      [] { host_print_string(7, 2, "erasing", false, true); },
      [] { host_print_target_string(7, true, "bad chip", false); },
      [] { host_print_message("done"); },
      [] { host_set_status_message("50%"); },
      [] { host_log_message(7, "line"); },
  };
  for (const std::function<void()>& call : calls) call();
  // Three host functions end in the same print_string message. The two that take no bank send
  // 0xffffffff, which is -1 in 32 bits, and host_print_message() also sends a ti of 0. The status
  // text "50%" has to arrive unchanged, with its percent sign not treated as a format.
  EXPECT_EQ(requests, (std::vector<std::string>{
                          "set_device_ports bi:0x000000001 device_width:0x20 chip_width:0x8 ",
                          "mark_bank_setup bi:0x000000001 ",
                          "set_block_erase_timeout_s bi:0x000000001 timeout_s:0x5 ",
                          "start_block_timer bi:0x000000001 block:0x3 ",
                          "set_ebr bi:0x000000001 i:0x0 offset:0x100 first_block:0x1 block_count:0x10 "
                          "block_size:0x10000 valid:0x1 page_bytes:0x100 ",
                          "bank_clear bi:0x000000001 ",
                          "set_erased_val bi:0x000000001 e_val:0xff ",
                          "set_big_endian ti:0x000000007 big_endian:0x1 ",
                          "target_write ti:0x000000007 address:{ 0x0fffa8104  } bits:0x20 data:0x00006009f "
                          "einfo_set:0x0 ",
                          "target_regwrite ti:0x000000007 regname:\"pc\" data:0x040000000 is_addr:0x1 einfo_set:0x0 ",
                          "target_clear_bp ti:0x000000007 bpid:0x3 ",
                          "print_string ti:0x000000007 bank:0x2 str:\"erasing\" error:0x0 verbose_only:0x1 ",
                          "print_string ti:0x000000007 bank:0xffffffff str:\"bad chip\" error:0x1 verbose_only:0x0 ",
                          "print_string ti:0x000000000 bank:0xffffffff str:\"done\" error:0x0 verbose_only:0x0 ",
                          "set_status_message status:\"50%\" ",
                          "log_message ti:0x000000007 str:\"line\" ",
                      }));
}

TEST_F(HostServices, ArrayRepliesAreCutToTheCallersRoom) {
  answer("get_arch_info", "arch_info:{ count:0x5 data:(0x5 )[ 0x1 0x2 0x3 0x4 0x5  ]  } ");
  uint32_t words[8];
  // The fill pattern marks words that were not written. With five elements in the reply, room for
  // 2 leaves the third word at the pattern, and room for 8 leaves the last three.
  std::fill(std::begin(words), std::end(words), 0xaaaaaaaa);
  host_get_arch_info(1, words, 2);
  EXPECT_EQ(std::vector<uint32_t>(words, words + 3), (std::vector<uint32_t>{1, 2, 0xaaaaaaaa}));
  host_get_arch_info(1, words, 8);
  EXPECT_EQ(std::vector<uint32_t>(words, words + 8),
            (std::vector<uint32_t>{1, 2, 3, 4, 5, 0xaaaaaaaa, 0xaaaaaaaa, 0xaaaaaaaa}));
  host_get_arch_info(1, words, -1);
  EXPECT_EQ(words[0], 1u) << "no room, nothing copied";

  // The reply holds 20 elements although 16 are asked for, and element i has the value i + 1. So
  // bytes[15] reads 16, while bytes[16] must keep the zero it was initialised with.
  answer("target_readarray8", "data:{ count:0x14 data:(0x14 )[ 0x1 0x2 0x3 0x4 0x5 0x6 0x7 0x8 0x9 0xa 0xb 0xc 0xd "
                              "0xe 0xf 0x10 0x11 0x12 0x13 0x14  ]  } einfo_set:0x0 einfo:{ id:0x0 str:null  } ");
  uint8_t bytes[20] = {};
  host_target_readarray8(7, 0x40000000, bytes, 16, nullptr);
  EXPECT_EQ(lastRequest(), "target_readarray8 ti:0x000000007 address:{ 0x040000000  } size:0x10 einfo_set:0x0 ");
  EXPECT_EQ(bytes[15], 16);
  EXPECT_EQ(bytes[16], 0) << "16 bytes asked for, 16 copied";

  // These replies carry two numbers: the count of the array and a separate bytes_copied. The first
  // reply offers three elements to a caller with room for two, the second says 0x40 next to an
  // array of only two elements.
  answer("get_block_buffer", "buffer:{ count:0x3 data:(0x3 )[ 0x7 0x8 0x9  ]  } bytes_copied:0x3 ");
  answer("get_blank_map", "buffer:{ count:0x2 data:(0x2 )[ 0xff 0x0  ]  } bytes_copied:0x40 ");
  uint8_t block[4] = {};
  int32_t copied = -1;
  host_get_block_buffer(1, 2, block, 2, &copied);
  // The reported number comes from bytes_copied and is not cut to the room: 3 is returned while
  // only 7 and 8 were stored and block[2] stays 0. A caller must therefore not take it as the
  // number of elements in its buffer.
  EXPECT_EQ(copied, 3) << "the host's own count";
  EXPECT_EQ(std::vector<uint8_t>(block, block + 3), (std::vector<uint8_t>{7, 8, 0}));
  host_get_blank_map(1, 2, block, 4, &copied);
  EXPECT_EQ(copied, 0x40);
  EXPECT_EQ(block[0], 0xff);
}

TEST_F(HostServices, ArrayRequestsCarryTheCallersElements) {
  answer("set_block_buffer", "bytes_copied:0x2 ");
  const uint32_t words[] = {0x5600, 0, 0xfffa8000};
  host_set_arch_info(1, words, 3);
  // A count of zero still sends a request, with an empty array in it, and does not skip the call.
  host_set_arch_info(1, words, 0);
  const uint8_t bytes[] = {0x9f, 0x06};
  int32_t copied = -1;
  host_set_block_buffer(1, 4, bytes, 2, &copied);
  EXPECT_EQ(copied, 2);
  const uint16_t halves[] = {0x1800, 0x4e80};
  // The two flags take different values in this call and the next, so exchanging instructions and
  // blockwrite would show in the request text.
  host_target_writearray8(7, 0x40000000, bytes, 2, false, true, nullptr);
  host_target_writearray16(7, 0x40000000, halves, 2, true, false, nullptr);
  // The count is 1 although words has three elements: the length comes from the argument, and only
  // 0x5600 may go out.
  host_target_writearray32(7, 0x40000000, words, 1, true, true, nullptr);
  EXPECT_EQ(requests,
            (std::vector<std::string>{
                "set_arch_info bi:0x000000001 arch_info:{ count:0x3 data:(0x3 )[ 0x5600 0x0 0xfffa8000  ]  } ",
                "set_arch_info bi:0x000000001 arch_info:{ count:0x0 data:(0x0 )[  ]  } ",
                "set_block_buffer bi:0x000000001 block:0x4 buffer:{ count:0x2 data:(0x2 )[ 0x9f 0x6  ]  } ",
                "target_writearray8 ti:0x000000007 address:{ 0x040000000  } data:{ count:0x2 data:(0x2 )[ 0x9f 0x6  ] "
                " } instructions:0x0 blockwrite:0x1 einfo_set:0x0 ",
                "target_writearray16 ti:0x000000007 address:{ 0x040000000  } data:{ count:0x2 data:(0x2 )[ 0x1800 "
                "0x4e80  ]  } instructions:0x1 blockwrite:0x0 einfo_set:0x0 ",
                "target_writearray32 ti:0x000000007 address:{ 0x040000000  } data:{ count:0x1 data:(0x1 )[ 0x5600  ]  "
                "} instructions:0x1 blockwrite:0x1 einfo_set:0x0 ",
            }));
}

TEST_F(HostServices, TheAgentRecordGoesOutInTheMessagesForm) {
  answer("target_run", "einfo:{ id:0xffffffff str:\"stopped at 0x40000010\"  } ");
  // The struct is given nine values and the message carries eight: the final 1 has no field in the
  // request. The plain 64-bit addresses are each wrapped in braces, and the sizes turn up in
  // hexadecimal, 226 as 0xe2 and 20000 as 0x4e20.
  const DriverAgentDescriptor agent{0x40000000, 0x400000e0, 226, 0x40000000, 512, 4, 8, 20000, 1};
  EInfoBuffer einfo{};
  host_target_run(7, &agent, &einfo);
  EXPECT_EQ(lastRequest(),
            "target_run ti:0x000000007 agent:{ start_addr:{ 0x040000000  } finish_addr:{ 0x0400000e0  } "
            "agent_size:0xe2 safe_begin:{ 0x040000000  } safe_length:0x200 wait_cycle_begin_off:0x4 "
            "wait_cycle_size:0x8 timeout_ms:0x4e20  } einfo_set:0x1 ");
  // The id travels as 32 unsigned bits, so 0xffffffff has to come back as the signed value -1.
  EXPECT_EQ(einfo.id, -1);
  EXPECT_STREQ(einfo.text, "stopped at 0x40000010");
}

TEST_F(HostServices, TheErrorRecordIsAskedForOnlyWithABufferAndCutTo255Characters) {
  // At 300 characters the text is longer than the record keeps, so the cut is exercised.
  const std::string long_text(300, 'x');
  answer("target_read", "einfo:{ id:0x4 str:\"" + long_text + "\"  } val:0x000000001 ");
  EInfoBuffer einfo{};
  // The value of the reply is returned even though the record carries an error id, so a caller has
  // to look at the record to learn of the error.
  EXPECT_EQ(host_target_read(7, 0xc3f90008, 32, &einfo), 1u);
  EXPECT_EQ(lastRequest(), "target_read ti:0x000000007 address:{ 0x0c3f90008  } bits:0x20 einfo_set:0x1 ");
  EXPECT_EQ(einfo.id, 4);
  // Building the string from the plain pointer also checks the terminator: it stops at the first
  // zero byte, which must come right after the 255 characters.
  EXPECT_EQ(std::string(einfo.text), long_text.substr(0, 255));

  // Each call overwrites the record: a reply without a text leaves it empty.
  answer("target_read", "einfo:{ id:0x0 str:null  } val:0x000000002 ");
  EXPECT_EQ(host_target_read(7, 0xc3f90008, 32, &einfo), 2u);
  EXPECT_EQ(einfo.id, 0);
  EXPECT_STREQ(einfo.text, "");
}

TEST_F(HostServices, TheCpuTextIsCutToTheBufferAndZeroFilled) {
  answer("get_cpu_string", "cpu_string:\"MPC5606S e200z0h VLE\" ");
  // The buffer is larger than the length passed to the calls, so bytes beyond that length can be
  // seen to stay 'z'.
  char buf[12];
  std::memset(buf, 'z', sizeof buf);
  host_get_cpu_string(7, buf, 8);
  // With room for 8, seven characters and the terminator fit. The expected string is given its
  // length explicitly because construction from a literal alone would stop at the zero byte.
  EXPECT_EQ(std::string(buf, 8), std::string("MPC5606\0", 8));
  EXPECT_EQ(buf[8], 'z') << "nothing beyond len";

  answer("get_cpu_string", "cpu_string:\"e200\" ");
  // Filling the buffer again makes sure that the four zeros after "e200" come from this call and
  // are not left over from the previous one.
  std::memset(buf, 'z', sizeof buf);
  host_get_cpu_string(7, buf, 8);
  EXPECT_EQ(std::string(buf, 8), std::string("e200\0\0\0\0", 8));
  // Room for one byte holds just the terminator, so none of the text is stored.
  host_get_cpu_string(7, buf, 1);
  EXPECT_EQ(buf[0], '\0');
  host_get_cpu_string(7, buf, 0);  // no room at all: nothing written
  EXPECT_EQ(buf[0], '\0');
}

TEST_F(HostServices, APaddedAddressIsTakenOnlyBelow4GiBWithTheHighWordAllOnes) {
  struct Row {
    uint64_t address;
    const char* reply;
    const char* request;
    uint64_t result;
  };
  // The request carries only the low 32 bits, so 0x100000010 goes out as 0x10. The first row takes
  // the padded reply because the address fits in 32 bits and the reply's high word is all ones. In
  // the second the high word is zero and in the third the address is already above 4 GiB; both
  // give back the address as passed.
  const Row rows[] = {
      {0x80000000, "address:{ 0xffffffff80000000  } ", "target_pad_addr32 ti:0x000000007 addr32:0x80000000 ",
       0xffffffff80000000},
      {0x80000000, "address:{ 0x080000000  } ", "target_pad_addr32 ti:0x000000007 addr32:0x80000000 ", 0x80000000},
      {0x100000010, "address:{ 0xffffffff00000010  } ", "target_pad_addr32 ti:0x000000007 addr32:0x10 ",
       0x100000010},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply);
    answer("target_pad_addr32", row.reply);
    EXPECT_EQ(host_target_pad_addr32(7, row.address), row.result);
    EXPECT_EQ(lastRequest(), row.request);
  }
}

TEST_F(HostServicesRefusing, AFailedRequestAnswersClearedValuesAndAnErrorWhereAskedFor) {
  // A failed address request answers all ones, which a caller can tell from address 0, while a
  // plain number such as the device bits comes back as 0.
  EXPECT_EQ(host_get_base_address(1), ~uint64_t{0});
  EXPECT_EQ(host_get_device_bits(1), 0);
  EXPECT_EQ(host_svc_flash_version(), 1) << "a host that does not know the request has version 1";
  EXPECT_EQ(host_target_pad_addr32(7, 0x80000000), ~uint64_t{0});
  // At 4 GiB and above the address itself is the answer even when the request fails; the all-ones
  // result of the line before applies below that limit.
  EXPECT_EQ(host_target_pad_addr32(7, 0x100000000), 0x100000000u);
  uint8_t block[2] = {5, 5};
  int32_t copied = -1;
  // On failure the count is set to 0, replacing the -1 from above, while the buffer keeps its
  // contents. The caller must go by the count, since the old bytes look like data.
  host_get_block_buffer(1, 0, block, 2, &copied);
  EXPECT_EQ(copied, 0);
  EXPECT_EQ(block[0], 5);

  // A target access that did not happen is never taken for one that did.
  EInfoBuffer einfo{0, "old"};
  // The record starts with id 0 and an old text, so the checks below prove that a failure
  // overwrites both. The new text joins the name of the message and the reason given by the
  // connection.
  host_target_write(7, 0xfffa8104, 32, 6, &einfo);
  EXPECT_EQ(einfo.id, HOST_EINFO_REQUEST_FAILED);
  EXPECT_STREQ(einfo.text, "target_write failed: [send]: sending a message the other side does not support");
  // With no record to fill in, the failure goes unreported, and the call still has to return
  // normally.
  host_target_write(7, 0xfffa8104, 32, 6, nullptr);
  EXPECT_TRUE(requests.empty()) << "nothing reached the host";
}

TEST_F(HostServices, OutsideARequestNothingIsSentAndErrorRecordsSaySo) {
  // Undoes what SetUp() installed, so the host functions find no server to send through. This
  // differs from the refusing host above, where a connection exists but does not support the
  // message.
  currentFlashServer = nullptr;
  EInfoBuffer einfo{};
  EXPECT_EQ(host_target_read(7, 0xc3f90004, 32, &einfo), 0u);
  EXPECT_EQ(einfo.id, HOST_EINFO_REQUEST_FAILED);
  EXPECT_STREQ(einfo.text, "target_read failed: no FlashDriver request is being handled");
  EXPECT_EQ(host_get_base_address(1), ~uint64_t{0});
  // Version 0 here stands against version 1 for a host that does not know the request, so the
  // result tells the two situations apart.
  EXPECT_EQ(host_svc_flash_version(), 0);
  char cpu[4] = "abc";
  host_get_cpu_string(7, cpu, 4);
  // The buffer held "abc" before the call, so an empty string shows that it is cleared even when
  // no request can be made.
  EXPECT_STREQ(cpu, "");
  EXPECT_TRUE(requests.empty());
}

}  // namespace
