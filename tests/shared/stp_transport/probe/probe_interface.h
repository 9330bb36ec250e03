#pragma once
// A small interface of the endpoint tests, in an ascii variant ("Probe",
// side "probe") and a binary one ("BinaryProbe", side "bprobe"). Each side
// receives and sends the same messages, so two endpoints of one variant talk
// to each other. The send stubs and dispatchers follow the protocol that
// stp_specclass.h documents for generated code, from one table per variant.
//
// Ascii messages (flags; format):
//   ask     request   "text:%str% | answer:%str% "
//   nested  request   "depth:%num% | sum:%num% "   answered by sending nested
//                                                   depth - 1 back first
//   note    one-way, delivered only within the current call chain
//                     "text:%str% "
//   ping    request   "| "                          no fields either way
//   quiet   one-way, not logged when sent            "text:%str% "
// Binary messages: add (request "a:%u4% b:%u4% | total:%u8% "), label
// (one-way "label:%str% "); field names a, b, label, total.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stp_specclass.h"

namespace probe {

enum AsciiRow : int32_t { kAsk, kNested, kNote, kPing, kQuiet, kAsciiRows };
enum BinaryRow : int32_t { kAdd, kLabel, kBinaryRows };
enum BinaryField : int32_t { kFieldA, kFieldB, kFieldLabel, kFieldTotal, kBinaryFields };

extern const STPMessageDef kAsciiDefs[kAsciiRows];
extern const STPMessageDef kBinaryDefs[kBinaryRows];
extern const char* const kBinaryFieldNames[kBinaryFields];

class AsciiEndpoint : public STPSpecClass {
 public:
  AsciiEndpoint();
  int32_t defaultLocalRN() override { return 2; }
  int32_t defaultRemoteRN() override { return 1; }
  void onConnectionDown() override { ++connectionDownCalls; }
  void handleAsciiMessage(STPIncomingMessage& message, STPMessage* reply, int32_t id) override;

  // Stubs. A text output is a new text that the caller frees through the
  // allocation hooks.
  void send_ask(const char* text, char** answer, RetryHandler* rt, STPStatus* status);
  void send_nested(int32_t depth, int32_t* sum, RetryHandler* rt, STPStatus* status);
  void send_note(const char* text, bool sendNow, RetryHandler* rt, STPStatus* status);
  void send_ping(RetryHandler* rt, STPStatus* status);
  void send_quiet(const char* text, RetryHandler* rt, STPStatus* status);
  // The ask stub with a packet type of its own (0 makes the transport refuse
  // the packet).
  void send_ask_as(int32_t type, const char* text, char** answer, RetryHandler* rt, STPStatus* status);

  // What the handlers do; the defaults answer "re:" and the text, and add
  // the depths of the nested calls.
  std::function<std::string(const std::string&)> onAsk;
  std::function<void(const std::string&)> onNote;
  std::function<void()> onPing;

  std::vector<int32_t> handledIds;      // every id the dispatcher was given
  std::vector<int32_t> messageDepths;   // the process's message depth at each
  std::vector<std::string> notes;
  int connectionDownCalls = 0;
  int32_t deepestBusyDepth = 0;  // seen inside a handler
};

class BinaryEndpoint : public STPSpecClass {
 public:
  BinaryEndpoint();
  int32_t defaultLocalRN() override { return 1; }
  int32_t defaultRemoteRN() override { return 2; }
  void handleBinaryMessage(STPIncomingMessage& message, STPMessage* reply, int32_t id) override;

  void send_add(uint32_t a, uint32_t b, uint64_t* total, RetryHandler* rt, STPStatus* status);
  void send_label(const char* label, bool sendNow, RetryHandler* rt, STPStatus* status);

  std::vector<std::string> labels;
};

}  // namespace probe
