/*
 * Builds packets as bytes and cuts a received byte stream back into packets. Encoding works out
 * the lengths and padding, then hands over to the raw form, which can also write unusual headers.
 * The framer appends chunks to one buffer, reads the two lengths at its front, and moves a start
 * offset past each finished packet and its filler. Its first error is kept, and from then on feed
 * and next do nothing.
 */
#include "wirepeer_packet.h"

#include <algorithm>
#include <cstring>

namespace wirepeer {

namespace {

constexpr size_t kHeaderWords = 11;

// Adding 3 and clearing the low two bits gives 48 for 45 and leaves 44 as it is.
size_t roundUp4(size_t n) { return (n + 3) & ~size_t{3}; }

void headerWords(const Header& h, uint32_t (&words)[kHeaderWords]) {
  const int32_t values[kHeaderWords] = {h.headerLength, h.bodyLength, h.senderRN,   h.receiverRN,
                                        h.seq,          h.inReplyTo,  h.type,       h.id,
                                        static_cast<int32_t>(h.flags), h.chainId, h.depth};
  for (size_t i = 0; i < kHeaderWords; ++i) words[i] = static_cast<uint32_t>(values[i]);
}

Header parseHeader(const uint8_t* at, int32_t headerLength) {
  uint32_t w[kHeaderWords] = {};
  // A 32-byte header supplies words 0 to 7, so flags, chain id and depth stay 0. A 128-byte header
  // is capped at the eleven known words.
  const size_t present = std::min(kHeaderWords, static_cast<size_t>(headerLength) / 4);
  for (size_t i = 0; i < present; ++i) w[i] = readWord(at + 4 * i);
  Header h;
  h.headerLength = static_cast<int32_t>(w[0]);
  h.bodyLength = static_cast<int32_t>(w[1]);
  h.senderRN = static_cast<int32_t>(w[2]);
  h.receiverRN = static_cast<int32_t>(w[3]);
  h.seq = static_cast<int32_t>(w[4]);
  h.inReplyTo = static_cast<int32_t>(w[5]);
  h.type = static_cast<int32_t>(w[6]);
  h.id = static_cast<int32_t>(w[7]);
  h.flags = w[8];
  h.chainId = static_cast<int32_t>(w[9]);
  h.depth = static_cast<int32_t>(w[10]);
  return h;
}

}  // namespace

std::string_view Packet::text() const {
  const auto end = std::find(body.begin(), body.end(), uint8_t{0});
  return std::string_view(reinterpret_cast<const char*>(body.data()), static_cast<size_t>(end - body.begin()));
}

uint32_t readWord(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

void appendWord(Bytes& out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

Bytes wordBytes(const std::vector<uint32_t>& words) {
  Bytes out;
  for (uint32_t w : words) appendWord(out, w);
  return out;
}

Bytes encode(const Packet& packet) {
  Header h = packet.header;
  h.headerLength = kHeaderLength;
  // Content of 5 bytes gives 8 + 4 = 12, and empty content gives 4, the zero word alone. The
  // resize below writes both the padding and that word.
  h.bodyLength = static_cast<int32_t>(roundUp4(packet.body.size()) + 4);
  Bytes body = packet.body;
  body.resize(static_cast<size_t>(h.bodyLength), 0);
  return encodeRaw(h, body);
}

Bytes encodeRaw(const Header& header, const Bytes& body) {
  const size_t headerLength = static_cast<size_t>(std::clamp(header.headerLength, 0, kMaxHeaderLength));
  const size_t bodyLength = std::min(static_cast<size_t>(std::max(header.bodyLength, 0)), body.size());
  uint32_t words[kHeaderWords];
  headerWords(header, words);
  Bytes out;
  // Only whole words are written: a header length of 35 gives eight words, and the resize adds
  // three zero bytes.
  for (size_t i = 0; i < std::min(kHeaderWords, headerLength / 4); ++i) appendWord(out, words[i]);
  out.resize(headerLength, 0);
  out.insert(out.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(bodyLength));
  out.resize(roundUp4(out.size()), 0);
  return out;
}

void Framer::feed(const uint8_t* data, size_t size) {
  if (failed()) return;
  // Filler that had not arrived when its packet was yielded is dropped here, possibly over several
  // chunks.
  const size_t skipped = std::min(m_skip, size);
  m_skip -= skipped;
  if (m_start > 0 && m_start == m_buffer.size()) {
    m_buffer.clear();
    m_start = 0;
  }
  m_buffer.insert(m_buffer.end(), data + skipped, data + size);
}

bool Framer::next(Packet& out) {
  // The first 8 bytes hold both lengths, which must be known before the packet's size can be.
  if (failed() || buffered() < 8) return false;
  const uint8_t* at = m_buffer.data() + m_start;
  const int32_t headerLength = static_cast<int32_t>(readWord(at));
  const int32_t bodyLength = static_cast<int32_t>(readWord(at + 4));
  if (headerLength < kMinHeaderLength || headerLength > kMaxHeaderLength || headerLength % 4 != 0) {
    m_error = "invalid header length " + std::to_string(headerLength);
    return false;
  }
  if (bodyLength < 0 || bodyLength > kMaxBodyLength) {
    m_error = "invalid body length " + std::to_string(bodyLength);
    return false;
  }
  const size_t total = static_cast<size_t>(headerLength) + static_cast<size_t>(bodyLength);
  if (buffered() < total) return false;
  out.header = parseHeader(at, headerLength);
  out.body.assign(at + headerLength, at + total);
  // Header 44 and body 5 make 49 bytes, padded to 52. With 50 buffered, step is 50 and m_skip
  // becomes 2, so the packet is delivered without waiting for its filler.
  const size_t step = std::min(roundUp4(total), buffered());
  m_skip = roundUp4(total) - step;
  m_start += step;
  // The used front is erased only when it is large and over half the buffer, so small packets do
  // not each shift the rest. The packet's body is already a copy.
  if (m_start > 4096 && m_start * 2 > m_buffer.size()) {
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
    m_start = 0;
  }
  return true;
}

}  // namespace wirepeer
