/*
 * Pins the packet format down to the words on the wire. encode turns a packet into eleven
 * little-endian header words and a padded body; Framer takes bytes in pieces of any size and hands
 * packets back one at a time through next. One table of cases drives both directions, and a second
 * stream holds forms that encode does not write, such as other header lengths. Framer keeps its
 * state between feeds: next returns false while a packet is incomplete, and a bad length stops it
 * for good.
 */
#include "wirepeer_packet.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace wirepeer {
namespace {

using Words = std::vector<uint32_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Header header(int32_t sender, int32_t receiver, int32_t seq, int32_t inReplyTo, int32_t type, int32_t id,
              uint32_t flags, int32_t chainId, int32_t depth) {
  Header h;
  h.senderRN = sender;
  h.receiverRN = receiver;
  h.seq = seq;
  h.inReplyTo = inReplyTo;
  h.type = type;
  h.id = id;
  h.flags = flags;
  h.chainId = chainId;
  h.depth = depth;
  return h;
}

// ---------------------------------------------------------------------------
// The standard form, words written out from the format.

struct EncodeCase {
  const char* name;
  Packet packet;
  // Words in order: header length, body length, sender, receiver, seq, inReplyTo, type, id, flags,
  // chainId, depth, then the body.
  Words wire;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

// The body is filled with zeros to a multiple of four and then gets one zero word, and the
// announced length counts both: five bytes become 8 plus 4, so 12; four become 8; none become 4.
// Bytes go low end first, so abcd is 0x64636261.
const EncodeCase kEncodeCases[] = {
    {"empty_body_is_the_zero_word_alone",
     {header(1, 2, 2, 0, 12, 1, 0x02, 0x00000001, 1), {}},
     {44, 4, 1, 2, 2, 0, 12, 1, 0x02, 1, 1, 0}},
    {"five_bytes_get_three_fillers_and_the_zero_word",
     {header(2, 1, 3, 0, 14, 5, 0x41, 0x00070002, 1), text("abcde")},
     {44, 12, 2, 1, 3, 0, 14, 5, 0x41, 0x00070002, 1, 0x64636261, 0x00000065, 0}},
    {"four_bytes_need_no_filler",
     {header(2, 1, 4, 0, 14, 0, 0x41, 1, 1), text("abcd")},
     {44, 8, 2, 1, 4, 0, 14, 0, 0x41, 1, 1, 0x64636261, 0}},
    {"reply_has_type_and_id_minus_one",
     {header(1, 2, 5, 3, -1, -1, 0, 0x00070002, 1), text("ok ")},
     {44, 8, 1, 2, 5, 3, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0x00070002, 1, 0x00206B6F, 0}},
    {"flags_chain_and_depth_keep_all_bits",
     {header(-1, 7, 0x7FFFFFFF, 0, 15, 9, 0x80000241, static_cast<int32_t>(0xFFFF0001), 0x00010001), {}},
     {44, 4, 0xFFFFFFFF, 7, 0x7FFFFFFF, 0, 15, 9, 0x80000241, 0xFFFF0001, 0x00010001, 0}},
};

class EncodeForm : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeForm, WritesTheWordsOfTheFormat) { EXPECT_EQ(encode(GetParam().packet), wordBytes(GetParam().wire)); }

TEST_P(EncodeForm, FramesBackToTheHeaderAndPaddedBody) {
  const Words& wire = GetParam().wire;
  Framer framer;
  framer.feed(wordBytes(wire));
  Packet got;
  ASSERT_TRUE(framer.next(got));
  Header want = GetParam().packet.header;
  // The table's headers leave bodyLength at 0, as encode works it out. The framer returns the body
  // with its filler and zero word, so five bytes of text are compared as twelve.
  want.bodyLength = static_cast<int32_t>(wire[1]);
  EXPECT_EQ(got.header, want);
  Bytes body = GetParam().packet.body;
  body.resize(wire[1], 0);
  EXPECT_EQ(got.body, body);
  EXPECT_EQ(framer.buffered(), 0u);
  EXPECT_FALSE(framer.next(got));
}

INSTANTIATE_TEST_SUITE_P(Packets, EncodeForm, ::testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// encodeRaw takes both lengths as given and adds no closing zero word. With 32 the header ends
// after id, so flags, chain and depth are not written; with 48 a zero word follows depth. Five
// body bytes still fill two words although the length says 5.
TEST(EncodeRaw, WritesTheHeaderLengthItAnnounces) {
  Header h = header(1, 2, 9, 0, 14, 3, 0x41, 5, 1);
  h.headerLength = 32;
  h.bodyLength = 5;
  EXPECT_EQ(encodeRaw(h, text("abcde")), wordBytes({32, 5, 1, 2, 9, 0, 14, 3, 0x64636261, 0x00000065}));
  h.headerLength = 48;
  h.bodyLength = 4;
  EXPECT_EQ(encodeRaw(h, text("wxyz")), wordBytes({48, 4, 1, 2, 9, 0, 14, 3, 0x41, 5, 1, 0, 0x7A797877}));
}

TEST(PacketText, StopsAtTheZeroWord) {
  Packet p;
  p.body = {'a', 'b', ' ', 0, 0, 0, 0, 0};
  EXPECT_EQ(p.text(), "ab ");
}

// ---------------------------------------------------------------------------
// Received forms other senders may use, written out from the format. One
// stream holds them all, so that each also shows where the next one starts.

struct Received {
  Header header;
  Bytes body;
};

Words receivedStream() {
  Words w = {32, 4, 1, 2, 5, 0, 14, 3, 0x00000041};  // 32-byte header: words 8..10 absent
  const Words h128 = {128, 4, 1, 2, 6, 0, 14, 3, 0x41, 7, 1};
  w.insert(w.end(), h128.begin(), h128.end());
  // The 11 words above and these 21 make 32, the 128 bytes announced.
  w.insert(w.end(), 21, 0xEEEEEEEE);  // header words 11..31, skipped unread
  w.push_back(0x64636261);
  const Words h48 = {48, 16, 1, 2, 7, 0, 14, 4, 0, 1, 1, 0xEEEEEEEE, 1, 2, 3, 4};
  w.insert(w.end(), h48.begin(), h48.end());
  // The body ends with the low byte 0x65; the next packet starts after the filler, at the next
  // multiple of four.
  const Words odd = {44, 5, 1, 2, 8, 0, 14, 5, 0, 1, 1, 0x64636261, 0xCCCCCC65};  // 3 filler bytes
  w.insert(w.end(), odd.begin(), odd.end());
  const Words empty = {44, 0, 1, 2, 9, 0, 4, 0, 0, 0, 0};  // body length 0
  w.insert(w.end(), empty.begin(), empty.end());
  const Words last = {44, 4, 2, 1, 10, 9, -1u, -1u, 0, 1, 1, 0};
  w.insert(w.end(), last.begin(), last.end());
  return w;
}

std::vector<Received> receivedPackets() {
  Header h32 = header(1, 2, 5, 0, 14, 3, 0, 0, 0);
  h32.headerLength = 32;
  h32.bodyLength = 4;
  Header h128 = header(1, 2, 6, 0, 14, 3, 0x41, 7, 1);
  h128.headerLength = 128;
  h128.bodyLength = 4;
  Header h48 = header(1, 2, 7, 0, 14, 4, 0, 1, 1);
  h48.headerLength = 48;
  h48.bodyLength = 16;
  Header odd = header(1, 2, 8, 0, 14, 5, 0, 1, 1);
  odd.bodyLength = 5;
  Header empty = header(1, 2, 9, 0, 4, 0, 0, 0, 0);
  Header last = header(2, 1, 10, 9, -1, -1, 0, 1, 1);
  last.bodyLength = 4;
  return {{h32, {0x41, 0, 0, 0}},
          {h128, text("abcd")},
          {h48, wordBytes({1, 2, 3, 4})},
          {odd, text("abcde")},
          {empty, {}},
          {last, {0, 0, 0, 0}}};
}

std::vector<Received> drain(Framer& framer) {
  std::vector<Received> out;
  // One Packet serves all calls, so next has to replace it fully: the packet with an empty body
  // must not keep the five bytes of the one before.
  Packet p;
  while (framer.next(p)) out.push_back({p.header, p.body});
  return out;
}

void expectPackets(const std::vector<Received>& got, const std::string& where) {
  const std::vector<Received> want = receivedPackets();
  ASSERT_EQ(got.size(), want.size()) << where;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].header, want[i].header) << where << ", packet " << i;
    EXPECT_EQ(got[i].body, want[i].body) << where << ", packet " << i;
  }
}

TEST(Framer, ReadsEveryHeaderLengthAndFindsTheNextPacket) {
  Framer framer;
  framer.feed(wordBytes(receivedStream()));
  expectPackets(drain(framer), "one chunk");
  EXPECT_FALSE(framer.failed());
  EXPECT_EQ(framer.buffered(), 0u);
}

TEST(Framer, GivesTheSamePacketsWhereverTheStreamIsSplit) {
  const Bytes stream = wordBytes(receivedStream());
  // Both ends are included, so one of the two feeds may be empty. The stream has 94 words, or 376
  // bytes, which makes 377 cuts.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    Framer framer;
    framer.feed(stream.data(), cut);
    std::vector<Received> got = drain(framer);
    framer.feed(stream.data() + cut, stream.size() - cut);
    const std::vector<Received> rest = drain(framer);
    got.insert(got.end(), rest.begin(), rest.end());
    expectPackets(got, "cut at " + std::to_string(cut));
  }
}

TEST(Framer, GivesTheSamePacketsFedByteByByte) {
  const Bytes stream = wordBytes(receivedStream());
  Framer framer;
  std::vector<Received> got;
  for (uint8_t byte : stream) {
    framer.feed(&byte, 1);
    const std::vector<Received> some = drain(framer);
    got.insert(got.end(), some.begin(), some.end());
  }
  expectPackets(got, "byte by byte");
}

TEST(Framer, WaitsForAWholeHeaderAndBody) {
  Framer framer;
  Packet p;
  // Seven bytes end inside the two length words, so not even the body length is known yet.
  framer.feed(wordBytes({44, 8}).data(), 7);
  EXPECT_FALSE(framer.next(p));
  // Now 48 bytes have come: the whole header and 4 of the 8 body bytes. next still waits, and this
  // is no failure.
  framer.feed(wordBytes({44, 8, 1, 2, 3, 0, 14, 1, 0, 1, 1, 0x61}).data() + 7, 44 - 7 + 4);
  EXPECT_FALSE(framer.next(p));
  EXPECT_FALSE(framer.failed());
}

struct BadHeader {
  const char* name;
  Words words;
  const char* error;
};

void PrintTo(const BadHeader& c, std::ostream* os) { *os << c.name; }

// Header lengths must be multiples of four from 32 to 128: 34 breaks the first rule, 28 and 132
// the range. The rows of two words show that a length is refused as soon as it is read, before the
// header is complete. 0xFFFFFFFF is read as -1, and 67108865 is one byte over 64 MiB.
const BadHeader kBadHeaders[] = {
    {"header_length_30", {30, 4, 0, 0, 0, 0, 0, 0}, "invalid header length 30"},
    {"header_length_34", {34, 4, 0, 0, 0, 0, 0, 0}, "invalid header length 34"},
    {"header_length_28", {28, 4, 0, 0, 0, 0, 0}, "invalid header length 28"},
    {"header_length_132", {132, 4}, "invalid header length 132"},
    {"header_length_0", {0, 0}, "invalid header length 0"},
    {"negative_body_length", {44, 0xFFFFFFFF}, "invalid body length -1"},
    {"body_over_64_mib", {44, (64u << 20) + 1}, "invalid body length 67108865"},
};

class FramerRefuses : public ::testing::TestWithParam<BadHeader> {};

TEST_P(FramerRefuses, AndStaysStopped) {
  Framer framer;
  Packet p;
  framer.feed(wordBytes(GetParam().words));
  EXPECT_FALSE(framer.next(p));
  EXPECT_EQ(framer.error(), GetParam().error);
  // A good packet after the error is not read: with a bad length there is no telling where the
  // next packet starts.
  framer.feed(wordBytes({44, 4, 1, 2, 3, 0, 14, 1, 0, 1, 1, 0}));
  EXPECT_FALSE(framer.next(p));
}

INSTANTIATE_TEST_SUITE_P(Headers, FramerRefuses, ::testing::ValuesIn(kBadHeaders),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Framer, AcceptsTheLimitsThemselves) {
  for (uint32_t length : {32u, 128u}) {
    Framer framer;
    Packet p;
    // Just the two lengths are fed, so next waits for the rest; failed tells this wait from a
    // refusal.
    framer.feed(wordBytes({length, 64u << 20}));
    EXPECT_FALSE(framer.next(p));
    EXPECT_FALSE(framer.failed()) << length;
  }
}

}  // namespace
}  // namespace wirepeer
