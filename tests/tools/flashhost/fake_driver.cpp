/*
 * Plays the driver's side of the exchange with answers a test can script. Handlers log the
 * request's name, and those that consult failing() stop early when an error is set for that name.
 * The larger ones send nested requests to the client for addresses, sizes and target memory before
 * they answer. With a simulator attached, erasing and programming change its flash contents
 * directly. An erase spans several requests: the start records a due time, and later polls compare
 * it with the clock.
 */
#include "fake_driver.h"

#include <algorithm>
#include <cstdio>

#include "gen_bytes.h"
#include "gen_string.h"
#include "indgen.h"

namespace flashhost_test {

namespace {

constexpr uint64_t kMidr1 = 0xC3F90004, kMidr2 = 0xC3F90008;
constexpr uint64_t kPiece = 8192;

GAdr address(uint64_t value) {
  GAdr a;
  gadr_from_u64(&a, value);
  return a;
}

uint64_t wide(const GAdr& a) { return uint64_t{a.high} << 32 | a.low; }

// Frees the old text and stores a heap copy that destroy() can free later. As text is a string of
// its own, it stays valid while the old one is freed.
void set_einfo(EInfo& einfo, int32_t id, const std::string& text) {
  einfo.destroy();
  einfo.id = id;
  einfo.str = gen_strdup(text.c_str());
}

// Takes the heap parts of a nested answer.
struct Answered {
  EInfo einfo{0, nullptr};
  ~Answered() { einfo.destroy(); }
};

}  // namespace

// Logs the request whether or not it fails. A scripted error goes into einfo when the client asked
// for one; requests without an EInfo have it printed through the client instead. On true the
// handler must return at once, leaving its outputs as they were.
bool FakeDriver::failing(const char* request, uint8_t einfo_set, EInfo* einfo) {
  requests.push_back(request);
  auto it = errors.find(request);
  if (it == errors.end()) return false;
  if (einfo && einfo_set) set_einfo(*einfo, it->second.id, it->second.text);
  if (!einfo) send_print_string(0, -1, it->second.text.c_str(), 1, 0);
  return true;
}

// Reads through the client in pieces of at most kPiece: 20000 bytes become 8192, 8192 and 3616. A
// size of 0 succeeds with out empty. On failure einfo gets the answer's id, or -1 for a short
// read, and out may hold the earlier pieces.
bool FakeDriver::read_target(uint64_t ti, uint64_t at, uint64_t size, std::vector<uint8_t>& out, EInfo& einfo) {
  out.clear();
  for (uint64_t done = 0; done < size; done += kPiece) {
    const auto n = static_cast<int32_t>(std::min(kPiece, size - done));
    FlashDriverArray8 data{0, nullptr};
    Answered a;
    send_target_readarray8(ti, address(at + done), n, &data, 1, &a.einfo);
    if (a.einfo.id != 0 || data.count != n) {
      set_einfo(einfo, a.einfo.id ? a.einfo.id : -1, a.einfo.str ? a.einfo.str : "short read");
      data.destroy();
      return false;
    }
    out.insert(out.end(), data.data, data.data + n);
    data.destroy();
  }
  return true;
}

void FakeDriver::msg_get_detect_rank(int32_t& rank) {
  requests.push_back("get_detect_rank");
  rank = 40;
  // Runs before the request is answered, so the probe can send nested requests while it is in
  // flight.
  if (probe) probe(*this);
}

void FakeDriver::msg_detect(GAdr base, uint64_t bi, uint8_t& detected, uint8_t& algorithms_selected,
                            uint8_t& geometry_selected, const char*) {
  if (failing("detect", 0, nullptr)) return;
  uint64_t ti = 0, midr1 = 0, midr2 = 0;
  send_get_ti(bi, &ti);
  Answered a, b;
  send_target_read(ti, address(kMidr1), 32, 1, &a.einfo, &midr1);
  send_target_read(ti, address(kMidr2), 32, 1, &b.einfo, &midr2);
  // With a simulator, only its own flash base is detected; without one any base passes. Returning
  // here leaves detected as the caller set it.
  if (a.einfo.id || b.einfo.id || (sim && wide(base) != sim->config().flash_base)) return;
  FlashDriverArray32 state{0, nullptr};
  send_get_arch_info(bi, &state);
  // Starts from the client's words, padded with zeros or cut to 32, so that the words not set
  // below go back unchanged.
  std::vector<uint32_t> words(32);
  std::copy(state.data, state.data + std::min(state.count, 32), words.begin());
  state.destroy();
  const std::vector<uint8_t> id = sim ? sim->config().flash.jedec_id : std::vector<uint8_t>();
  words[0] = static_cast<uint32_t>(midr1 >> 16);
  // An id of 01 20 18 gives 0x20180001: the first byte lowest, the second highest, the third below
  // it. Shorter ids give 0.
  words[8] = id.size() >= 3 ? id[0] | uint32_t{id[1]} << 24 | uint32_t{id[2]} << 16 : 0;
  send_set_arch_info(bi, FlashDriverArray32{32, words.data()});
  send_set_device_ports(bi, 0, 0);
  send_set_block_erase_timeout_s(bi, erase_timeout_s);
  detected = 1;
  algorithms_selected = 1;
  geometry_selected = 0;
}

void FakeDriver::msg_find_chip_in_db(uint64_t ti, int32_t bank, uint8_t& device_detected, uint8_t algorithms_in,
                                     uint8_t geometry_in, uint8_t& algorithms_selected, uint8_t& geometry_selected,
                                     const char* userdir, const char* sitedir, const char* sitedefaultdir) {
  // Set before the failure check, so that a scripted error leaves the client's selections as they
  // came in.
  algorithms_selected = algorithms_in;
  geometry_selected = geometry_in;
  if (failing("find_chip_in_db", 0, nullptr)) return;
  // A null directory is recorded as <null>, which a test can tell from an empty one.
  chip_dirs = {userdir ? userdir : "<null>", sitedir ? sitedir : "<null>", sitedefaultdir ? sitedefaultdir : "<null>"};
  uint64_t bi = 0;
  send_get_bi(ti, bank, &bi);
  for (size_t i = 0; i < regions.size(); ++i) {
    const Region& r = regions[i];
    send_set_ebr(bi, static_cast<int32_t>(i), r.offset, r.first_block, r.block_count, r.block_size, r.valid,
                 r.page_bytes);
  }
  send_print_string(ti, bank, "Detected fake SPI Flash Module\n", 0, 0);
  device_detected = 1;
  // Overrides geometry_in: without configured regions the result is 0 even if geometry was
  // selected before.
  geometry_selected = !regions.empty();
}

void FakeDriver::msg_asynchronous_erase(uint64_t, uint8_t& answer) {
  requests.push_back("asynchronous_erase");
  answer = async;
}

void FakeDriver::msg_start_block_erase(uint64_t bi, int32_t block, uint8_t einfo_set, EInfo& einfo) {
  if (failing("start_block_erase", einfo_set, &einfo)) return;
  GAdr at;
  // Start values for a nested request that brings no answer; a size of 0 is then refused as no
  // such block.
  gadr_set_invalid(&at);
  int32_t size = 0, timed = 0;
  send_f2_block_address(bi, block, &at);
  send_f2_block_size(bi, block, &size);
  const uint64_t offset = sim ? wide(at) - sim->config().flash_base : 0;
  if (!sim || size <= 0 || offset + static_cast<uint64_t>(size) > sim->flash_contents().size()) {
    if (einfo_set) set_einfo(einfo, -1, "no such block");
    return;
  }
  // The cells turn to 0xFF at once, although the erase is reported as done only after erase_ms. A
  // block that never ends keeps its contents.
  if (!never_ends(block)) {
    auto cells = sim->flash().contents();
    std::fill(cells.begin() + static_cast<std::ptrdiff_t>(offset), cells.begin() + static_cast<std::ptrdiff_t>(offset + size),
              uint8_t{0xFF});
  }
  m_erase_due_ms[block] = now_ms() + erase_ms;
  send_get_timed_block(bi, &timed);
  // The client times one block at a time, and -1 means none. A timer already running for another
  // block is left alone.
  if (timed == -1) send_start_block_timer(bi, block);
}

void FakeDriver::msg_block_erase_done(uint64_t bi, int32_t block, uint8_t einfo_set, EInfo& einfo, uint8_t& done) {
  ++erase_polls;
  if (failing("block_erase_done", einfo_set, &einfo)) return;
  auto due = m_erase_due_ms.find(block);
  // A block without a pending erase is done at once. Started at 1000 ms with erase_ms 500, a block
  // is still busy at 1499 and done at 1500.
  if (due == m_erase_due_ms.end() || (!never_ends(block) && now_ms() >= due->second)) {
    if (due != m_erase_due_ms.end()) m_erase_due_ms.erase(due);
    done = 1;
    return;
  }
  int32_t timeout = 0, elapsed = 0, timed = 0;
  send_get_block_erase_timeout_s(bi, &timeout);
  // A timeout of 0 or less means no time limit: the block stays busy until its erase ends.
  if (timeout <= 0) return;
  send_get_timed_block(bi, &timed);
  // Takes the timer if it is free. While it runs for another block, this one cannot time out.
  if (timed == -1) return send_start_block_timer(bi, block);
  if (timed != block) return;
  send_block_erase_elapsed_s(bi, block, &elapsed);
  // Strictly greater: with a timeout of 3, an elapsed time of 3 still waits and 4 gives up. done
  // is set along with the error so that the client stops polling, and -1 frees the timer.
  if (elapsed > timeout) {
    if (einfo_set) set_einfo(einfo, -1, "Block " + std::to_string(block) + " erase timed out");
    send_start_block_timer(bi, -1);
    done = 1;
  }
}

void FakeDriver::msg_copy_to_flash(uint64_t bi, int32_t, GAdr buf_start_addr, GAdr buf_end_addr,
                                   GAdr flash_start_addr, uint8_t einfo_set, EInfo& einfo) {
  if (failing("copy_to_flash", einfo_set, &einfo)) return;
  uint64_t ti = 0;
  send_get_ti(bi, &ti);
  const uint64_t start = wide(buf_start_addr), end = wide(buf_end_addr), flash = wide(flash_start_addr);
  // Recorded before the checks below, so a test also sees copies that are refused.
  copies.emplace_back(flash, end - start);
  EInfo local{0, nullptr};
  // Lets the code below always write its error somewhere; when the client wants none, local takes
  // it and is destroyed at the end.
  EInfo& e = einfo_set ? einfo : local;
  std::vector<uint8_t> bytes;
  if (!sim) {
    set_einfo(e, -1, "no flash to program");
  } else if ((flash & 0xFF) || end <= start || (end - start) % 4) {
    set_einfo(e, 4, "misaligned or empty buffer");
  } else if (read_target(ti, start, end - start, bytes, e)) {
    auto cells = sim->flash().contents();
    const uint64_t offset = flash - sim->config().flash_base;
    // Programming can only clear bits: 0x3C over 0xF0 leaves 0x30, and only an erased 0xFF takes
    // any byte as it is. Bytes past the end of the flash are dropped.
    for (size_t i = 0; i < bytes.size() && offset + i < cells.size(); ++i) cells[offset + i] &= bytes[i];
  }
  local.destroy();
}

void FakeDriver::msg_block_crc(uint64_t bi, int32_t block, uint8_t einfo_set, EInfo& einfo, uint64_t& crc) {
  if (failing("block_crc", einfo_set, &einfo)) return;
  crc_blocks.push_back(static_cast<uint64_t>(block));
  uint64_t ti = 0;
  GAdr at;
  gadr_set_invalid(&at);
  int32_t size = 0;
  send_get_ti(bi, &ti);
  send_f2_block_address(bi, block, &at);
  send_f2_block_size(bi, block, &size);
  std::vector<uint8_t> bytes;
  EInfo local{0, nullptr};
  // Reads the block through the client, not from the simulator, so it also works without one. A
  // negative size counts as 0, and a failed read leaves crc untouched.
  if (read_target(ti, wide(at), static_cast<uint64_t>(std::max(size, 0)), bytes, einfo_set ? einfo : local)) {
    crc = gen_crc32(bytes.data(), bytes.size());
  }
  local.destroy();
}

void FakeDriver::msg_get_agent_size(uint64_t, int32_t& size) {
  requests.push_back("get_agent_size");
  size = 512;
}

void FakeDriver::msg_get_flash_type(uint64_t, int32_t& ftype) {
  requests.push_back("get_flash_type");
  ftype = 1;
}

void FakeDriver::msg_driver_valid(uint64_t, FlashDriverArray32, uint8_t& valid, char*&) {
  requests.push_back("driver_valid");
  valid = 1;
}

void FakeDriver::msg_driver_version(uint64_t, char*&, int32_t, uint8_t einfo_set, EInfo& einfo) {
  requests.push_back("driver_version");
  // The version string is left untouched; the client learns of the missing function only through
  // einfo, if it asked for one.
  if (einfo_set) set_einfo(einfo, 5, "Unimplemented driver function version");
}

// This handler and those after it only log the call. Their outputs keep the values they came with,
// and scripted errors have no effect on them.
void FakeDriver::msg_program_direct(uint64_t, int32_t, FlashDriverArray8, GAdr, uint8_t, EInfo&) {
  requests.push_back("program_direct");
}
void FakeDriver::msg_verify(uint64_t, int32_t, FlashDriverArray8, uint8_t, EInfo&, uint8_t&) {
  requests.push_back("verify");
}
void FakeDriver::msg_reset(uint64_t, int32_t, uint8_t, EInfo&) { requests.push_back("reset"); }
void FakeDriver::msg_read_array(uint64_t, GAdr, int32_t, FlashDriverArray8&, uint8_t, EInfo&) {
  requests.push_back("read_array");
}
void FakeDriver::msg_block_erased(uint64_t, int32_t, uint8_t, EInfo&, uint8_t&) { requests.push_back("block_erased"); }
void FakeDriver::msg_blank_map(uint64_t, int32_t, int32_t, FlashDriverArray8&, int32_t, uint8_t, EInfo&) {
  requests.push_back("blank_map");
}

}  // namespace flashhost_test
