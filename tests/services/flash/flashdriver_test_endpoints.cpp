#include "flashdriver_test_endpoints.h"

namespace flash_test {

std::vector<wirepeer::MessageRow> peerRows(const STPMessageDef* defs, int32_t count) {
  std::vector<wirepeer::MessageRow> rows;
  for (int32_t i = 0; i < count; ++i) rows.emplace_back(defs[i].name, defs[i].flags, defs[i].format);
  return rows;
}

wirepeer::Interface peerAsHost() {
  wirepeer::Interface iface;
  iface.sideName = "client";
  iface.receives = peerRows(flashDriverSendDefs, flashDriverSendCount);
  iface.sends = peerRows(flashDriverReceiveDefs, flashDriverReceiveCount);
  return iface;
}

wirepeer::Interface peerAsService() {
  wirepeer::Interface iface;
  iface.sideName = "server";
  iface.receives = peerRows(flashDriverReceiveDefs, flashDriverReceiveCount);
  iface.sends = peerRows(flashDriverSendDefs, flashDriverSendCount);
  return iface;
}

}  // namespace flash_test
