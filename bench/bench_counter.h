#pragma once
// A listener for the benchmarks that takes every message it is given and
// counts them.
#include <cstdint>

#include "stp_transport.h"

class Counter : public ResponseListener {
 public:
  bool handleMessage(STPIncomingMessage*) override {
    ++count;
    return true;
  }
  const char* listenerName() override { return "counter"; }
  const char* messageName(STPIncomingMessage*) override { return nullptr; }
  int64_t count = 0;
};
