#pragma once
// An endpoint of an interface without messages or field names: enough to
// be created by a factory, bound to a transport and negotiated.
#include "stp_specclass.h"

class BareEndpoint : public STPSpecClass {
 public:
  BareEndpoint() {
    static const STPInterfaceDef bare = {"Bare", "bare", "1", 0, 0, nullptr, 0, nullptr, 0, nullptr};
    describeInterface(bare);
  }
  int32_t defaultLocalRN() override { return 1; }
  int32_t defaultRemoteRN() override { return 2; }
};
