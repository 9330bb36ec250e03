#pragma once
// STP packets as they travel: eleven little-endian header words, then the
// body. Written from the wire format alone; shares no code with the system
// it checks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wirepeer {

using Bytes = std::vector<uint8_t>;

// Packet types (header word 6).
constexpr int32_t kTypeControl = 12;
constexpr int32_t kTypeCommand = 13;
constexpr int32_t kTypeAscii = 14;
constexpr int32_t kTypeBinary = 15;
constexpr int32_t kTypeReply = -1;
constexpr int32_t kTypeDropped = 4;  // transport level, no meaning
constexpr int32_t kTypeSync = 5;     // transport synchronisation
constexpr int32_t kTypeChannel = 6;

// Header flags (word 8).
constexpr uint32_t kFlagRequest = 0x01;
constexpr uint32_t kFlagOneWay = 0x02;
constexpr uint32_t kFlagInChain = 0x04;
constexpr uint32_t kFlagAnyTime = 0x10;
constexpr uint32_t kFlagBlockingWait = 0x40;
constexpr uint32_t kFlagLowWordFirst = 0x200;

// Control message ids (type 12).
constexpr int32_t kCtlNegotiate = 1;
constexpr int32_t kCtlInterface = 2;
constexpr int32_t kCtlSync = 3;

constexpr int32_t kHeaderLength = 44;  // what every sender writes
constexpr int32_t kMinHeaderLength = 32;
constexpr int32_t kMaxHeaderLength = 128;
constexpr int32_t kMaxBodyLength = 64 << 20;

// The eleven header words in wire order. A received header shorter than 44
// bytes leaves the words it does not cover at 0.
struct Header {
  int32_t headerLength = kHeaderLength;
  int32_t bodyLength = 0;
  int32_t senderRN = 0;
  int32_t receiverRN = 0;
  int32_t seq = 0;
  int32_t inReplyTo = 0;
  int32_t type = 0;
  int32_t id = 0;
  uint32_t flags = 0;
  int32_t chainId = 0;  // 16-bit origin above a 16-bit serial
  int32_t depth = 0;

  bool operator==(const Header&) const = default;
};

struct Packet {
  Header header;
  // To send: the content, which encode() pads and ends with the zero word.
  // Received: the bodyLength bytes as they arrived.
  Bytes body;

  bool lowWordFirst() const { return (header.flags & kFlagLowWordFirst) != 0; }
  // The body as ascii text: up to its first zero byte.
  std::string_view text() const;
};

// The standard form: header length 44, the content, zero bytes up to a
// 4-byte boundary, one zero word; bodyLength counts all three.
Bytes encode(const Packet& packet);

// An exact form for odd packets: headerLength bytes of header (the eleven
// words as given, zero words beyond them, fewer words when shorter), the body
// bytes unchanged with bodyLength as given, then zero filler up to a
// multiple of 4. headerLength is clamped to 0..128 and bodyLength to 0..body
// size so that the bytes written are what the header announces.
Bytes encodeRaw(const Header& header, const Bytes& body);

// Cuts a byte stream into packets. Bytes come in chunks of any size; a
// packet is yielded once headerLength + bodyLength bytes are present, and
// the next one starts at that length rounded up to a multiple of 4. A header
// length outside 32..128 or not divisible by 4, or a body length that is
// negative or above 64 MiB, stops the framer for good.
class Framer {
 public:
  void feed(const uint8_t* data, size_t size);
  void feed(const Bytes& bytes) { feed(bytes.data(), bytes.size()); }
  // The next whole packet; false when more bytes are needed or after an error.
  bool next(Packet& out);
  bool failed() const { return !m_error.empty(); }
  const std::string& error() const { return m_error; }
  size_t buffered() const { return m_buffer.size() - m_start; }

 private:
  Bytes m_buffer;
  size_t m_start = 0;
  size_t m_skip = 0;  // filler bytes of the last packet still to come
  std::string m_error;
};

// Little-endian 32-bit word access on byte vectors.
uint32_t readWord(const uint8_t* at);
void appendWord(Bytes& out, uint32_t word);
// The bytes of a list of little-endian words, for tables of expected packets.
Bytes wordBytes(const std::vector<uint32_t>& words);

}  // namespace wirepeer
