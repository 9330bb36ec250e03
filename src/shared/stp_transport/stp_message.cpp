/*
 * Builds packets to send and opens received ones, each a header of 32-bit words and a body in one
 * buffer. A message to send leaves the header's place free, gathers its body behind it, and has
 * the header written by finalize. A received one is copied or adopted, gets a zero word behind its
 * data, and has its header parsed before the readers are placed at the body. The header struct and
 * the header bytes are separate, and only rewriteHeader carries changes from the struct to the
 * bytes.
 */
#include "stp_message.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "indgen.h"

namespace {

// Room for the packet and the zero word that follows a received copy.
constexpr int32_t kGuardBytes = 4;

// The order of the words is the packet's layout and must match headerFromWords index for index.
void headerToWords(const STPHeader& h, int32_t (&words)[STP_HEADER_WORDS]) {
  const int32_t values[STP_HEADER_WORDS] = {h.headerLength, h.bodyLength, h.senderRN, h.receiverRN,
                                            h.seq,          h.inReplyTo,  h.type,     h.id,
                                            static_cast<int32_t>(h.flags), h.chainId, h.depth};
  std::copy(values, values + STP_HEADER_WORDS, words);
}

STPHeader headerFromWords(const uint32_t (&w)[STP_HEADER_WORDS]) {
  return STPHeader{static_cast<int32_t>(w[0]), static_cast<int32_t>(w[1]), static_cast<int32_t>(w[2]),
                   static_cast<int32_t>(w[3]), static_cast<int32_t>(w[4]), static_cast<int32_t>(w[5]),
                   static_cast<int32_t>(w[6]), static_cast<int32_t>(w[7]), w[8],
                   static_cast<int32_t>(w[9]), static_cast<int32_t>(w[10])};
}

}  // namespace

// A header must be whole words because readHeader counts headerLength / 4 of them; a length of 46
// is refused. The receiving functions below only raise negative lengths to 0, so the upper limits
// are the caller's to check.
bool stpPacketLengthsValid(int32_t headerLength, int32_t bodyLength) {
  return headerLength >= STP_MIN_HEADER_LENGTH && headerLength <= STP_MAX_HEADER_LENGTH && headerLength % 4 == 0 &&
         bodyLength >= 0 && bodyLength <= STP_MAX_BODY_LENGTH;
}

// Puts the word together from single bytes, lowest first, so any alignment will do: 2C 01 00 00
// gives 300.
int32_t stpLoadWord(const char* at) {
  const auto* p = reinterpret_cast<const uint8_t*>(at);
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Rounds the sum up to a multiple of 4: 44 + 5 = 49 takes 52 bytes, and 44 + 8 = 52 stays 52.
int32_t stpPacketSpan(int32_t headerLength, int32_t bodyLength) { return (headerLength + bodyLength + 3) & ~3; }

// The storage of a received copy is written whole before it is read.
STPMessage::STPMessage(int32_t capacity) : header(), delayedMark(0) { buffer.reserve(capacity); }

STPMessage::STPMessage(int32_t senderRN, int32_t receiverRN, int32_t type, int32_t id, int32_t inReplyTo,
                       uint32_t flags, int32_t chainId, int32_t depth)
    : buffer(STP_MESSAGE_INITIAL_SIZE),
      header{STP_HEADER_LENGTH, 0, senderRN, receiverRN, 0, inReplyTo, type, id, flags, chainId, depth},
      delayedMark(0) {
  buffer.seekWrite(STP_HEADER_LENGTH);
  buffer.setWordOrder((flags & STP_FLAG_LOW_WORD_FIRST) != 0);
}

STPMessage::~STPMessage() = default;

// Call once per message: the closing zero goes in before the header is written, so the body length
// counts it, and a second call would add another.
void STPMessage::finalize(int32_t seq) {
  header.seq = seq;
  buffer.putInt32(0);
  rewriteHeader();
}

void STPMessage::rewriteHeader() {
  header.headerLength = STP_HEADER_LENGTH;
  header.bodyLength = buffer.dataSize() - STP_HEADER_LENGTH;
  int32_t words[STP_HEADER_WORDS];
  headerToWords(header, words);
  // Without the word-order flag the array carries no element-size byte.
  buffer.setWordOrder(false);
  int offset = 0;
  buffer.putArrayAt(offset, words, STP_HEADER_WORDS, 4);
  buffer.setWordOrder((header.flags & STP_FLAG_LOW_WORD_FIRST) != 0);
}

// A message fresh from the sending constructor reports a body length of 0 until rewriteHeader has
// run.
const uint8_t* STPMessage::getBytes(int32_t* headerLength, int32_t* bodyLength) const {
  if (headerLength) *headerLength = header.headerLength;
  if (bodyLength) *bodyLength = header.bodyLength;
  return buffer.data();
}

const char* STPMessage::bodyStart() const {
  const int size = std::max(buffer.dataSize(), 0);
  // The clamp keeps the pointer within the data or at its end, whatever length the header states.
  return reinterpret_cast<const char*>(buffer.data()) + std::clamp(header.headerLength, 0, size);
}

STPMessage* STPMessage::initFromText(const char* text) {
  auto* m = new STPMessage(0, 0, 0, 0, 0, 0, 0, 0);
  if (text && *text) {
    m->buffer.putText(text);
    m->buffer.putText(" ");
  }
  // Taken before the zero word is added; seeking back to it keeps those four bytes behind the text
  // but out of the body length.
  const int end = m->buffer.dataSize();
  std::memset(m->buffer.appendRoom(kGuardBytes), 0, kGuardBytes);
  m->buffer.seekWrite(end);
  m->header.bodyLength = end - STP_HEADER_LENGTH;
  return m;
}

void STPMessage::initFromBytes(const void* bytes, int32_t headerLength, int32_t bodyLength) {
  headerLength = std::max(headerLength, 0);
  bodyLength = std::max(bodyLength, 0);
  const int32_t total = headerLength + bodyLength;
  if (buffer.dataSize() != 0) buffer.seekWrite(0);
  // Reserves the guard bytes too, because appendRoom is asked only for the data and the zero word
  // is written past it.
  buffer.reserve(total + kGuardBytes);
  uint8_t* at = buffer.appendRoom(total);
  if (total > 0) std::memcpy(at, bytes, static_cast<size_t>(total));
  // The zero word behind the data, within the storage.
  std::memset(at + total, 0, kGuardBytes);
  readHeader(headerLength);
}

// Words that a short header lacks become 0: with a length of 32 only 8 are read, so flags, chainId
// and depth are 0. Extra words of a longer header are skipped, as reading starts at headerLength.
void STPMessage::readHeader(int32_t headerLength) {
  uint32_t words[STP_HEADER_WORDS] = {};
  const int32_t present = std::min(STP_HEADER_WORDS, headerLength / 4);
  const char* bytes = reinterpret_cast<const char*>(buffer.data());
  for (int32_t i = 0; i < present; ++i) words[i] = static_cast<uint32_t>(stpLoadWord(bytes + 4 * i));
  header = headerFromWords(words);
  delayedMark = 0;
  buffer.setWordOrder((header.flags & STP_FLAG_LOW_WORD_FIRST) != 0);
  buffer.seekRead(headerLength);
}

STPIncomingMessage::STPIncomingMessage(const void* bytes, int32_t headerLength, int32_t bodyLength)
    : STPMessage(std::max(headerLength, 0) + std::max(bodyLength, 0) + kGuardBytes) {
  initFromBytes(bytes, headerLength, bodyLength);
  placeReaders();
}

STPIncomingMessage* STPIncomingMessage::adopting(char* storage, int32_t capacity, int32_t headerLength,
                                                 int32_t bodyLength) {
  headerLength = std::max(headerLength, 0);
  const int32_t total = headerLength + std::max(bodyLength, 0);
  auto* m = new STPIncomingMessage();
  // The storage must have room for these 4 bytes beyond header and body. They count in the size
  // given to adopt, and seekWrite then takes them out of the data again.
  std::memset(storage + total, 0, kGuardBytes);
  m->buffer.adopt(reinterpret_cast<uint8_t*>(storage), capacity, total + kGuardBytes);
  m->buffer.seekWrite(total);
  m->delayedMark = 0;
  m->readHeader(headerLength);
  m->placeReaders();
  return m;
}

// Must follow readHeader, which sets the read offset used here. asciiNext points into the storage
// and goes stale if that moves.
void STPIncomingMessage::placeReaders() {
  nextFieldPos = buffer.readOffset();
  scopeEnd = buffer.dataSize();
  asciiNext = reinterpret_cast<const char*>(buffer.data() + buffer.readOffset());
}

STPIncomingMessage* STPIncomingMessage::copy() const {
  auto* twin = new STPIncomingMessage(buffer.data(), std::max(header.headerLength, 0),
                                      std::max(header.bodyLength, 0));
  // Header fields may have been changed since the bytes were parsed, so the struct is copied over
  // the twin's. The twin's reading starts at the body again.
  twin->header = header;
  twin->delayedMark = delayedMark;
  twin->buffer.setWordOrder(buffer.wordOrder());
  return twin;
}

const char* STPIncomingMessage::readPosition() const {
  return reinterpret_cast<const char*>(buffer.data()) + buffer.readOffset();
}

STPIncomingMessage* STPIncomingMessage::initFromText(const char* text) {
  const size_t n = text ? strlen(text) : 0;
  if (n > static_cast<size_t>(STP_MAX_BODY_LENGTH)) gen_out_of_memory(n);
  // The 4 extra bytes stay zero and end the text: "ping" gives a body length of 8.
  const int32_t bodyLength = static_cast<int32_t>(n) + 4;
  std::string packet(static_cast<size_t>(STP_HEADER_LENGTH + bodyLength), '\0');
  const int32_t lengths[2] = {STP_HEADER_LENGTH, bodyLength};
  std::memcpy(packet.data(), lengths, sizeof lengths);
  if (n > 0) std::memcpy(packet.data() + STP_HEADER_LENGTH, text, n);
  return new STPIncomingMessage(packet.data(), STP_HEADER_LENGTH, bodyLength);
}
