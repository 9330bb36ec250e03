#include "sim_host.h"

#include <functional>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace flash_test {

namespace {

using wirepeer::AsciiBody;
using wirepeer::AsciiWriter;
using wirepeer::Packet;

constexpr wirepeer::Millis kPeerWait{20000};

uint64_t addressOf(const AsciiBody& body, const char* name) {
  const wirepeer::AsciiValue* field = body.field(name);
  if (!field || field->items.empty()) return ~uint64_t{0};
  return field->items[0].value.u64().value_or(~uint64_t{0});
}

uint32_t u32Of(const AsciiBody& body, const char* name) { return body.u32(name).value_or(0); }

void putEInfo(AsciiWriter& w, const std::string& error) {
  w.beginStruct("einfo").putInt("id", error.empty() ? 0 : static_cast<uint32_t>(-1));
  w.putString("str", error.empty() ? std::optional<std::string_view>() : std::optional<std::string_view>(error));
  w.endStruct();
}

void setReply(Packet* reply, const AsciiWriter& w) {
  if (reply) reply->body = w.bytes();
}

}  // namespace

std::string addressField(const char* name, uint64_t address) {
  return AsciiWriter().beginStruct(name).int64Element(address).endStruct().text();
}

std::string detectFields(uint64_t base) {
  return addressField("base", base) + AsciiWriter().putInt64("bi", SimHost::kBi).putString("option", std::nullopt).text();
}

std::string findChipFields(const char* userdir, const char* sitedir, const char* sitedefaultdir, bool geometry_in) {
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
  const std::string text = name + " " + fields;
  p.body.assign(text.begin(), text.end());
  const std::optional<Packet> reply = peer.request(p, kPeerWait);
  return wirepeer::parseAscii(reply ? reply->text() : "");
}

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
    if (name == "target_read" || name == "target_write") {
      const int n = std::snprintf(step, sizeof step, "%s 0x%llx/%u", name == "target_read" ? "read" : "write",
                                  static_cast<unsigned long long>(addressOf(body, "address")), u32Of(body, "bits"));
      if (name == "target_write") {
        std::snprintf(step + n, sizeof step - n, "=0x%llx",
                      static_cast<unsigned long long>(body.u64("data").value_or(0)));
      }
    } else {
      std::snprintf(step, sizeof step, "%s", name.c_str());
    }
    if (out.empty() || out.back() != step) out.emplace_back(step);
  }
  return out;
}

void SimHost::onAccess() {
  if (clock) clock->advance(msPerAccess);
}

void SimHost::install(wirepeer::Peer& peer) {
  using Body = const AsciiBody&;
  auto on = [this, &peer](const char* name, std::function<void(Body, AsciiWriter&)> answer) {
    peer.handle(name, [this, answer](const Packet& in, Packet* reply) {
      trace.emplace_back(in.text());
      const AsciiBody body = wirepeer::parseAscii(in.text());
      AsciiWriter w;
      answer(body, w);
      setReply(reply, w);
    });
  };
  for (const wirepeer::MessageRow& row : peer.iface().receives) on(row.name.c_str(), [](Body, AsciiWriter&) {});

  on("get_ti", [](Body, AsciiWriter& w) { w.putInt64("ti", kTi); });
  on("get_bi", [](Body, AsciiWriter& w) { w.putInt64("bi", kBi); });
  on("get_cpu_string", [this](Body, AsciiWriter& w) { w.putString("cpu_string", m_target->cpu_string()); });
  on("target_read", [this](Body b, AsciiWriter& w) {
    onAccess();
    const uint64_t address = addressOf(b, "address");
    uint32_t value = 0;
    std::string error = m_target->read(address, u32Of(b, "bits"), value).error;
    if (auto it = failReads.find(address); it != failReads.end()) error = it->second;
    putEInfo(w, error);
    w.putInt64("val", error.empty() ? value : 0);
  });
  on("target_write", [this](Body b, AsciiWriter& w) {
    onAccess();
    const uint64_t address = addressOf(b, "address");
    std::string error;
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
    std::string error = m_target->read_register(reg, value).error;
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
    bank.timed_block = block < 0 ? -1 : block;
    bank.timer_start_ns = m_target->now_ns();
  });
  on("block_erase_elapsed_s", [this](Body b, AsciiWriter& w) {
    const int32_t block = static_cast<int32_t>(u32Of(b, "block"));
    const uint64_t elapsed = block == bank.timed_block ? (m_target->now_ns() - bank.timer_start_ns) / 1000000000 : 0;
    w.putInt("elapsed_s", static_cast<uint32_t>(elapsed));
  });
  on("f2_block_address", [this](Body b, AsciiWriter& w) {
    const int32_t block = static_cast<int32_t>(u32Of(b, "block"));
    const bool known = block >= 0 && block < bank.block_count;
    const uint64_t address = known ? bank.base + static_cast<uint64_t>(block) * bank.block_size : ~uint64_t{0};
    w.beginStruct("address").int64Element(address).endStruct();
  });
  on("print_string", [this](Body b, AsciiWriter&) { printed.push_back(b.string("str").value_or("<null>")); });
}

}  // namespace flash_test
