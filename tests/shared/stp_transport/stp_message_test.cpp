/*
 * Checks the packet format from both directions: messages built field by field and finished into
 * bytes, and received bytes read back into a header and reader positions. Expected packets are
 * written out as 32-bit words, and the independent peer's encoder and framer serve as a second
 * opinion on the same cases. An outgoing message takes its header fields first, then its body, and
 * finalize comes last. Further tests cover messages made straight from a body text, and the checks
 * on packet lengths.
 */
#include "stp_message.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "stp_ascii.h"
#include "wirepeer_packet.h"

namespace {

using wirepeer::Bytes;
using Words = std::vector<uint32_t>;

// Header and body lie in one piece from the returned pointer on. The copy stays valid when the
// message is deleted.
Bytes packetBytes(const STPMessage& m) {
  int32_t headerLength = 0;
  int32_t bodyLength = 0;
  const uint8_t* at = m.getBytes(&headerLength, &bodyLength);
  return Bytes(at, at + headerLength + bodyLength);
}

// Carries the fields over one by one, so that headers of the two implementations can be compared
// with the peer's operator. A field left out here would go untested.
wirepeer::Header peerHeader(const STPHeader& h) {
  wirepeer::Header p;
  p.headerLength = h.headerLength;
  p.bodyLength = h.bodyLength;
  p.senderRN = h.senderRN;
  p.receiverRN = h.receiverRN;
  p.seq = h.seq;
  p.inReplyTo = h.inReplyTo;
  p.type = h.type;
  p.id = h.id;
  p.flags = h.flags;
  p.chainId = h.chainId;
  p.depth = h.depth;
  return p;
}

// ---- Building and finishing -------------------------------------------------

struct BuildCase {
  const char* name;
  STPHeader fields;  // lengths are ignored; seq is the one finalize gets
  std::string content;
  // The whole packet, eleven header words and then the body. Word 1 is the body length, with
  // fillers and zero word counted.
  Words wire;
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

// Leaves both lengths at zero, because the message works them out itself.
constexpr STPHeader fields(int32_t sender, int32_t receiver, int32_t seq, int32_t inReplyTo, int32_t type, int32_t id,
                           uint32_t flags, int32_t chainId, int32_t depth) {
  return STPHeader{0, 0, sender, receiver, seq, inReplyTo, type, id, flags, chainId, depth};
}

// The body is filled up to a multiple of 4 and then gets a zero word: five bytes become 8 + 4 =
// 12, four become 4 + 4 = 8, and none leaves the 4 of the zero word. Text appears in little-endian
// words, so "abcd" is 0x64636261. Negative fields go out as their two's complement, -1 as
// 0xFFFFFFFF.
const BuildCase kBuildCases[] = {
    {"empty_body_is_the_zero_word_alone",
     fields(1, 2, 2, 0, 12, 1, 0x02, 0x00000001, 1),
     "",
     {44, 4, 1, 2, 2, 0, 12, 1, 0x02, 1, 1, 0}},
    {"five_bytes_get_three_fillers_and_the_zero_word",
     fields(2, 1, 3, 0, 14, 5, 0x41, 0x00070002, 1),
     "abcde",
     {44, 12, 2, 1, 3, 0, 14, 5, 0x41, 0x00070002, 1, 0x64636261, 0x00000065, 0}},
    {"four_bytes_need_no_filler",
     fields(2, 1, 4, 0, 14, 0, 0x41, 1, 1),
     "abcd",
     {44, 8, 2, 1, 4, 0, 14, 0, 0x41, 1, 1, 0x64636261, 0}},
    {"reply_has_type_and_id_minus_one",
     fields(1, 2, 5, 3, -1, -1, 0, 0x00070002, 1),
     "ok ",
     {44, 8, 1, 2, 5, 3, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0x00070002, 1, 0x00206B6F, 0}},
    {"low_word_first_writes_no_element_size_byte",
     fields(2, 1, 6, 0, 15, 3, 0x201, 0x00010001, 2),
     "x",
     {44, 8, 2, 1, 6, 0, 15, 3, 0x201, 0x00010001, 2, 0x00000078, 0}},
    {"every_bit_of_every_word_is_kept",
     fields(-1, 7, 0x7FFFFFFF, 0, 15, 9, 0x80000241, static_cast<int32_t>(0xFFFF0001), 0x00010001),
     "",
     {44, 4, 0xFFFFFFFF, 7, 0x7FFFFFFF, 0, 15, 9, 0x80000241, 0xFFFF0001, 0x00010001, 0}},
};

class MessageBuild : public ::testing::TestWithParam<BuildCase> {
 protected:
  // The caller owns the message and deletes it.
  static STPMessage* build(const BuildCase& c) {
    const STPHeader& f = c.fields;
    auto* m = new STPMessage(f.senderRN, f.receiverRN, f.type, f.id, f.inReplyTo, f.flags, f.chainId, f.depth);
    // Put in byte by byte without a terminator, so the zeros found behind the content come from
    // finalize.
    for (char ch : c.content) m->buffer.putInt8(static_cast<uint8_t>(ch));
    // Must follow the last body byte: it adds the fillers and the zero word, and only then are the
    // body length and the header settled.
    m->finalize(f.seq);
    return m;
  }
};

TEST_P(MessageBuild, WritesTheWordsOfTheFormat) {
  STPMessage* m = build(GetParam());
  EXPECT_EQ(packetBytes(*m), wirepeer::wordBytes(GetParam().wire));
  EXPECT_EQ(m->header.headerLength, 44);
  EXPECT_EQ(m->header.bodyLength, static_cast<int32_t>(GetParam().wire[1]));
  // The order of the halves of 64-bit values is taken from the flags given to the constructor.
  EXPECT_EQ(m->buffer.wordOrder(), (GetParam().fields.flags & STP_FLAG_LOW_WORD_FIRST) != 0);
  delete m;
}

TEST_P(MessageBuild, MatchesThePeersStandardFormAndFramesThere) {
  STPMessage* m = build(GetParam());
  wirepeer::Packet packet;
  packet.header = peerHeader(m->header);
  // The peer gets the bare content and adds fillers and zero word by its own rules; equal bytes
  // mean that both sides pad alike.
  packet.body.assign(GetParam().content.begin(), GetParam().content.end());
  EXPECT_EQ(packetBytes(*m), wirepeer::encode(packet));

  wirepeer::Framer framer;
  framer.feed(packetBytes(*m));
  wirepeer::Packet got;
  ASSERT_TRUE(framer.next(got));
  EXPECT_EQ(got.header, peerHeader(m->header));
  // The framer's text is the content alone, without the padding that bodyLength counts.
  EXPECT_EQ(got.text(), GetParam().content);
  delete m;
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Packets, MessageBuild, ::testing::ValuesIn(kBuildCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MessageBuild, NewMessageReservesTheHeaderInA108ByteBuffer) {
  STPMessage m(3, 4, STP_MSG_ASCII, 7, 0, STP_FLAG_REQUEST | STP_FLAG_LOW_WORD_FIRST, 0x00020003, 5);
  EXPECT_EQ(m.buffer.capacity(), STP_MESSAGE_INITIAL_SIZE);
  EXPECT_EQ(m.buffer.dataSize(), STP_HEADER_LENGTH);
  EXPECT_EQ(m.header.seq, 0);
  EXPECT_EQ(m.header.headerLength, 44);
  EXPECT_EQ(m.header.bodyLength, 0);
  EXPECT_EQ(m.delayedMark, 0);
  EXPECT_TRUE(m.buffer.wordOrder());
  // The header's 44 bytes are zero as well, though m.header already holds its values: the fields
  // are not in the buffer until the header is written.
  for (int i = 0; i < STP_MESSAGE_INITIAL_SIZE; ++i) ASSERT_EQ(m.buffer.data()[i], 0) << i;
}

// A body that outgrows the first storage keeps its bytes and is still
// finished at a 4-byte boundary.
TEST(MessageBuild, LongBodyGrowsTheBufferAndEndsAligned) {
  STPMessage m(1, 2, STP_MSG_ASCII, 0, 0, 0, 1, 1);
  std::string content(1001, 'q');
  m.buffer.putText(content.c_str());
  m.finalize(9);
  // 1001 bytes get 3 fillers to reach 1004, and the zero word makes 1008.
  EXPECT_EQ(m.header.bodyLength, 1008);
  Bytes bytes = packetBytes(m);
  ASSERT_EQ(bytes.size(), 44u + 1008u);
  EXPECT_EQ(std::string(bytes.begin() + 44, bytes.begin() + 44 + 1001), content);
  // The 3 fillers and the 4 bytes of the zero word.
  EXPECT_EQ(Bytes(bytes.end() - 7, bytes.end()), Bytes(7, 0));
}

TEST(MessageBuild, RewriteHeaderWritesTheCurrentFieldsWithoutAddingTheZeroWord) {
  STPMessage m(1, 2, STP_MSG_ASCII, 0, 0, 0, 1, 1);
  m.finalize(2);
  m.header.receiverRN = 9;
  // Added behind the zero word that finalize wrote, so the body is now 8 bytes long and
  // rewriteHeader has to count it anew. The zero word stays in the middle, and no second one
  // follows.
  m.buffer.putInt32(0x11223344);
  m.rewriteHeader();
  EXPECT_EQ(packetBytes(m), wirepeer::wordBytes({44, 8, 1, 9, 2, 0, 14, 0, 0, 1, 1, 0, 0x11223344}));
}

// ---- Reading back -------------------------------------------------------------

struct ReadCase {
  const char* name;
  Words wire;  // the packet as it arrives
  STPHeader expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Takes a by value, so the caller's words are left alone.
Words concat(Words a, const Words& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Words header128() {
  Words w = {128, 8, 1, 2, 7, 0, 14, 3, 0x41, 0x00050006, 2};
  // 32 words make the 128 bytes that the first word announces.
  w.resize(32, 0xDEADBEEF);  // words beyond the eleventh are skipped unread
  return w;
}

// The header length decides which fields exist and where the body starts. A header of 32 bytes has
// eight words and so ends before flags, chain and depth; one of 48 has a twelfth word that belongs
// to the header and must not be taken for body.
const ReadCase kReadCases[] = {
    {"standard_header",
     {44, 8, 1, 2, 7, 0, 14, 3, 0x41, 0x00050006, 2, 0x64636261, 0},
     {44, 8, 1, 2, 7, 0, 14, 3, 0x41, 0x00050006, 2}},
    {"short_header_reads_flags_chain_and_depth_as_zero",
     {32, 4, 1, 2, 7, 5, -1u, -1u, 0x20736579},
     {32, 4, 1, 2, 7, 5, -1, -1, 0, 0, 0}},
    {"long_header_ignores_words_beyond_eleven", concat(header128(), {0x64636261, 0}),
     {128, 8, 1, 2, 7, 0, 14, 3, 0x41, 0x00050006, 2}},
    {"header_of_48_puts_the_body_at_48",
     {48, 16, 2, 1, 9, 0, 15, 4, 0x200, 1, 1, 0x99999999, 1, 2, 3, 0},
     {48, 16, 2, 1, 9, 0, 15, 4, 0x200, 1, 1}},
    {"body_of_0_bytes", {44, 0, 2, 1, 9, 0, 12, 1, 2, 1, 1}, {44, 0, 2, 1, 9, 0, 12, 1, 2, 1, 1}},
};

class MessageRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(MessageRead, ReadsTheHeaderAndPlacesTheReaders) {
  const ReadCase& c = GetParam();
  const Bytes bytes = wirepeer::wordBytes(c.wire);
  const int32_t hl = c.expected.headerLength;
  const int32_t bl = c.expected.bodyLength;
  STPIncomingMessage m(bytes.data(), hl, bl);
  const STPHeader& h = m.header;
  EXPECT_EQ(peerHeader(h), peerHeader(c.expected));
  EXPECT_EQ(m.delayedMark, 0);
  EXPECT_EQ(m.buffer.wordOrder(), (c.expected.flags & STP_FLAG_LOW_WORD_FIRST) != 0);
  EXPECT_EQ(m.buffer.dataSize(), hl + bl);
  // All readers start where the header ends, whatever its length: for the header of 48 with a body
  // of 16 they stand at 48, and the scope ends at 64.
  EXPECT_EQ(m.buffer.readOffset(), hl);
  EXPECT_EQ(m.nextFieldPos, hl);
  EXPECT_EQ(m.scopeEnd, hl + bl);
  EXPECT_EQ(m.asciiNext, reinterpret_cast<const char*>(m.buffer.data()) + hl);
  // The copy keeps header words that were skipped as well.
  EXPECT_EQ(Bytes(m.buffer.data(), m.buffer.data() + hl + bl), Bytes(bytes.begin(), bytes.begin() + hl + bl));
}

// What the peer writes, odd header lengths included, reads back as the
// header it wrote.
TEST_P(MessageRead, ReadsWhatThePeerWrites) {
  const ReadCase& c = GetParam();
  const wirepeer::Header h = peerHeader(c.expected);
  // The body is filler of the stated length, with no zero word at its end, so that only the header
  // matters here.
  const Bytes bytes = wirepeer::encodeRaw(h, Bytes(static_cast<size_t>(h.bodyLength), 0x5A));
  STPIncomingMessage m(bytes.data(), h.headerLength, h.bodyLength);
  EXPECT_EQ(peerHeader(m.header), h);
}

INSTANTIATE_TEST_SUITE_P(Packets, MessageRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A received body without the zero word still ends in a zero byte for text
// readers, which never reach past the copy.
TEST(MessageRead, BodyWithoutItsZeroWordIsFollowedByAZeroForTextReaders) {
  // The body is 5 bytes, "abcd" and the 0x65 of the second word. The three 0xFF bytes behind it
  // lie outside the body; if they were copied or the end left open, the text would run on.
  const Bytes bytes = wirepeer::wordBytes({44, 5, 1, 2, 3, 0, 14, 0, 0, 0, 1, 0x64636261, 0xFFFFFF65});
  STPIncomingMessage m(bytes.data(), 44, 5);
  EXPECT_EQ(std::string(m.asciiNext), "abcde");
  // 44 + 5: the added zero byte is not counted.
  EXPECT_EQ(m.buffer.dataSize(), 49);
}

TEST(MessageRead, InitFromBytesReplacesAPlainMessage) {
  // Starts with the word order set, a long body and a mark, so that anything left over from the
  // old message would show below.
  STPMessage m(5, 6, STP_MSG_BINARY, 1, 0, STP_FLAG_LOW_WORD_FIRST, 1, 1);
  m.buffer.putText("old body that is longer than the new packet");
  m.delayedMark = 1;
  const Bytes bytes = wirepeer::wordBytes({32, 4, 1, 2, 8, 0, 14, 2, 0x6b6f});
  m.initFromBytes(bytes.data(), 32, 4);
  EXPECT_EQ(peerHeader(m.header), peerHeader(STPHeader{32, 4, 1, 2, 8, 0, 14, 2, 0, 0, 0}));
  EXPECT_EQ(m.delayedMark, 0);
  // The new header is a short one without flags, which read as zero, so the word order goes back
  // too.
  EXPECT_FALSE(m.buffer.wordOrder());
  EXPECT_EQ(m.buffer.dataSize(), 36);
  EXPECT_EQ(m.buffer.readOffset(), 32);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.buffer.data()) + 32), "ok");
}

// ---- Messages made from a body text, and the body positions --------------------

// The outgoing form: a header of zeros but for its two lengths, the text
// and a blank as the body, and a zero word kept behind it, not counted.
TEST(MessageText, AnOutgoingMessageHoldsTheTextAndABlankWithAZeroWordBehind) {
  struct Row {
    const char* text;
    std::string body;
  };
  // The blank follows a text that has characters, making 5 bytes into 6. An empty text and a null
  // one both give a body of 0 bytes, without a blank.
  for (const Row& row : {Row{"a:0x1", "a:0x1 "}, Row{"", ""}, Row{nullptr, ""}}) {
    SCOPED_TRACE(row.text ? row.text : "null");
    std::unique_ptr<STPMessage> m(STPMessage::initFromText(row.text));
    const int32_t n = static_cast<int32_t>(row.body.size());
    EXPECT_EQ(peerHeader(m->header), peerHeader(STPHeader{44, n, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(m->bodyStart(), reinterpret_cast<const char*>(m->buffer.data()) + 44);
    ASSERT_EQ(m->buffer.dataSize(), 44 + n);
    // The 4 bytes past the data must lie inside the buffer, or reading the zero word below would
    // overrun it.
    ASSERT_GE(m->buffer.capacity(), 44 + n + 4);
    EXPECT_EQ(std::string(m->bodyStart(), static_cast<size_t>(n)), row.body);
    EXPECT_EQ(Bytes(m->buffer.data() + 44 + n, m->buffer.data() + 44 + n + 4), Bytes(4, 0));
  }
}

// The received form: the text and a zero word as the body, the readers at
// its start; the read position follows the reader.
TEST(MessageText, AReceivedMessageHasItsReadersAtTheBodyStart) {
  const std::string text = "x:0x2 y:0x3 ";
  std::unique_ptr<STPIncomingMessage> m(STPIncomingMessage::initFromText(text.c_str()));
  // 12 characters and the 4 bytes of the zero word, which counts here, unlike in the outgoing
  // form.
  const int32_t n = static_cast<int32_t>(text.size()) + 4;
  EXPECT_EQ(peerHeader(m->header), peerHeader(STPHeader{44, n, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const char* body = reinterpret_cast<const char*>(m->buffer.data()) + 44;
  EXPECT_EQ(m->bodyStart(), body);
  EXPECT_EQ(m->readPosition(), body);
  EXPECT_EQ(m->asciiNext, body);
  Bytes expected(text.begin(), text.end());
  expected.insert(expected.end(), 4, 0);
  EXPECT_EQ(Bytes(m->buffer.data() + 44, m->buffer.data() + 44 + n), expected);
  EXPECT_EQ(asciiGetInt(*m, "y"), 3u);
  // Looking for y passes over x. The position ends right behind "y:0x3", at 11, before the closing
  // blank.
  EXPECT_EQ(m->readPosition(), body + 11);

  std::unique_ptr<STPIncomingMessage> empty(STPIncomingMessage::initFromText(nullptr));
  // Null leaves the zero word as the whole body.
  EXPECT_EQ(empty->header.bodyLength, 4);
  EXPECT_EQ(empty->readPosition(), empty->bodyStart());
}

// The body starts at the header length the packet gives, within its data.
TEST(MessageText, TheBodyStartsAtTheHeaderLength) {
  // 48 bytes are twelve words, so 0x99999999 is still header and the text starts after it.
  const Bytes bytes = wirepeer::wordBytes({48, 8, 2, 1, 9, 0, 14, 4, 0, 1, 1, 0x99999999, 0x64636261, 0});
  STPIncomingMessage m(bytes.data(), 48, 8);
  EXPECT_EQ(m.bodyStart(), reinterpret_cast<const char*>(m.buffer.data()) + 48);
  EXPECT_EQ(m.readPosition(), m.bodyStart());
  EXPECT_EQ(std::string(m.bodyStart()), "abcd");
  // A message not yet finished has its body start at 44 already, as the header's room is reserved
  // on construction.
  STPMessage built(1, 2, STP_MSG_ASCII, 0, 0, 0, 0, 0);
  EXPECT_EQ(built.bodyStart(), reinterpret_cast<const char*>(built.buffer.data()) + 44);
}

TEST(PacketLengths, AcceptsTheRangesOfTheFormat) {
  struct Row {
    int32_t headerLength;
    int32_t bodyLength;
    bool valid;
  };
  // A header is valid from 32 to 128 bytes in steps of 4, which rules out 30 and 34 as well as 28
  // and 132. A body may be 0 up to STP_MAX_BODY_LENGTH and need not be a multiple of 4.
  const Row rows[] = {
      {32, 0, true},   {44, 4, true},   {128, 5, true},         {30, 4, false},
      {34, 4, false},  {132, 4, false}, {28, 4, false},         {44, -1, false},
      {44, STP_MAX_BODY_LENGTH, true},  {44, STP_MAX_BODY_LENGTH + 1, false}, {-44, 4, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(stpPacketLengthsValid(r.headerLength, r.bodyLength), r.valid) << r.headerLength << "," << r.bodyLength;
  }
  // The span rounds the body up to whole words: 44 + 5 = 49 becomes 52. The others are multiples
  // of 4 already, the longest body included, and stay as they are.
  EXPECT_EQ(stpPacketSpan(44, 5), 52);
  EXPECT_EQ(stpPacketSpan(48, 16), 64);
  EXPECT_EQ(stpPacketSpan(128, STP_MAX_BODY_LENGTH), 128 + STP_MAX_BODY_LENGTH);
}

}  // namespace
