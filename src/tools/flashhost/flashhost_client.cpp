/*
 * Answers the flash service's nested requests by finding the bank or target behind a handle and
 * then reading, changing or driving it. Bank requests look up their handle through bank_or_refuse,
 * target requests through target_or_refuse or, when they carry einfo, target_for; a failed lookup
 * ends in refuse. A handler that gets no bank leaves its answer as the caller set it, except for
 * addresses, which are made invalid first. Requests build on each other through the bank's state:
 * the block queries, block buffers and blank maps rest on the regions given by set_ebr, so the
 * layout has to come first.
 */
#include "flashhost_client.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gen_string.h"

namespace flashhost {

namespace {

// The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 0x20 give 0x100000020.
uint64_t wide(const GAdr& a) { return uint64_t{a.high} << 32 | a.low; }

GAdr address_of(uint64_t value) {
  GAdr a;
  gadr_from_u64(&a, value);
  return a;
}

std::string hex(uint64_t value) {
  // Room for the longest result: "0x", 16 digits and the terminator take 19 characters.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// 64 is refused too, although the values of reads and writes travel in 64-bit variables.
bool access_width(unsigned bits) { return bits == 8 || bits == 16 || bits == 32; }

// A new array of the runtime heap holding the bytes, as the dispatcher frees
// it; count 0 and no storage when it cannot be had.
FlashDriverArray8 array_of(const std::vector<uint8_t>& bytes) {
  FlashDriverArray8 a{0, nullptr};
  // calloc of zero bytes may return either null or a pointer, so the empty case is settled before
  // it.
  if (bytes.empty()) return a;
  a.data = static_cast<uint8_t*>(std::calloc(bytes.size(), 1));
  if (!a.data) return a;
  std::memcpy(a.data, bytes.data(), bytes.size());
  // Set only once the storage is filled, so that the count never promises bytes that are not
  // there. The buffer requests report this count as bytes_copied, which makes a failed allocation
  // read as 0 bytes.
  a.count = static_cast<int32_t>(bytes.size());
  return a;
}

// The units in the byte order given, 2 or 4 bytes each.
std::vector<uint8_t> unit_bytes(const void* units, int32_t count, unsigned width, bool big_endian) {
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(count) * width);
  for (int32_t i = 0; i < count; ++i) {
    // Both widths are brought to 32 bits here, so the shifts below serve either one.
    const uint32_t u = width == 2 ? static_cast<const uint16_t*>(units)[i] : static_cast<const uint32_t*>(units)[i];
    for (unsigned k = 0; k < width; ++k) {
      // The most significant byte goes first for big-endian. The 16-bit unit 0x1234 uses shifts 8
      // and 0 and gives 12 34; little-endian uses 0 and 8 and gives 34 12.
      const unsigned shift = big_endian ? 8 * (width - 1 - k) : 8 * k;
      bytes.push_back(static_cast<uint8_t>(u >> shift));
    }
  }
  return bytes;
}

}  // namespace

// ---- Handles, refusals and errors ------------------------------------------------

void FlashHostClient::refuse(const char* request, const char* kind, uint64_t handle, uint8_t einfo_set,
                             EInfo* einfo) {
  // Counted and warned about whether or not the request can carry an error, so refusals() also
  // covers requests without einfo.
  ++m_refusals;
  const std::string text = std::string("unknown ") + kind + " handle " + hex(handle);
  m_console.error(std::string("flashhost: warning: the service's ") + request + " named an " + text);
  if (einfo && einfo_set) {
    einfo->id = 4;
    // The answer outlives this function's string, so it gets a copy of its own.
    einfo->str = gen_strdup(text.c_str());
  }
}

// For requests without einfo: only the counter and the console show the refusal. A null result
// means the refusal has been reported already, so the caller just returns.
TargetState* FlashHostClient::target_or_refuse(const char* request, uint64_t ti) {
  TargetState* t = m_state.target(ti);
  if (!t) refuse(request, "target", ti, 0, nullptr);
  return t;
}

BankState* FlashHostClient::bank_or_refuse(const char* request, uint64_t bi) {
  BankState* b = m_state.bank(bi);
  if (!b) refuse(request, "bank", bi, 0, nullptr);
  return b;
}

// Like target_or_refuse, but the refusal also reaches the service through einfo if it asked for
// that. Reporting is done when this returns null; calling fail as well would fill einfo a second
// time.
TargetState* FlashHostClient::target_for(const char* request, uint64_t ti, uint8_t einfo_set, EInfo& einfo) {
  TargetState* t = m_state.target(ti);
  if (!t) refuse(request, "target", ti, einfo_set, &einfo);
  return t;
}

void FlashHostClient::fail(const char* request, uint8_t einfo_set, EInfo& einfo, int32_t id, const std::string& text) {
  m_console.note(std::string(request) + ": " + text);
  // The note above is written even when the service did not ask for the error, so the console
  // still shows why the request failed.
  if (!einfo_set) return;
  einfo.id = id;
  einfo.str = gen_strdup(text.c_str());
}

// ---- The bank's own state ------------------------------------------------------------

void FlashHostClient::msg_bank_clear(uint64_t bi) {
  if (BankState* b = bank_or_refuse("bank_clear", bi)) b->clear();
}

void FlashHostClient::msg_get_ti(uint64_t bi, uint64_t& ti) {
  if (BankState* b = bank_or_refuse("get_ti", bi)) ti = b->ti;
}

void FlashHostClient::msg_get_bi(uint64_t ti, int32_t bank, uint64_t& bi) {
  if (!target_or_refuse("get_bi", ti)) return;
  bi = m_state.find_bank(ti, bank);
  // The target's handle was good, so a missing bank is no refusal: the answer is handle 0, with a
  // note instead of a warning, and refusals() does not change.
  if (!bi) m_console.note("get_bi: the target has no bank " + std::to_string(bank));
}

void FlashHostClient::msg_get_arch_info(uint64_t bi, FlashDriverArray32& arch_info) {
  BankState* b = bank_or_refuse("get_arch_info", bi);
  if (!b) return;
  arch_info.data = static_cast<uint32_t*>(std::calloc(kArchInfoWords, sizeof(uint32_t)));
  if (!arch_info.data) return;
  std::copy(b->arch_info.begin(), b->arch_info.end(), arch_info.data);
  // Written after the copy, so a refused handle or a failed allocation leaves the count as the
  // caller preset it.
  arch_info.count = kArchInfoWords;
}

void FlashHostClient::msg_set_arch_info(uint64_t bi, FlashDriverArray32 arch_info) {
  BankState* b = bank_or_refuse("set_arch_info", bi);
  if (!b || !arch_info.data) return;
  // Words beyond kArchInfoWords are dropped. A shorter array replaces only the leading words, and
  // the rest keep their earlier values.
  const int32_t n = std::min(arch_info.count, kArchInfoWords);
  std::copy(arch_info.data, arch_info.data + n, b->arch_info.begin());
}

void FlashHostClient::msg_get_base_address(uint64_t bi, GAdr& base_address) {
  // Done before the lookup, because an answer left at 0 could be taken for a real base address.
  gadr_set_invalid(&base_address);
  if (BankState* b = bank_or_refuse("get_base_address", bi)) base_address = address_of(b->base);
}

void FlashHostClient::msg_set_device_ports(uint64_t bi, int32_t device_width, int32_t chip_width) {
  BankState* b = bank_or_refuse("set_device_ports", bi);
  if (!b) return;
  // Both widths are checked before either is stored, so a bad pair leaves the bank with its
  // previous two values. Zero is accepted.
  if (device_width < 0 || chip_width < 0) {
    m_console.error("flashhost: warning: the service's set_device_ports gave a negative width; ignored");
    return;
  }
  b->device_bits = device_width;
  b->chip_bits = chip_width;
}

void FlashHostClient::msg_get_device_bits(uint64_t bi, int32_t& device_bits) {
  if (BankState* b = bank_or_refuse("get_device_bits", bi)) device_bits = b->device_bits;
}

void FlashHostClient::msg_get_chip_bits(uint64_t bi, int32_t& chip_bits) {
  if (BankState* b = bank_or_refuse("get_chip_bits", bi)) chip_bits = b->chip_bits;
}

void FlashHostClient::msg_mark_bank_setup(uint64_t bi) {
  if (BankState* b = bank_or_refuse("mark_bank_setup", bi)) b->setup = true;
}

void FlashHostClient::msg_is_bank_setup(uint64_t bi, uint8_t& setup) {
  if (BankState* b = bank_or_refuse("is_bank_setup", bi)) setup = b->setup;
}

void FlashHostClient::msg_is_shadow_bank(uint64_t bi, uint8_t& shadow) {
  if (BankState* b = bank_or_refuse("is_shadow_bank", bi)) shadow = b->shadow;
}

void FlashHostClient::msg_unlock_blocks_enabled(uint64_t bi, uint8_t& unlock) {
  if (BankState* b = bank_or_refuse("unlock_blocks_enabled", bi)) unlock = b->unlock_blocks;
}

void FlashHostClient::msg_set_erased_val(uint64_t bi, int32_t e_val) {
  BankState* b = bank_or_refuse("set_erased_val", bi);
  if (!b) return;
  // Checked before the narrowing below, which would turn 256 into 0 and -1 into 0xFF. The stored
  // byte decides which pages get_blank_map calls blank.
  if (e_val < 0 || e_val > 0xFF) {
    m_console.error("flashhost: warning: the service's set_erased_val gave " + std::to_string(e_val) +
                   ", not a byte; ignored");
    return;
  }
  b->erased_value = static_cast<uint8_t>(e_val);
}

// ---- Erase time-out and timer ------------------------------------------------------

void FlashHostClient::msg_get_block_erase_timeout_s(uint64_t bi, int32_t& timeout_s) {
  if (BankState* b = bank_or_refuse("get_block_erase_timeout_s", bi)) timeout_s = b->erase_timeout_s;
}

void FlashHostClient::msg_set_block_erase_timeout_s(uint64_t bi, int32_t timeout_s) {
  if (BankState* b = bank_or_refuse("set_block_erase_timeout_s", bi)) b->erase_timeout_s = timeout_s;
}

void FlashHostClient::msg_get_timed_block(uint64_t bi, int32_t& block) {
  if (BankState* b = bank_or_refuse("get_timed_block", bi)) block = b->timed_block;
}

void FlashHostClient::msg_start_block_timer(uint64_t bi, int32_t block) {
  if (BankState* b = bank_or_refuse("start_block_timer", bi)) m_state.start_timer(*b, block);
}

void FlashHostClient::msg_block_erase_elapsed_s(uint64_t bi, int32_t block, int32_t& elapsed_s) {
  if (BankState* b = bank_or_refuse("block_erase_elapsed_s", bi)) elapsed_s = m_state.elapsed_s(*b, block);
}

// ---- Layout: erase-block regions and the blocks they make -------------------------

void FlashHostClient::msg_set_ebr(uint64_t bi, int32_t i, int32_t offset, int32_t first_block, int32_t block_count,
                                  int32_t block_size, uint8_t valid, int32_t page_bytes) {
  BankState* b = bank_or_refuse("set_ebr", bi);
  if (!b) return;
  // The result is the reason for a refusal, and empty when the region was taken. The request has
  // no answer to carry that reason, so the service is not told here and only the console and the
  // bank's state record it.
  const std::string why = b->set_region(i, {offset, first_block, block_count, block_size, valid != 0, page_bytes});
  if (why.empty()) return;
  m_console.error("flashhost: warning: the service's set_ebr is refused: " + why);
  if (b->refused_region.empty()) b->refused_region = why;
}

void FlashHostClient::msg_f2_block_count(uint64_t bi, uint16_t& count) {
  if (BankState* b = bank_or_refuse("f2_block_count", bi)) {
    // Capped, since the answer has 16 bits: 70000 blocks are reported as 65535, where a plain cast
    // would give 4464.
    count = static_cast<uint16_t>(std::min<int64_t>(b->block_count(), UINT16_MAX));
  }
}

void FlashHostClient::msg_f2_device_size(uint64_t bi, int32_t& size) {
  if (BankState* b = bank_or_refuse("f2_device_size", bi)) {
    // Capped at the largest int32_t: a device of 0x80000000 bytes would otherwise be reported as a
    // negative size.
    size = static_cast<int32_t>(std::min<uint64_t>(b->device_size(), INT32_MAX));
  }
}

void FlashHostClient::msg_f2_block_address(uint64_t bi, int32_t block, GAdr& address) {
  gadr_set_invalid(&address);
  BankState* b = bank_or_refuse("f2_block_address", bi);
  if (!b) return;
  if (std::optional<FlashBlock> f = b->block(block)) address = address_of(f->address);
}

void FlashHostClient::msg_f2_block_offset(uint64_t bi, int32_t block, int32_t& offset) {
  BankState* b = bank_or_refuse("f2_block_offset", bi);
  if (!b) return;
  // A block number outside the layout is not a refusal: there is no warning and the preset answer
  // stands. The other block queries treat it the same way.
  if (std::optional<FlashBlock> f = b->block(block)) offset = static_cast<int32_t>(f->offset);
}

void FlashHostClient::msg_f2_block_size(uint64_t bi, int32_t block, int32_t& size) {
  BankState* b = bank_or_refuse("f2_block_size", bi);
  if (!b) return;
  if (std::optional<FlashBlock> f = b->block(block)) size = static_cast<int32_t>(f->size);
}

void FlashHostClient::msg_f2_block_valid(uint64_t bi, int32_t block, uint8_t& valid) {
  BankState* b = bank_or_refuse("f2_block_valid", bi);
  if (!b) return;
  if (std::optional<FlashBlock> f = b->block(block)) valid = f->valid;
}

void FlashHostClient::msg_get_page_bytes(uint64_t bi, int32_t block, int32_t& page_bytes) {
  BankState* b = bank_or_refuse("get_page_bytes", bi);
  if (!b) return;
  if (std::optional<FlashBlock> f = b->block(block)) page_bytes = f->page_bytes;
}

void FlashHostClient::msg_block_touched(uint64_t bi, int32_t block, uint8_t& touched) {
  // set_block_buffer puts blocks into this set, and it does so even when the buffer it was given
  // is empty.
  if (BankState* b = bank_or_refuse("block_touched", bi)) touched = b->touched.count(block) != 0;
}

// ---- Block buffers ------------------------------------------------------------------

void FlashHostClient::msg_get_block_buffer(uint64_t bi, int32_t block, FlashDriverArray8& buffer,
                                           int32_t& bytes_copied) {
  BankState* b = bank_or_refuse("get_block_buffer", bi);
  if (!b) return;
  // Looked up with find, because operator[] would create an empty buffer for a block that was
  // merely asked about.
  auto it = b->block_buffers.find(block);
  if (it == b->block_buffers.end()) return;
  buffer = array_of(it->second);
  bytes_copied = buffer.count;
}

// Replaces the block's buffer with a copy of the data, so the bank does not depend on the
// request's array afterwards. The block must lie in a region already set, since its size limits
// the copy.
void FlashHostClient::msg_set_block_buffer(uint64_t bi, int32_t block, FlashDriverArray8 buffer,
                                           int32_t& bytes_copied) {
  BankState* b = bank_or_refuse("set_block_buffer", bi);
  if (!b) return;
  std::optional<FlashBlock> f = b->block(block);
  if (!f) {
    m_console.note("set_block_buffer: the bank has no block " + std::to_string(block));
    return;
  }
  // A negative count becomes 0 and a long one is cut to the block: 5000 bytes for a block of 4096
  // store 4096. A short buffer stays short and is not padded to the block's size.
  const auto n = static_cast<int32_t>(std::min<int64_t>(std::max(buffer.count, 0), f->size));
  // Null data gives an empty range whatever the count says. That still replaces an earlier buffer,
  // and get_blank_map then has nothing to report for the block.
  b->block_buffers[block].assign(buffer.data, buffer.data + (buffer.data ? n : 0));
  b->touched.insert(block);
  bytes_copied = buffer.data ? n : 0;
}

// One byte per page of the block buffer (the whole buffer when the block
// has no page size): 1 where every byte is the erased value.
void FlashHostClient::msg_get_blank_map(uint64_t bi, int32_t block, FlashDriverArray8& buffer,
                                        int32_t& bytes_copied) {
  BankState* b = bank_or_refuse("get_blank_map", bi);
  if (!b) return;
  auto it = b->block_buffers.find(block);
  std::optional<FlashBlock> f = b->block(block);
  if (it == b->block_buffers.end() || !f || it->second.empty()) return;
  const std::vector<uint8_t>& data = it->second;
  // A step of 0 would keep the loop below at the same offset for ever, so a block without a page
  // size is treated as one page.
  const size_t page = f->page_bytes > 0 ? static_cast<size_t>(f->page_bytes) : data.size();
  std::vector<uint8_t> map;
  for (size_t at = 0; at < data.size(); at += page) {
    // The last page may be short. A buffer of 600 bytes with pages of 256 is checked at 0, 256 and
    // 512, the last time over 88 bytes, and gives a map of three bytes.
    const auto end = data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + page));
    // Compared with the erased value the bank has now, so a set_erased_val that comes after the
    // buffer was stored still counts.
    map.push_back(std::all_of(data.begin() + static_cast<std::ptrdiff_t>(at), end,
                              [&](uint8_t v) { return v == b->erased_value; }));
  }
  buffer = array_of(map);
  bytes_copied = buffer.count;
}

// ---- The target -------------------------------------------------------------------

void FlashHostClient::msg_get_agent_start_addr(uint64_t ti, GAdr& addr) {
  gadr_set_invalid(&addr);
  if (TargetState* t = target_or_refuse("get_agent_start_addr", ti)) addr = address_of(t->target.ram_base());
}

void FlashHostClient::msg_get_target_ram_bytes(uint64_t ti, int32_t& bytes) {
  if (TargetState* t = target_or_refuse("get_target_ram_bytes", ti)) {
    bytes = static_cast<int32_t>(std::min<uint32_t>(t->target.ram_bytes(), INT32_MAX));
  }
}

void FlashHostClient::msg_get_block_alignment(uint64_t ti, int32_t& block_alignment) {
  // The lookup serves only to refuse unknown handles; the alignment is the same for every target.
  if (target_or_refuse("get_block_alignment", ti)) block_alignment = 4;
}

void FlashHostClient::msg_get_cpu_string(uint64_t ti, char*& cpu_string) {
  if (TargetState* t = target_or_refuse("get_cpu_string", ti)) cpu_string = gen_strdup(t->target.cpu_string().c_str());
}

void FlashHostClient::msg_is_big_endian(uint64_t ti, uint8_t& big_endian) {
  if (TargetState* t = target_or_refuse("is_big_endian", ti)) big_endian = t->big_endian;
}

void FlashHostClient::msg_set_big_endian(uint64_t ti, uint8_t big_endian) {
  // Decides how the 16-bit and 32-bit array writes that follow lay out their units. Byte arrays
  // are passed on in the order given, whatever this flag says.
  if (TargetState* t = target_or_refuse("set_big_endian", ti)) t->big_endian = big_endian != 0;
}

void FlashHostClient::msg_target_ptr_bits(uint64_t ti, uint8_t einfo_set, EInfo& einfo, int32_t& bits) {
  if (TargetState* t = target_for("target_ptr_bits", ti, einfo_set, einfo)) {
    bits = static_cast<int32_t>(t->target.pointer_bits());
  }
}

// A 32-bit address as the target's pointers hold it: sign-extended on a
// target of 64-bit pointers, else as it is.
void FlashHostClient::msg_target_pad_addr32(uint64_t ti, int32_t addr32, GAdr& address) {
  gadr_set_invalid(&address);
  TargetState* t = target_or_refuse("target_pad_addr32", ti);
  if (!t) return;
  // For 0x80000000 the answer is 0xFFFFFFFF80000000 with 64-bit pointers and 0x80000000 otherwise.
  // The second case goes through uint32_t because widening the signed value directly would extend
  // the sign there too.
  const uint64_t value = t->target.pointer_bits() == 64 ? static_cast<uint64_t>(static_cast<int64_t>(addr32))
                                                        : static_cast<uint32_t>(addr32);
  address = address_of(value);
}

// The common path of single reads and writes: handle first, then width, then op. The target is not
// touched until both checks have passed, and an unknown handle is reported as such even if the
// width is wrong as well.
void FlashHostClient::access(const char* request, const char* what, uint64_t ti, unsigned bits, uint8_t einfo_set,
                             EInfo& einfo, const std::function<TargetStatus(Target&)>& op) {
  TargetState* t = target_for(request, ti, einfo_set, einfo);
  if (!t) return;
  if (!access_width(bits)) {
    return fail(request, einfo_set, einfo, 4, std::to_string(bits) + "-bit " + what + " are not supported");
  }
  TargetStatus s = op(t->target);
  if (!s.ok()) fail(request, einfo_set, einfo, -1, s.error);
}

void FlashHostClient::msg_target_read(uint64_t ti, GAdr address, uint8_t bits, uint8_t einfo_set, EInfo& einfo,
                                      uint64_t& val) {
  // The lambda may hold references to the parameters because access runs it before returning and
  // does not keep it.
  access("target_read", "reads", ti, bits, einfo_set, einfo,
         [&](Target& target) { return target.read(wide(address), bits, val); });
}

void FlashHostClient::msg_target_write(uint64_t ti, GAdr address, uint8_t bits, uint64_t data, uint8_t einfo_set,
                                       EInfo& einfo) {
  access("target_write", "writes", ti, bits, einfo_set, einfo,
         [&](Target& target) { return target.write(wide(address), bits, data); });
}

void FlashHostClient::msg_target_readarray8(uint64_t ti, GAdr address, int32_t size, FlashDriverArray8& data,
                                            uint8_t einfo_set, EInfo& einfo) {
  TargetState* t = target_for("target_readarray8", ti, einfo_set, einfo);
  if (!t) return;
  // Checked before the vector is made, as a negative size would become an enormous one in the cast
  // to size_t. Both limits are allowed, so a read of 0 bytes goes on to the target.
  if (size < 0 || size > kMaxReadArrayBytes) {
    return fail("target_readarray8", einfo_set, einfo, 4,
                "a read of " + std::to_string(size) + " bytes is outside 0.." + std::to_string(kMaxReadArrayBytes));
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  TargetStatus s = t->target.read_bytes(wide(address), bytes);
  if (!s.ok()) return fail("target_readarray8", einfo_set, einfo, -1, s.error);
  // Reached only after the whole read has succeeded, so a failed read hands over no partial data.
  data = array_of(bytes);
}

// Turns 16-bit or 32-bit units into bytes in the target's current byte order and writes them as
// one block. Null units become an empty write, which is still passed to the target, so its status
// is reported as for other writes.
void FlashHostClient::write_units(const char* request, uint64_t ti, GAdr address, const void* units, int32_t count,
                                  unsigned width, uint8_t einfo_set, EInfo& einfo) {
  TargetState* t = target_for(request, ti, einfo_set, einfo);
  if (!t) return;
  const std::vector<uint8_t> bytes = units ? unit_bytes(units, count, width, t->big_endian) : std::vector<uint8_t>();
  TargetStatus s = t->target.write_bytes(wide(address), bytes);
  if (!s.ok()) fail(request, einfo_set, einfo, -1, s.error);
}

// The two unnamed flags, instructions and blockwrite in the class, have no effect on the write;
// the same holds for the 16-bit and 32-bit forms.
void FlashHostClient::msg_target_writearray8(uint64_t ti, GAdr address, FlashDriverArray8 data, uint8_t,
                                             uint8_t, uint8_t einfo_set, EInfo& einfo) {
  TargetState* t = target_for("target_writearray8", ti, einfo_set, einfo);
  if (!t) return;
  // Null data forces the length to 0, as a span over a null pointer must be empty.
  const size_t n = data.data ? static_cast<size_t>(data.count) : 0;
  TargetStatus s = t->target.write_bytes(wide(address), std::span<const uint8_t>(data.data, n));
  if (!s.ok()) fail("target_writearray8", einfo_set, einfo, -1, s.error);
}

void FlashHostClient::msg_target_writearray16(uint64_t ti, GAdr address, FlashDriverArray16 data, uint8_t,
                                              uint8_t, uint8_t einfo_set, EInfo& einfo) {
  // The count is in units, not bytes: a count of 3 writes 6 bytes here and 12 in the 32-bit form.
  write_units("target_writearray16", ti, address, data.data, data.count, 2, einfo_set, einfo);
}

void FlashHostClient::msg_target_writearray32(uint64_t ti, GAdr address, FlashDriverArray32 data, uint8_t,
                                              uint8_t, uint8_t einfo_set, EInfo& einfo) {
  write_units("target_writearray32", ti, address, data.data, data.count, 4, einfo_set, einfo);
}

void FlashHostClient::msg_target_regread(uint64_t ti, const char* regname, uint8_t einfo_set, EInfo& einfo,
                                         uint64_t& val) {
  TargetState* t = target_for("target_regread", ti, einfo_set, einfo);
  if (!t) return;
  if (!regname) return fail("target_regread", einfo_set, einfo, 4, "no register named");
  TargetStatus s = t->target.read_register(regname, val);
  if (!s.ok()) fail("target_regread", einfo_set, einfo, -1, s.error);
}

// The unnamed flag, is_addr in the class, is ignored: the value is passed to the target unchanged.
void FlashHostClient::msg_target_regwrite(uint64_t ti, const char* regname, uint64_t data, uint8_t,
                                          uint8_t einfo_set, EInfo& einfo) {
  TargetState* t = target_for("target_regwrite", ti, einfo_set, einfo);
  if (!t) return;
  if (!regname) return fail("target_regwrite", einfo_set, einfo, 4, "no register named");
  TargetStatus s = t->target.write_register(regname, data);
  if (!s.ok()) fail("target_regwrite", einfo_set, einfo, -1, s.error);
}

void FlashHostClient::msg_target_set_bp(uint64_t ti, GAdr address, int32_t bits, uint8_t einfo_set, EInfo& einfo,
                                        int32_t& id) {
  TargetState* t = target_for("target_set_bp", ti, einfo_set, einfo);
  if (!t) return;
  // Unlike reads and writes, breakpoints have no 8-bit form, so access_width does not fit here.
  if (bits != 16 && bits != 32) {
    return fail("target_set_bp", einfo_set, einfo, 4, "breakpoints of " + std::to_string(bits) + " bits are not supported");
  }
  // Kept apart from the answer, so a breakpoint that could not be set leaves id as the caller
  // preset it.
  uint32_t bp = 0;
  TargetStatus s = t->target.set_breakpoint(wide(address), static_cast<unsigned>(bits), bp);
  if (!s.ok()) return fail("target_set_bp", einfo_set, einfo, -1, s.error);
  id = static_cast<int32_t>(bp);
}

void FlashHostClient::msg_target_clear_bp(uint64_t ti, int32_t bpid) {
  TargetState* t = target_or_refuse("target_clear_bp", ti);
  if (!t) return;
  // The cast undoes the one in target_set_bp, so a number that went out as a negative id comes
  // back as the same breakpoint.
  TargetStatus s = t->target.clear_breakpoint(static_cast<uint32_t>(bpid));
  // This request has no einfo, so a failure can be shown only on the console, and as a warning
  // rather than a verbose note.
  if (!s.ok()) m_console.error("flashhost: warning: the service's target_clear_bp failed: " + s.error);
}

void FlashHostClient::msg_target_run(uint64_t ti, AgentDescriptor agent, uint8_t einfo_set, EInfo& einfo) {
  TargetState* t = target_for("target_run", ti, einfo_set, einfo);
  if (!t) return;
  // Zero and negative time-outs select the default: 0 runs with 20000 ms, while 500 stays 500.
  const uint32_t timeout_ms = agent.timeout_ms > 0 ? static_cast<uint32_t>(agent.timeout_ms) : kDefaultRunTimeoutMs;
  RunReport report;
  TargetStatus s = t->target.run(wide(agent.start_addr), timeout_ms, report);
  if (!s.ok()) return fail("target_run", einfo_set, einfo, -1, s.error);
  // How the run ended appears only in this note; the answer to the service does not carry it.
  m_console.note("target_run from " + hex(wide(agent.start_addr)) + ": " + report.text);
}

// ---- Texts of the service ------------------------------------------------------------

void FlashHostClient::msg_print_string(uint64_t, int32_t, const char* str, uint8_t error, uint8_t verbose_only) {
  // The target handle and bank number are not looked up, so a text is shown even when they are
  // unknown, and no refusal is counted.
  if (str) m_console.service_text(str, error != 0, verbose_only != 0);
}

void FlashHostClient::msg_log_message(uint64_t, const char* str) {
  // Null is skipped because appending a null pointer to a std::string is undefined. The status
  // message below needs the same check.
  if (str) m_console.note(std::string("service log: ") + str);
}

void FlashHostClient::msg_set_status_message(const char* status) {
  if (status) m_console.note(std::string("service status: ") + status);
}

// Takes no handle and reads no state, so the answer is the same at any point of a session.
void FlashHostClient::msg_svc_flash_version(int32_t& version) { version = kSvcFlashVersion; }

}  // namespace flashhost
