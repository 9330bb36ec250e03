/*
 * Plays the host for a flash driver under test: it answers the driver's wire requests from an
 * AgentTarget, which supplies the memory, the registers and the execution. Each request is logged
 * by name, parsed, passed to its handler and answered with the text the handler wrote. Breakpoints
 * set by one request are kept here and become the stop addresses of a later run, so they have to
 * be set before target_run. Public settings such as fail_writes and refuse_breakpoints make chosen
 * requests fail, while array_writes and last_run keep what happened for a test to check.
 */
#include "agent_host.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "flashdriver_interface.h"

namespace agent_test {

namespace {

using wirepeer::AsciiBody;
using wirepeer::AsciiWriter;
using wirepeer::Packet;

// Marks a missing or unreadable address, a block out of range and a cleared breakpoint slot alike,
// so this value cannot be used as a real address.
constexpr uint64_t kNoAddress = ~uint64_t{0};

std::vector<wirepeer::MessageRow> rows(const STPMessageDef* defs, int32_t count) {
  std::vector<wirepeer::MessageRow> out;
  for (int32_t i = 0; i < count; ++i) out.emplace_back(defs[i].name, defs[i].flags, defs[i].format);
  return out;
}

// An address travels as a struct, and its first item is the number.
uint64_t address_of(const wirepeer::AsciiValue& record, const char* name) {
  const wirepeer::AsciiValue* field = record.field(name);
  if (!field || field->items.empty()) return kNoAddress;
  return field->items[0].value.u64().value_or(kNoAddress);
}

// A missing field reads as 0, which for a breakpoint id matches none but for a block means block
// 0.
uint32_t u32_of(const AsciiBody& body, const char* name) { return body.u32(name).value_or(0); }

// Success is id 0 with a null string; any text makes the id -1, sent as 0xFFFFFFFF. An empty error
// therefore cannot report a failure.
void put_einfo(AsciiWriter& w, const std::string& error) {
  w.beginStruct("einfo").putInt("id", error.empty() ? 0 : static_cast<uint32_t>(-1));
  w.putString("str", error.empty() ? std::optional<std::string_view>() : std::optional<std::string_view>(error));
  w.endStruct();
}

// The values sit in a "data" field inside the named struct. An item that does not fit 32 bits
// becomes 0 rather than being dropped, so the later units keep their places.
std::vector<uint32_t> array_of(const AsciiBody& body, const char* name) {
  std::vector<uint32_t> out;
  const wirepeer::AsciiValue* array = body.field(name);
  const wirepeer::AsciiValue* data = array ? array->field("data") : nullptr;
  if (data) {
    for (const wirepeer::AsciiItem& item : data->items) out.push_back(item.value.u32().value_or(0));
  }
  return out;
}

}  // namespace

// The tables are named from the driver's side, so they are swapped here: what the driver sends,
// this host receives.
wirepeer::Interface host_interface() {
  wirepeer::Interface iface;
  iface.sideName = "client";
  iface.receives = rows(flashDriverSendDefs, flashDriverSendCount);
  iface.sends = rows(flashDriverReceiveDefs, flashDriverReceiveCount);
  return iface;
}

std::string block_crc_fields(int32_t block) {
  return AsciiWriter()
      .putInt64("bi", AgentHost::kBi)
      .putInt("block", static_cast<uint32_t>(block))
      .putInt("einfo_set", 1)
      .text();
}

AgentHost::AgentHost(wirepeer::Peer& peer, AgentTarget& target) : m_target(&target) { install(peer); }

size_t AgentHost::count(const std::string& name) const { return std::count(requests.begin(), requests.end(), name); }

// Blocks are of equal size and start at the flash base, so block 2 is at flash + 2 * block_size.
// The widening to 64 bits comes before the product, which keeps it from wrapping at 32 bits.
uint64_t AgentHost::block_address(int32_t block) const {
  if (block < 0 || block >= block_count) return kNoAddress;
  return m_target->map().flash + static_cast<uint64_t>(block) * block_size;
}

// The handlers hold this object's pointer, so it must outlive any request the peer still delivers.
void AgentHost::install(wirepeer::Peer& peer) {
  using Body = const AsciiBody&;
  auto on = [this, &peer](const std::string& name, std::function<void(Body, AsciiWriter&)> answer) {
    peer.handle(name, [this, name, answer](const Packet& in, Packet* reply) {
      // Logged before the answer is worked out, so refused and failed requests are counted too.
      requests.push_back(name);
      const AsciiBody body = wirepeer::parseAscii(in.text());
      AsciiWriter w;
      answer(body, w);
      // Without a reply packet the handler still runs for its effects and its text is dropped.
      if (reply) reply->body = w.bytes();
    });
  };
  // Gives each receivable message an empty answer first; the registrations below then replace
  // those that need a real one, so this loop has to stay ahead of them.
  for (const wirepeer::MessageRow& row : peer.iface().receives) on(row.name, [](Body, AsciiWriter&) {});

  on("get_ti", [](Body, AsciiWriter& w) { w.putInt64("ti", kTi); });
  on("get_cpu_string", [this](Body, AsciiWriter& w) { w.putString("cpu_string", cpu); });
  on("get_device_bits", [this](Body, AsciiWriter& w) { w.putInt("device_bits", static_cast<uint32_t>(device_bits)); });
  on("is_big_endian", [this](Body, AsciiWriter& w) { w.putInt("big_endian", m_target->big_endian() ? 1 : 0); });
  on("f2_block_size", [this](Body b, AsciiWriter& w) {
    w.putInt("size", block_address(static_cast<int32_t>(u32_of(b, "block"))) == kNoAddress ? 0 : block_size);
  });
  on("f2_block_address", [this](Body b, AsciiWriter& w) {
    w.beginStruct("address").int64Element(block_address(static_cast<int32_t>(u32_of(b, "block")))).endStruct();
  });
  on("get_agent_start_addr", [this](Body, AsciiWriter& w) {
    // An agent_start of 0 means not set, and the start of the target's RAM is given.
    w.beginStruct("addr").int64Element(agent_start ? agent_start : m_target->map().ram).endStruct();
  });
  on("get_target_ram_bytes", [this](Body, AsciiWriter& w) {
    // Only a negative ram_bytes falls back to the map, so a test can report 0 bytes of RAM.
    w.putInt("bytes", static_cast<uint32_t>(ram_bytes < 0 ? m_target->map().ram_size : ram_bytes));
  });
  on("target_readarray8", [this](Body b, AsciiWriter& w) {
    // The size comes from the request, so it is capped at 1 MiB before the buffer is allocated.
    std::vector<uint8_t> bytes(std::min<uint32_t>(u32_of(b, "size"), 1u << 20));
    const bool ok = m_target->read(address_of(b, "address"), bytes);
    if (!ok) bytes.clear();
    w.beginStruct("data").putInt("count", static_cast<uint32_t>(bytes.size()));
    w.beginArray("data", static_cast<uint32_t>(bytes.size()));
    for (uint8_t v : bytes) w.intElement(v);
    w.endArray().endStruct();
    put_einfo(w, ok ? "" : "no memory there");
  });
  // Shared by both widths. A failure is chosen by the exact start address of the write, and failed
  // writes are recorded in array_writes as well. For 16 bits each unit is cut to its low half
  // before it reaches the target.
  auto write_array = [this](Body b, AsciiWriter& w, unsigned bits) {
    const uint64_t address = address_of(b, "address");
    std::vector<uint32_t> units = array_of(b, "data");
    bool ok = !fail_writes.count(address);
    if (ok && bits == 16) {
      const std::vector<uint16_t> halves(units.begin(), units.end());
      ok = m_target->write_units(address, halves);
    } else if (ok) {
      ok = m_target->write_units(address, units);
    }
    array_writes.push_back({address, bits, std::move(units)});
    put_einfo(w, ok ? "" : "the write failed");
  };
  on("target_writearray16", [write_array](Body b, AsciiWriter& w) { write_array(b, w, 16); });
  on("target_writearray32", [write_array](Body b, AsciiWriter& w) { write_array(b, w, 32); });
  on("target_regread", [this](Body b, AsciiWriter& w) {
    const std::string name = b.string("regname").value_or("");
    const std::optional<uint64_t> value =
        fail_register_reads.count(name) ? std::nullopt : m_target->read_register(name);
    put_einfo(w, value ? "" : "no such register");
    w.putInt64("val", value.value_or(0));
  });
  on("target_regwrite", [this](Body b, AsciiWriter& w) {
    const bool ok = m_target->write_register(b.string("regname").value_or(""), b.u64("data").value_or(0));
    put_einfo(w, ok ? "" : "no such register");
  });
  on("target_set_bp", [this](Body b, AsciiWriter& w) {
    const uint64_t address = address_of(b, "address");
    const bool refused = refuse_breakpoints.count(address) != 0;
    // An id is the slot's position plus 1: the first breakpoint gets 1, and 0 is left for a
    // refusal.
    if (!refused) m_breakpoints.push_back(address);
    put_einfo(w, refused ? "no breakpoint there" : "");
    w.putInt("id", refused ? 0 : static_cast<uint32_t>(m_breakpoints.size()));
  });
  on("target_clear_bp", [this](Body b, AsciiWriter&) {
    const uint32_t id = u32_of(b, "bpid");
    // The slot is blanked, not erased, because erasing would shift the ids after it: with two set,
    // clearing 1 must leave 2 valid. An unknown id is ignored.
    if (id >= 1 && id <= m_breakpoints.size()) m_breakpoints[id - 1] = kNoAddress;
  });
  on("target_run", [this](Body b, AsciiWriter& w) {
    const wirepeer::AsciiValue* agent = b.field("agent");
    const uint64_t from = agent ? address_of(*agent, "start_addr") : kNoAddress;
    std::vector<uint64_t> stops;
    // Blanked slots are left out, so a cleared breakpoint does not stop the run.
    std::copy_if(m_breakpoints.begin(), m_breakpoints.end(), std::back_inserter(stops),
                 [](uint64_t at) { return at != kNoAddress; });
    // The instruction limit ends a run that meets no breakpoint. The reply reports success however
    // the run ended; the outcome is kept in last_run, and the driver has to judge it from the
    // registers.
    last_run = m_target->run(from, stops, kMaxInstructions);
    put_einfo(w, "");
  });
}

}  // namespace agent_test
