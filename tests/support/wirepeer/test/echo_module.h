#pragma once
// The interface of the echo module, shared by the module and its tests so
// that both sides describe the same messages (each side's tables still
// differ, as the tests arrange).
#include "wirepeer_negotiation.h"
#include "wirepeer_packet.h"

namespace echo_module {

// Service names the module answers: "echo_so" signals its output to the
// host at once; "echo_quiet_so" only queues it, so the host takes it when
// driveIdle wakes it.
constexpr const char* kService = "echo_so";
constexpr const char* kQuietService = "echo_quiet_so";

// The module's side: field names and the messages it receives and sends.
inline wirepeer::Interface moduleInterface() {
  wirepeer::Interface i;
  i.sideName = "server";
  i.tags = {"count", "text", "value"};
  i.receives = {{"ask_host", wirepeer::kFlagRequest},
                {"echo", wirepeer::kFlagRequest},
                {"echo_bin", wirepeer::kFlagRequest},
                {"note", wirepeer::kFlagOneWay},
                {"whoami", wirepeer::kFlagRequest}};
  i.sends = {{"answer", wirepeer::kFlagRequest}, {"noted", wirepeer::kFlagOneWay}};
  return i;
}

}  // namespace echo_module
