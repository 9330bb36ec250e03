// The FlashDriver body readers on a received body of arbitrary bytes: the
// request decoders of the service's endpoint and of the host's mirror (as
// the delivery calls them, with a reply to write), and the records that
// replies carry. The first byte chooses the message id the delivery passes
// (-1 to 18 for the service, -1 to 54 for the mirror, by its value); the
// rest is the body. Every text a handler gets must end within the body, and
// every array record's count must lie between 0 and the elements stored, so
// that a handler that copies count elements stays inside the storage.
#include <cstring>
#include <memory>
#include <string>

#include "flashdriver_all_slots.h"
#include "fuzz_support.h"

namespace {

size_t g_bodySize = 0;

template <class A>
void checkArray(const A& a) {
  FUZZ_CHECK("flashdriver.count_not_negative", a.count >= 0);
  FUZZ_CHECK("flashdriver.count_has_storage", a.count == 0 || a.data != nullptr);
  FUZZ_CHECK("flashdriver.count_bounded_by_body", static_cast<uint64_t>(a.count) <= g_bodySize);
  // The sanitizer checks that every counted element is stored.
  volatile uint32_t sum = 0;
  for (int32_t i = 0; i < a.count; ++i) sum = sum + a.data[i];
}

void check(const char* text) {
  if (text) FUZZ_CHECK("flashdriver.text_within_body", std::strlen(text) <= g_bodySize);
}
void check(const FlashDriverArray8& a) { checkArray(a); }
void check(const FlashDriverArray16& a) { checkArray(a); }
void check(const FlashDriverArray32& a) { checkArray(a); }
template <class T>
void check(const T&) {}

// Checks the request fields a slot gets and leaves its reply fields as the
// dispatcher preset them.
struct Checks {
  template <class... A>
  void operator()(const char*, A... args) {
    (check(args), ...);
  }
};

std::unique_ptr<STPIncomingMessage> received(const uint8_t* body, size_t size) {
  std::string packet(STP_HEADER_LENGTH, '\0');
  const int32_t lengths[2] = {STP_HEADER_LENGTH, static_cast<int32_t>(size)};
  std::memcpy(packet.data(), lengths, sizeof lengths);
  packet.append(reinterpret_cast<const char*>(body), size);
  return std::make_unique<STPIncomingMessage>(packet.data(), STP_HEADER_LENGTH, lengths[1]);
}

template <class Endpoint>
void dispatch(Endpoint& endpoint, int32_t id, const uint8_t* body, size_t size) {
  auto message = received(body, size);
  STPMessage reply(2, 1, STP_MSG_REPLY, -1, 1, 0, 0, 0);
  endpoint.handleAsciiMessage(*message, &reply, id);
}

template <class Record>
void decode(const char* name, const uint8_t* body, size_t size) {
  auto message = received(body, size);
  Record record{};
  asciiGetRecord(*message, name, record);
  check(record);
  if constexpr (requires { record.destroy(); }) record.destroy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  if (size == 0) return 0;
  static AllSlotsServer<Checks>* server = new AllSlotsServer<Checks>;
  static AllSlotsClient<Checks>* mirror = new AllSlotsClient<Checks>;
  const uint8_t* body = data + 1;
  g_bodySize = size - 1;
  dispatch(*server, data[0] % (flashDriverReceiveCount + 2) - 1, body, g_bodySize);
  dispatch(*mirror, data[0] % (flashDriverSendCount + 2) - 1, body, g_bodySize);
  decode<FlashDriverArray8>("data", body, g_bodySize);
  decode<FlashDriverArray32>("arch_info", body, g_bodySize);
  decode<EInfo>("einfo", body, g_bodySize);
  return 0;
}
