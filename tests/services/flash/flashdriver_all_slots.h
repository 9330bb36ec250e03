/*
 * Turns the typed handler calls of both interfaces into calls of one function object. A request
 * arrives at a `msg_` override, which calls `slot` with a literal name and the arguments. The
 * object reads the request values and writes results through the pointers before it returns,
 * because those point at the caller's own reply variables. The overrides keep nothing and check
 * nothing, so what a handler does, including leaving a reply unwritten, is decided by the Slot
 * type. The name is the one thing that tells apart handlers whose argument types are the same.
 */
#pragma once
// Both ends of the FlashDriver interface with every handler slot
// implemented: each slot hands its name and its parameters, in the order of
// the message's format (request fields by value, reply fields as pointers),
// to the Slot object, which the tests and the fuzz target choose.
#include "flashdriver_client_impl.h"
#include "flashdriver_server_impl.h"

// Slot must be default-constructible, since nothing here passes it arguments, and callable with
// every argument list below. The overrides are virtual, so a compiler normally instantiates them
// all with the class: one parameter type that Slot can't take stops the build, even if no test
// sends that request.
template <class Slot>
class AllSlotsServer : public FlashDriver_server_Impl {
 public:
  // Public so that a test can set replies and read the recorded calls through the endpoint. All
  // handlers share this one object, also when a nested request enters a second handler while the
  // first is still running.
  Slot slot;

  void msg_detect(GAdr base, uint64_t bi, uint8_t& detected, uint8_t& algorithms_selected, uint8_t& geometry_selected,
                  const char* option) override {
    // The argument type is what tells a Slot the direction: `uint8_t*` is a reply to write, while
    // `option`, a `const char*`, is a request string although it is a pointer too. Leaving out the
    // three replies, the request values are base, bi and option.
    slot("detect", base, bi, &detected, &algorithms_selected, &geometry_selected, option);
  }
  void msg_get_detect_rank(int32_t& rank) override { slot("get_detect_rank", &rank); }
  void msg_start_block_erase(uint64_t bi, int32_t block, uint8_t einfo_set, EInfo& einfo) override {
    // `einfo_set` goes by value as part of the request, and the EInfo beside it goes as a pointer
    // because it is part of the reply. The same pair recurs in many handlers below.
    slot("start_block_erase", bi, block, einfo_set, &einfo);
  }
  void msg_block_erase_done(uint64_t bi, int32_t block, uint8_t einfo_set, EInfo& einfo, uint8_t& done) override {
    slot("block_erase_done", bi, block, einfo_set, &einfo, &done);
  }
  void msg_copy_to_flash(uint64_t bi, int32_t block, GAdr buf_start_addr, GAdr buf_end_addr, GAdr flash_start_addr,
                         uint8_t einfo_set, EInfo& einfo) override {
    slot("copy_to_flash", bi, block, buf_start_addr, buf_end_addr, flash_start_addr, einfo_set, &einfo);
  }
  void msg_program_direct(uint64_t bi, int32_t block, FlashDriverArray8 buffer, GAdr start_addr, uint8_t einfo_set,
                          EInfo& einfo) override {
    // The array goes by value because the request carries it. `read_array` passes the same type as
    // a pointer, so a Slot has to treat `FlashDriverArray8` and `FlashDriverArray8*` as opposite
    // directions.
    slot("program_direct", bi, block, buffer, start_addr, einfo_set, &einfo);
  }
  void msg_verify(uint64_t bi, int32_t block, FlashDriverArray8 buffer, uint8_t einfo_set, EInfo& einfo,
                  uint8_t& good) override {
    slot("verify", bi, block, buffer, einfo_set, &einfo, &good);
  }
  void msg_reset(uint64_t bi, int32_t block, uint8_t einfo_set, EInfo& einfo) override {
    slot("reset", bi, block, einfo_set, &einfo);
  }
  void msg_asynchronous_erase(uint64_t bi, uint8_t& async) override { slot("asynchronous_erase", bi, &async); }
  void msg_driver_valid(uint64_t bi, FlashDriverArray32 arch_info, uint8_t& valid, char*& err_msg) override {
    // A reply string becomes a `char**`, so that the Slot can set the caller's pointer. This keeps
    // it distinct from a request string, which is a `const char*`.
    slot("driver_valid", bi, arch_info, &valid, &err_msg);
  }
  void msg_get_flash_type(uint64_t bi, int32_t& ftype) override { slot("get_flash_type", bi, &ftype); }
  void msg_driver_version(uint64_t bi, char*& str, int32_t size, uint8_t einfo_set, EInfo& einfo) override {
    // Here a reply comes before request fields: `str` is second and `size` third. A Slot that
    // collects just the request values sees bi, size, einfo_set, with size at index 1.
    slot("driver_version", bi, &str, size, einfo_set, &einfo);
  }
  void msg_find_chip_in_db(uint64_t ti, int32_t bank, uint8_t& device_detected, uint8_t algorithms_in,
                           uint8_t geometry_in, uint8_t& algorithms_selected, uint8_t& geometry_selected,
                           const char* userdir, const char* sitedir, const char* sitedefaultdir) override {
    // Replies stand at positions 3, 6 and 7 after the name, between request fields.
    // `algorithms_in` and `geometry_in` have the same type, as do the two selected flags, so
    // swapping either pair would compile and show up just in the values.
    slot("find_chip_in_db", ti, bank, &device_detected, algorithms_in, geometry_in, &algorithms_selected,
         &geometry_selected, userdir, sitedir, sitedefaultdir);
  }
  void msg_get_agent_size(uint64_t bi, int32_t& size) override { slot("get_agent_size", bi, &size); }
  void msg_block_crc(uint64_t bi, int32_t block, uint8_t einfo_set, EInfo& einfo, uint64_t& crc) override {
    // The pointer type also gives the width to write: eight bytes for `crc`, against four for an
    // `int32_t` reply and one for a flag.
    slot("block_crc", bi, block, einfo_set, &einfo, &crc);
  }
  void msg_read_array(uint64_t bi, GAdr address, int32_t size, FlashDriverArray8& data, uint8_t einfo_set,
                      EInfo& einfo) override {
    slot("read_array", bi, address, size, &data, einfo_set, &einfo);
  }
  void msg_block_erased(uint64_t bi, int32_t block, uint8_t einfo_set, EInfo& einfo, uint8_t& erased) override {
    slot("block_erased", bi, block, einfo_set, &einfo, &erased);
  }
  void msg_blank_map(uint64_t bi, int32_t block, int32_t page_bytes, FlashDriverArray8& map, int32_t map_bytes,
                     uint8_t einfo_set, EInfo& einfo) override {
    // `map` is a reply between two `int32_t` request fields, so `map_bytes` is the fourth request
    // value, after bi, block and page_bytes.
    slot("blank_map", bi, block, page_bytes, &map, map_bytes, einfo_set, &einfo);
  }
};

// The mirror's counterpart, for the requests that the service sends to the host. The rules for
// Slot are the same as for the server class, but the argument lists differ, so a Slot used with
// both classes must accept the union of them.
template <class Slot>
class AllSlotsClient : public FlashDriver_client_Impl {
 public:
  // Separate from the server's object: in a test that runs both ends, replies and actions set here
  // don't affect the service's handlers.
  Slot slot;

  // A request without reply fields: the Slot gets no pointer and has nothing to fill in.
  void msg_bank_clear(uint64_t bi) override { slot("bank_clear", bi); }
  void msg_block_erase_elapsed_s(uint64_t bi, int32_t block, int32_t& elapsed_s) override {
    slot("block_erase_elapsed_s", bi, block, &elapsed_s);
  }
  void msg_block_touched(uint64_t bi, int32_t block, uint8_t& touched) override {
    slot("block_touched", bi, block, &touched);
  }
  void msg_f2_block_address(uint64_t bi, int32_t block, GAdr& address) override {
    // As a pointer, `GAdr` is a reply. Other handlers, such as `target_read`, take it by value as
    // a request field.
    slot("f2_block_address", bi, block, &address);
  }
  // The one 16-bit integer reply in either class. Pointers to integers of different widths don't
  // convert to each other, so Slot needs a case for `uint16_t*` as well.
  void msg_f2_block_count(uint64_t bi, uint16_t& count) override { slot("f2_block_count", bi, &count); }
  void msg_f2_block_offset(uint64_t bi, int32_t block, int32_t& offset) override {
    slot("f2_block_offset", bi, block, &offset);
  }
  void msg_f2_block_size(uint64_t bi, int32_t block, int32_t& size) override {
    slot("f2_block_size", bi, block, &size);
  }
  void msg_f2_block_valid(uint64_t bi, int32_t block, uint8_t& valid) override {
    slot("f2_block_valid", bi, block, &valid);
  }
  void msg_f2_device_size(uint64_t bi, int32_t& size) override { slot("f2_device_size", bi, &size); }
  void msg_get_agent_start_addr(uint64_t ti, GAdr& addr) override { slot("get_agent_start_addr", ti, &addr); }
  void msg_get_arch_info(uint64_t bi, FlashDriverArray32& arch_info) override { slot("get_arch_info", bi, &arch_info); }
  void msg_get_base_address(uint64_t bi, GAdr& base_address) override { slot("get_base_address", bi, &base_address); }
  // `ti` and `bi` are both `uint64_t`, so their types can't tell them apart. This handler goes
  // from ti and bank to bi, and `get_ti` goes back from bi.
  void msg_get_bi(uint64_t ti, int32_t bank, uint64_t& bi) override { slot("get_bi", ti, bank, &bi); }
  void msg_get_blank_map(uint64_t bi, int32_t block, FlashDriverArray8& buffer, int32_t& bytes_copied) override {
    slot("get_blank_map", bi, block, &buffer, &bytes_copied);
  }
  void msg_get_block_alignment(uint64_t ti, int32_t& block_alignment) override {
    slot("get_block_alignment", ti, &block_alignment);
  }
  void msg_get_block_buffer(uint64_t bi, int32_t block, FlashDriverArray8& buffer, int32_t& bytes_copied) override {
    slot("get_block_buffer", bi, block, &buffer, &bytes_copied);
  }
  void msg_get_block_erase_timeout_s(uint64_t bi, int32_t& timeout_s) override {
    slot("get_block_erase_timeout_s", bi, &timeout_s);
  }
  void msg_get_chip_bits(uint64_t bi, int32_t& chip_bits) override { slot("get_chip_bits", bi, &chip_bits); }
  void msg_get_cpu_string(uint64_t ti, char*& cpu_string) override { slot("get_cpu_string", ti, &cpu_string); }
  void msg_get_device_bits(uint64_t bi, int32_t& device_bits) override { slot("get_device_bits", bi, &device_bits); }
  void msg_get_page_bytes(uint64_t bi, int32_t block, int32_t& page_bytes) override {
    slot("get_page_bytes", bi, block, &page_bytes);
  }
  void msg_get_target_ram_bytes(uint64_t ti, int32_t& bytes) override { slot("get_target_ram_bytes", ti, &bytes); }
  void msg_get_ti(uint64_t bi, uint64_t& ti) override { slot("get_ti", bi, &ti); }
  void msg_get_timed_block(uint64_t bi, int32_t& block) override { slot("get_timed_block", bi, &block); }
  void msg_is_bank_setup(uint64_t bi, uint8_t& setup) override { slot("is_bank_setup", bi, &setup); }
  void msg_is_big_endian(uint64_t ti, uint8_t& big_endian) override { slot("is_big_endian", ti, &big_endian); }
  void msg_is_shadow_bank(uint64_t bi, uint8_t& shadow) override { slot("is_shadow_bank", bi, &shadow); }
  void msg_log_message(uint64_t ti, const char* str) override { slot("log_message", ti, str); }
  void msg_mark_bank_setup(uint64_t bi) override { slot("mark_bank_setup", bi); }
  void msg_print_string(uint64_t ti, int32_t bank, const char* str, uint8_t error, uint8_t verbose_only) override {
    slot("print_string", ti, bank, str, error, verbose_only);
  }
  void msg_set_arch_info(uint64_t bi, FlashDriverArray32 arch_info) override { slot("set_arch_info", bi, arch_info); }
  void msg_set_big_endian(uint64_t ti, uint8_t big_endian) override { slot("set_big_endian", ti, big_endian); }
  void msg_set_block_buffer(uint64_t bi, int32_t block, FlashDriverArray8 buffer, int32_t& bytes_copied) override {
    // The buffer is a request field here, but `bytes_copied` is still a reply. In
    // `get_block_buffer` both are replies.
    slot("set_block_buffer", bi, block, buffer, &bytes_copied);
  }
  void msg_set_block_erase_timeout_s(uint64_t bi, int32_t timeout_s) override {
    slot("set_block_erase_timeout_s", bi, timeout_s);
  }
  void msg_set_device_ports(uint64_t bi, int32_t device_width, int32_t chip_width) override {
    slot("set_device_ports", bi, device_width, chip_width);
  }
  void msg_set_ebr(uint64_t bi, int32_t i, int32_t offset, int32_t first_block, int32_t block_count, int32_t block_size,
                   uint8_t valid, int32_t page_bytes) override {
    // Five `int32_t` values follow one another, from `i` to `block_size`, so the compiler can't
    // catch two in the wrong order. They have to be compared with the parameter list by eye.
    slot("set_ebr", bi, i, offset, first_block, block_count, block_size, valid, page_bytes);
  }
  void msg_set_erased_val(uint64_t bi, int32_t e_val) override { slot("set_erased_val", bi, e_val); }
  // Carries neither a ti nor a bi, so a Slot can't assume that the first argument after the name
  // is a 64-bit handle.
  void msg_set_status_message(const char* status) override { slot("set_status_message", status); }
  void msg_start_block_timer(uint64_t bi, int32_t block) override { slot("start_block_timer", bi, block); }
  void msg_svc_flash_version(int32_t& version) override { slot("svc_flash_version", &version); }
  void msg_target_clear_bp(uint64_t ti, int32_t bpid) override { slot("target_clear_bp", ti, bpid); }
  void msg_target_pad_addr32(uint64_t ti, int32_t addr32, GAdr& address) override {
    slot("target_pad_addr32", ti, addr32, &address);
  }
  void msg_target_ptr_bits(uint64_t ti, uint8_t einfo_set, EInfo& einfo, int32_t& bits) override {
    slot("target_ptr_bits", ti, einfo_set, &einfo, &bits);
  }
  void msg_target_read(uint64_t ti, GAdr address, uint8_t bits, uint8_t einfo_set, EInfo& einfo,
                       uint64_t& val) override {
    // `bits` has already been narrowed to eight bits when it gets here: a body with bits:0x120
    // reaches the Slot as 0x20.
    slot("target_read", ti, address, bits, einfo_set, &einfo, &val);
  }
  void msg_target_readarray8(uint64_t ti, GAdr address, int32_t size, FlashDriverArray8& data, uint8_t einfo_set,
                             EInfo& einfo) override {
    slot("target_readarray8", ti, address, size, &data, einfo_set, &einfo);
  }
  void msg_target_regread(uint64_t ti, const char* regname, uint8_t einfo_set, EInfo& einfo, uint64_t& val) override {
    slot("target_regread", ti, regname, einfo_set, &einfo, &val);
  }
  void msg_target_regwrite(uint64_t ti, const char* regname, uint64_t data, uint8_t is_addr, uint8_t einfo_set,
                           EInfo& einfo) override {
    slot("target_regwrite", ti, regname, data, is_addr, einfo_set, &einfo);
  }
  void msg_target_run(uint64_t ti, AgentDescriptor agent, uint8_t einfo_set, EInfo& einfo) override {
    // The descriptor goes as one argument, not field by field, so a Slot that records values has
    // to take the structure apart itself.
    slot("target_run", ti, agent, einfo_set, &einfo);
  }
  void msg_target_set_bp(uint64_t ti, GAdr address, int32_t bits, uint8_t einfo_set, EInfo& einfo,
                         int32_t& id) override {
    slot("target_set_bp", ti, address, bits, einfo_set, &einfo, &id);
  }
  void msg_target_write(uint64_t ti, GAdr address, uint8_t bits, uint64_t data, uint8_t einfo_set,
                        EInfo& einfo) override {
    slot("target_write", ti, address, bits, data, einfo_set, &einfo);
  }
  void msg_target_writearray16(uint64_t ti, GAdr address, FlashDriverArray16 data, uint8_t instructions,
                               uint8_t blockwrite, uint8_t einfo_set, EInfo& einfo) override {
    // The 16, 32 and 8-bit array writes differ in the type of `data` alone, and this is the one
    // use of `FlashDriverArray16`. The three flags after it share a type, so their order matters
    // and isn't checked.
    slot("target_writearray16", ti, address, data, instructions, blockwrite, einfo_set, &einfo);
  }
  void msg_target_writearray32(uint64_t ti, GAdr address, FlashDriverArray32 data, uint8_t instructions,
                               uint8_t blockwrite, uint8_t einfo_set, EInfo& einfo) override {
    slot("target_writearray32", ti, address, data, instructions, blockwrite, einfo_set, &einfo);
  }
  void msg_target_writearray8(uint64_t ti, GAdr address, FlashDriverArray8 data, uint8_t instructions,
                              uint8_t blockwrite, uint8_t einfo_set, EInfo& einfo) override {
    slot("target_writearray8", ti, address, data, instructions, blockwrite, einfo_set, &einfo);
  }
  void msg_unlock_blocks_enabled(uint64_t bi, uint8_t& unlock) override { slot("unlock_blocks_enabled", bi, &unlock); }
};
