// The negotiation message reader: an endpoint handles arbitrary bytes as
// the body of the peer's announcement (CTL_MID_NEGOTIATE), twice. Checked:
// every tag-map entry is -1 or a number the announcement can hold, the
// remote-only rows are no more than the body's records and do not grow when
// the same announcement comes again, and, for a body that the independent
// peer's strict reader accepts with tables sorted as every real side sends
// them, the ids, flags and field numbers merged are those it announced.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "stp_specclass.h"
#include "wirepeer_negotiation.h"

namespace {

constexpr int32_t kHeader = STP_HEADER_LENGTH;

const STPMessageDef kSends[] = {{"a", "", 0, 0x02}, {"ask", "", 1, 0x01}, {"b", "", 2, 0x02},
                                {"get", "", 3, 0x41}, {"note", "", 4, 0x02}, {"zz", "", 5, 0x12}};
const STPMessageDef kReceives[] = {{"r", "", 0, 0x12}};
const char* const kTags[] = {"count", "data", "id", "name", "x"};

class Endpoint : public STPSpecClass {
 public:
  Endpoint() { describeInterface(STPInterfaceDef{"Fuzz", "fuzz", "1", 0, 5, kTags, 1, kReceives, 6, kSends}); }
  int32_t defaultLocalRN() override { return 2; }
  int32_t defaultRemoteRN() override { return 1; }
};

std::unique_ptr<STPIncomingMessage> received(std::string_view body) {
  std::vector<uint8_t> packet(kHeader, 0);
  const int32_t words[8] = {kHeader, static_cast<int32_t>(body.size()), 1, 2, 2, 0, STP_MSG_CONTROL, CTL_MID_NEGOTIATE};
  std::memcpy(packet.data(), words, sizeof words);
  packet.insert(packet.end(), body.begin(), body.end());
  return std::make_unique<STPIncomingMessage>(packet.data(), kHeader, static_cast<int32_t>(body.size()));
}

template <class T, class Name>
bool strictlySorted(const std::vector<T>& items, Name name) {
  for (size_t i = 1; i < items.size(); ++i) {
    if (std::strcmp(name(items[i - 1]).c_str(), name(items[i]).c_str()) >= 0) return false;
  }
  return true;
}

void compareWithPeer(const Endpoint& ep, std::string_view body) {
  std::string why;
  const std::optional<wirepeer::Announcement> a = wirepeer::parseNegotiate(body, &why);
  if (!a) return;
  const auto byName = [](const wirepeer::AnnouncedMessage& m) { return m.name; };
  const auto same = [](const std::string& s) { return s; };
  const bool namesClean = std::none_of(a->msgs.begin(), a->msgs.end(), [](const auto& m) { return m.name.empty(); });
  if (namesClean && strictlySorted(a->msgs, byName)) {
    for (int32_t i = 0; i < ep.getSendCount(); ++i) {
      const STPMessageDef& row = ep.getSendDef(i);
      const wirepeer::AnnouncedMessage* theirs = a->message(row.name);
      FUZZ_CHECK("stpnegotiate.ids_as_announced", row.id == (theirs ? theirs->id : -1));
      FUZZ_CHECK("stpnegotiate.flags_as_announced", !theirs || row.flags == theirs->flags);
    }
  }
  const bool tagsClean = std::none_of(a->tags.begin(), a->tags.end(), [](const std::string& t) { return t.empty(); });
  if (tagsClean && strictlySorted(a->tags, same)) {
    for (int32_t i = 0; i < ep.getTagCount(); ++i) {
      FUZZ_CHECK("stpnegotiate.field_numbers_as_announced", ep.getTagMap()[i] == a->fieldNumber(kTags[i]));
    }
  }
  FUZZ_CHECK("stpnegotiate.side_name", a->name == ep.getPeerSideName());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto* ep = new Endpoint();
  ep->setLog(nullptr);
  ep->setSendLog(nullptr);
  ep->setReceiveLog(nullptr);
  auto first = received(body);
  ep->handleNegotiate(*first);
  const int32_t remote = ep->getRemoteOnlyCount();
  FUZZ_CHECK("stpnegotiate.remote_rows_bounded", static_cast<size_t>(remote) <= size / 4 + 1);
  for (int32_t i = 0; i < ep->getTagCount(); ++i) {
    const int32_t n = ep->getTagMap()[i];
    FUZZ_CHECK("stpnegotiate.tag_map_bounded", n == -1 || (n >= 0 && static_cast<size_t>(n) <= size));
  }
  auto again = received(body);
  ep->handleNegotiate(*again);
  FUZZ_CHECK("stpnegotiate.repeat_does_not_grow", ep->getRemoteOnlyCount() == remote);
  FUZZ_CHECK("stpnegotiate.negotiated", ep->isNegotiated());
  compareWithPeer(*ep, body.substr(0, body.find('\0')));
  ep->release();
  return 0;
}
