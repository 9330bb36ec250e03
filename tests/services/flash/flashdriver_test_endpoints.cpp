/*
 * Builds the peer's side of the interface from the service's own message tables and sends single
 * requests through that peer. The tables are written from the service's view, so a peer acting as
 * host receives the send table and sends the receive table, and a peer acting as service takes
 * them unswapped. A host with names removed is a full host with rows erased before it is joined.
 */
#include "flashdriver_test_endpoints.h"

#include <algorithm>

namespace flash_test {

std::vector<wirepeer::MessageRow> peerRows(const STPMessageDef* defs, int32_t count) {
  std::vector<wirepeer::MessageRow> rows;
  for (int32_t i = 0; i < count; ++i) rows.emplace_back(defs[i].name, defs[i].flags, defs[i].format);
  return rows;
}

namespace {

wirepeer::Interface peerAs(const char* side, bool host) {
  wirepeer::Interface iface;
  iface.sideName = side;
  std::vector<wirepeer::MessageRow> requests = peerRows(flashDriverReceiveDefs, flashDriverReceiveCount);
  std::vector<wirepeer::MessageRow> nested = peerRows(flashDriverSendDefs, flashDriverSendCount);
  iface.receives = host ? nested : requests;
  iface.sends = host ? requests : nested;
  return iface;
}

}  // namespace

wirepeer::Interface peerAsHost() { return peerAs("client", true); }

wirepeer::Interface peerAsHostWithout(const std::vector<std::string>& names) {
  wirepeer::Interface iface = peerAsHost();
  std::erase_if(iface.receives, [&](const wirepeer::MessageRow& row) {
    return std::find(names.begin(), names.end(), row.name) != names.end();
  });
  return iface;
}
wirepeer::Interface peerAsService() { return peerAs("server", false); }

std::string requestBody(wirepeer::Peer& peer, const std::string& name, const std::string& fields) {
  wirepeer::Packet p =
      peer.newMessage(wirepeer::kTypeAscii, peer.sendId(name), wirepeer::kFlagRequest | wirepeer::kFlagBlockingWait);
  const std::string text = name + " " + fields;
  p.body.assign(text.begin(), text.end());
  // The wait is bounded by kPeerLimit, and a request without a reply yields a marker text that
  // shows in the caller's comparison.
  const std::optional<wirepeer::Packet> reply = peer.request(p, kPeerLimit);
  return reply ? std::string(reply->text()) : "<no reply>";
}

}  // namespace flash_test
