/*
 * Answers the driver's nested requests from a simulated target and one bank record. Each request
 * passes through a common wrapper that records its text, parses it and sends back what the
 * matching answer wrote. The answers share their state through the bank, the simulator and the
 * maps of failures that a test fills in. A test builds a request with the field helpers, sends it
 * with sendRequest, and then holds the recorded trace against the expected order.
 */
#include "sim_host.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>

namespace flash_test {

namespace {

using wirepeer::AsciiBody;
using wirepeer::AsciiWriter;
using wirepeer::Packet;

constexpr wirepeer::Millis kPeerWait{20000};

// An address travels as a struct with one unnamed element, "address:{ 0x.. }", hence items[0]. A
// missing or unreadable one gives all ones, so that it is not mistaken for address 0.
uint64_t addressOf(const AsciiBody& body, const char* name) {
  const wirepeer::AsciiValue* field = body.field(name);
  if (!field || field->items.empty()) return ~uint64_t{0};
  return field->items[0].value.u64().value_or(~uint64_t{0});
}

uint32_t u32Of(const AsciiBody& body, const char* name) { return body.u32(name).value_or(0); }

// An empty error string means success throughout this host: it gives id 0 and a null text, while
// any other string gives id 0xffffffff (-1) and the string itself.
void putEInfo(AsciiWriter& w, const std::string& error) {
  w.beginStruct("einfo").putInt("id", error.empty() ? 0 : static_cast<uint32_t>(-1));
  w.putString("str", error.empty() ? std::optional<std::string_view>() : std::optional<std::string_view>(error));
  w.endStruct();
}

void setReply(Packet* reply, const AsciiWriter& w) {
  if (reply) reply->body = w.bytes();
}

// The elements of an array field {count data:[...]}, as numbers.
template <class T>
std::vector<T> arrayOf(const wirepeer::AsciiValue& record, const char* name) {
  // The length comes from the elements present, not from the count field. A missing array gives an
  // empty vector, an unreadable element 0, and a value too wide for T loses its upper bits: 0x1ff
  // becomes 0xff as uint8_t.
  std::vector<T> out;
  const wirepeer::AsciiValue* array = record.field(name);
  const wirepeer::AsciiValue* data = array ? array->field("data") : nullptr;
  if (data) {
    for (const wirepeer::AsciiItem& item : data->items) out.push_back(static_cast<T>(item.value.u64().value_or(0)));
  }
  return out;
}

constexpr uint64_t kNsPerMs = 1000000;

}  // namespace

std::string hex(uint64_t v) {
  // The longest result is "0x", 16 digits and the closing zero, 19 characters.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

std::string addressField(const char* name, uint64_t address) {
  return AsciiWriter().beginStruct(name).int64Element(address).endStruct().text();
}

std::string detectFields(uint64_t base) {
  return addressField("base", base) + AsciiWriter().putInt64("bi", SimHost::kBi).putString("option", std::nullopt).text();
}

std::string findChipFields(const char* userdir, const char* sitedir, const char* sitedefaultdir, bool geometry_in) {
  // Keeps a null directory apart from an empty one, which is sent as an empty string.
  auto dir = [](const char* d) { return d ? std::optional<std::string_view>(d) : std::nullopt; };
  return AsciiWriter()
      .putInt64("ti", SimHost::kTi)
      .putInt("bank", 0)
      .putInt("algorithms_in", 1)
      .putInt("geometry_in", geometry_in ? 1 : 0)
      .putString("userdir", dir(userdir))
      .putString("sitedir", dir(sitedir))
      .putString("sitedefaultdir", dir(sitedefaultdir))
      .text();
}

wirepeer::AsciiBody sendRequest(wirepeer::Peer& peer, const std::string& name, const std::string& fields) {
  Packet p = peer.newMessage(wirepeer::kTypeAscii, peer.sendId(name),
                             wirepeer::kFlagRequest | wirepeer::kFlagBlockingWait);
  // The name goes out twice, as the message id and as the leading token of the body.
  const std::string text = name + " " + fields;
  p.body.assign(text.begin(), text.end());
  const std::optional<Packet> reply = peer.request(p, kPeerWait);
  return wirepeer::parseAscii(reply ? reply->text() : "");
}

// Throws when the simulator rejects the configuration, so a constructed host has a target. The
// erase block size must not be 0; 0x100000 bytes of flash in 0x10000 blocks give 16 blocks, and a
// remainder is not counted. install comes last because its handlers use both target and bank. They
// also keep this pointer, so the host must stay in place for as long as the peer may call them.
SimHost::SimHost(wirepeer::Peer& peer, const target_sim::Config& config) {
  std::string error;
  m_target = target_sim::SimTarget::create(config, &error);
  if (!m_target) throw std::runtime_error("simulated target: " + error);
  bank.block_size = config.flash.block_size;
  bank.block_count = static_cast<int32_t>(config.flash.size / config.flash.block_size);
  install(peer);
}

std::vector<std::string> SimHost::requests(const std::string& name) const {
  std::vector<std::string> out;
  for (const std::string& r : trace) {
    // The space after the name is part of the comparison, so "target_read" does not also pick up
    // "target_readarray8".
    if (name.empty() || r.compare(0, name.size() + 1, name + " ") == 0) out.push_back(r);
  }
  return out;
}

std::vector<std::string> SimHost::steps() const {
  std::vector<std::string> out;
  for (const std::string& r : trace) {
    const AsciiBody body = wirepeer::parseAscii(r);
    const std::string name = body.nameToken().value_or("?");
    char step[96];
    // Single reads and writes alone get address and width; array accesses and register accesses
    // appear by name.
    if (name == "target_read" || name == "target_write") {
      const int n = std::snprintf(step, sizeof step, "%s 0x%llx/%u", name == "target_read" ? "read" : "write",
                                  static_cast<unsigned long long>(addressOf(body, "address")), u32Of(body, "bits"));
      if (name == "target_write") {
        // Appends at n, which is within the buffer: even with the data, the longest step is 54
        // characters.
        std::snprintf(step + n, sizeof step - n, "=0x%llx",
                      static_cast<unsigned long long>(body.u64("data").value_or(0)));
      }
    } else {
      std::snprintf(step, sizeof step, "%s", name.c_str());
    }
    // Drops a step only when it equals the one just before: read, read, write, read of one
    // register gives read, write, read.
    if (out.empty() || out.back() != step) out.emplace_back(step);
  }
  return out;
}

// Called at the start of an access, so failed accesses take time too. Without a clock it does
// nothing.
void SimHost::onAccess() {
  if (clock) clock->advance(msPerAccess);
}

void SimHost::install(wirepeer::Peer& peer) {
  using Body = const AsciiBody&;
  // The handlers outlive install, so answer is captured by value. The trace entry is made before
  // the answer runs and thus also covers requests that are answered with an error.
  auto on = [this, &peer](const char* name, std::function<void(Body, AsciiWriter&)> answer) {
    peer.handle(name, [this, answer](const Packet& in, Packet* reply) {
      trace.emplace_back(in.text());
      const AsciiBody body = wirepeer::parseAscii(in.text());
      AsciiWriter w;
      answer(body, w);
      setReply(reply, w);
    });
  };
  // Empty answers for all the messages the peer can receive. This must come before the specific
  // ones, which replace them by name.
  for (const wirepeer::MessageRow& row : peer.iface().receives) on(row.name.c_str(), [](Body, AsciiWriter&) {});

  on("get_ti", [](Body, AsciiWriter& w) { w.putInt64("ti", kTi); });
  on("get_bi", [](Body, AsciiWriter& w) { w.putInt64("bi", kBi); });
  on("get_cpu_string", [this](Body, AsciiWriter& w) { w.putString("cpu_string", m_target->cpu_string()); });
  on("target_read", [this](Body b, AsciiWriter& w) {
    onAccess();
    const uint64_t address = addressOf(b, "address");
    uint32_t value = 0;
    std::string error = m_target->read(address, u32Of(b, "bits"), value).error;
    // The simulator has already done the read, with whatever effects that has; the listed error
    // only replaces its result, and val then goes out as 0.
    if (auto it = failReads.find(address); it != failReads.end()) error = it->second;
    putEInfo(w, error);
    w.putInt64("val", error.empty() ? value : 0);
  });
  on("target_write", [this](Body b, AsciiWriter& w) {
    onAccess();
    const uint64_t address = addressOf(b, "address");
    std::string error;
    // Unlike a read, a write to a listed address does not reach the simulator, so the target stays
    // unchanged.
    if (auto it = failWrites.find(address); it != failWrites.end()) {
      error = it->second;
    } else {
      error = m_target->write(address, u32Of(b, "bits"), b.u64("data").value_or(0)).error;
    }
    putEInfo(w, error);
  });
  on("target_regread", [this](Body b, AsciiWriter& w) {
    onAccess();
    uint32_t value = 0;
    const std::string reg = b.string("regname").value_or("");
    std::string error;
    // A register kept by the host hides the simulator's one of the same name, and its value is cut
    // to 32 bits. failRegisters is looked up afterwards and overrides either source.
    if (auto kept = hostRegisters.find(reg); kept != hostRegisters.end()) {
      value = static_cast<uint32_t>(kept->second);
    } else {
      error = m_target->read_register(reg, value).error;
    }
    if (auto it = failRegisters.find(reg); it != failRegisters.end()) error = it->second;
    putEInfo(w, error);
    w.putInt64("val", error.empty() ? value : 0);
  });
  on("get_arch_info", [this](Body, AsciiWriter& w) {
    w.beginStruct("arch_info").putInt("count", static_cast<uint32_t>(bank.arch_info.size()));
    w.beginArray("data", static_cast<uint32_t>(bank.arch_info.size()));
    for (uint32_t v : bank.arch_info) w.intElement(v);
    w.endArray().endStruct();
  });
  on("set_arch_info", [this](Body b, AsciiWriter&) {
    // Cleared first, so a request without data leaves the list empty and does not keep the old
    // one.
    bank.arch_info.clear();
    const wirepeer::AsciiValue* info = b.field("arch_info");
    const wirepeer::AsciiValue* data = info ? info->field("data") : nullptr;
    if (data) {
      for (const wirepeer::AsciiItem& item : data->items) bank.arch_info.push_back(item.value.u32().value_or(0));
    }
  });
  on("set_device_ports", [this](Body b, AsciiWriter&) {
    bank.device_width = static_cast<int32_t>(u32Of(b, "device_width"));
    bank.chip_width = static_cast<int32_t>(u32Of(b, "chip_width"));
  });
  on("get_base_address",
     [this](Body, AsciiWriter& w) { w.beginStruct("base_address").int64Element(bank.base).endStruct(); });
  on("get_device_bits", [this](Body, AsciiWriter& w) { w.putInt("device_bits", bank.device_bits); });
  on("get_chip_bits", [this](Body, AsciiWriter& w) { w.putInt("chip_bits", bank.chip_bits); });
  on("is_bank_setup", [this](Body, AsciiWriter& w) { w.putInt("setup", bank.setup ? 1 : 0); });
  on("mark_bank_setup", [this](Body, AsciiWriter&) { bank.setup = true; });
  on("get_block_erase_timeout_s", [this](Body, AsciiWriter& w) { w.putInt("timeout_s", bank.erase_timeout_s); });
  on("set_block_erase_timeout_s",
     [this](Body b, AsciiWriter&) { bank.erase_timeout_s = static_cast<int32_t>(u32Of(b, "timeout_s")); });
  on("get_timed_block", [this](Body, AsciiWriter& w) { w.putInt("block", static_cast<uint32_t>(bank.timed_block)); });
  on("start_block_timer", [this](Body b, AsciiWriter&) {
    const int32_t block = static_cast<int32_t>(u32Of(b, "block"));
    // Any negative block is stored as -1, the value for no timed block.
    bank.timed_block = block < 0 ? -1 : block;
    bank.timer_start_ns = m_target->now_ns();
  });
  on("block_erase_elapsed_s", [this](Body b, AsciiWriter& w) {
    const int32_t block = static_cast<int32_t>(u32Of(b, "block"));
    // Whole seconds, rounded down: 2.9 s gives 2. A block other than the timed one gives 0.
    const uint64_t elapsed = block == bank.timed_block ? (m_target->now_ns() - bank.timer_start_ns) / 1000000000 : 0;
    w.putInt("elapsed_s", static_cast<uint32_t>(elapsed));
  });
  on("f2_block_address", [this](Body b, AsciiWriter& w) {
    const int32_t block = static_cast<int32_t>(u32Of(b, "block"));
    const bool known = block >= 0 && block < bank.block_count;
    // With base 0x80000000 and 0x10000 blocks, block 3 is at 0x80030000. The cast comes before the
    // multiplication, so that the offset is worked out in 64 bits.
    const uint64_t address = known ? bank.base + static_cast<uint64_t>(block) * bank.block_size : ~uint64_t{0};
    w.beginStruct("address").int64Element(address).endStruct();
  });
  on("print_string", [this](Body b, AsciiWriter&) { printed.push_back(b.string("str").value_or("<null>")); });

  on("f2_block_size", [this](Body b, AsciiWriter& w) {
    const int32_t block = static_cast<int32_t>(u32Of(b, "block"));
    w.putInt("size", block >= 0 && block < bank.block_count ? bank.block_size : 0);
  });
  on("get_agent_start_addr", [this](Body, AsciiWriter& w) {
    w.beginStruct("addr").int64Element(agentStart ? agentStart : m_target->config().ram_base).endStruct();
  });
  on("get_target_ram_bytes", [this](Body, AsciiWriter& w) { w.putInt("bytes", m_target->config().ram_size); });
  on("is_big_endian", [this](Body, AsciiWriter& w) { w.putInt("big_endian", m_target->big_endian() ? 1 : 0); });
  on("target_readarray8", [this](Body b, AsciiWriter& w) {
    onAccess();
    const uint64_t address = addressOf(b, "address");
    // Limits the buffer to 1 MiB whatever size the request asks for.
    std::vector<uint8_t> bytes(std::min<uint32_t>(u32Of(b, "size"), 1u << 20));
    std::string error = m_target->read_bytes(address, bytes).error;
    if (auto it = failReads.find(address); it != failReads.end()) error = it->second;
    // Changes the length after the read, so the simulator still sees the full size. An error is
    // applied last and empties the data even for a shortened read.
    if (auto it = shortReads.find(address); it != shortReads.end()) bytes.resize(it->second);
    if (!error.empty()) bytes.clear();
    w.beginStruct("data").putInt("count", static_cast<uint32_t>(bytes.size()));
    w.beginArray("data", static_cast<uint32_t>(bytes.size()));
    for (uint8_t v : bytes) w.intElement(v);
    w.endArray().endStruct();
    putEInfo(w, error);
  });
  // Shared by the three array writes, which capture it by value because it is local to install.
  auto writeArray = [this](Body b, AsciiWriter& w, unsigned bits) {
    onAccess();
    const uint64_t address = addressOf(b, "address");
    std::string error;
    if (bits == 8) {
      error = m_target->write_bytes(address, arrayOf<uint8_t>(b, "data")).error;
    } else if (bits == 16) {
      error = m_target->write_units(address, arrayOf<uint16_t>(b, "data")).error;
    } else {
      error = m_target->write_units(address, arrayOf<uint32_t>(b, "data")).error;
    }
    // The data has already been written to the simulator here, in contrast to target_write; a
    // listed address changes the reported result only.
    if (auto it = failWrites.find(address); it != failWrites.end()) error = it->second;
    putEInfo(w, error);
  };
  on("target_writearray8", [writeArray](Body b, AsciiWriter& w) { writeArray(b, w, 8); });
  on("target_writearray16", [writeArray](Body b, AsciiWriter& w) { writeArray(b, w, 16); });
  on("target_writearray32", [writeArray](Body b, AsciiWriter& w) { writeArray(b, w, 32); });
  on("target_regwrite", [this](Body b, AsciiWriter& w) {
    onAccess();
    const std::string reg = b.string("regname").value_or("");
    const uint64_t value = b.u64("data").value_or(0);
    // Recorded before the outcome is known, so the list includes writes that fail.
    registerWrites.push_back(reg + "=" + hex(value));
    std::string error;
    // A listed failure comes first and leaves the register as it was; next come the registers the
    // host keeps, and the simulator gets the rest.
    if (auto it = failRegisterWrites.find(reg); it != failRegisterWrites.end()) {
      error = it->second;
    } else if (auto kept = hostRegisters.find(reg); kept != hostRegisters.end()) {
      kept->second = value;
    } else {
      error = m_target->write_register(reg, value).error;
    }
    putEInfo(w, error);
  });
  on("target_set_bp", [this](Body b, AsciiWriter& w) {
    onAccess();
    uint32_t id = 0;
    const std::string error = m_target->set_breakpoint(addressOf(b, "address"), u32Of(b, "bits"), id).error;
    putEInfo(w, error);
    w.putInt("id", id);
  });
  // The reply carries no error field, so the result of clearing is not reported.
  on("target_clear_bp", [this](Body b, AsciiWriter&) {
    onAccess();
    m_target->clear_breakpoint(u32Of(b, "bpid"));
  });
  on("target_run", [this](Body b, AsciiWriter& w) {
    const wirepeer::AsciiValue* agent = b.field("agent");
    const wirepeer::AsciiValue* start = agent ? agent->field("start_addr") : nullptr;
    const uint64_t from = start && !start->items.empty() ? start->items[0].value.u64().value_or(0) : 0;
    target_sim::RunLimits limits;
    // kNsPerMs makes the product 64 bits wide: 5000 ms is 5000000000 ns, more than 32 bits hold. A
    // missing agent or time-out gives 0.
    limits.time_ns = (agent ? agent->u32("timeout_ms").value_or(0) : 0) * kNsPerMs;
    // With failRun set the core does not run and lastRun keeps its earlier value. The reply
    // carries failRun alone, so a run that stopped at its limit is still answered without an
    // error; lastRun tells how it ended.
    if (failRun.empty()) lastRun = m_target->run(static_cast<uint32_t>(from), limits);
    putEInfo(w, failRun);
  });
}

}  // namespace flash_test
