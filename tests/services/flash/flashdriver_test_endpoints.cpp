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

}  // namespace flash_test
