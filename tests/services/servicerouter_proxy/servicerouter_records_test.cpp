// The records of the ServiceRouter interface against bytes written out by
// hand from the format: string lists (empty, holding a null), the RN list,
// a plugin-info element and the list of them; their reading under the
// fixed numbers of list contents, counts the bytes do not hold, and their
// print forms.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "indgen.h"
#include "servicerouter_interface.h"
#include "stp_bmsg.h"
#include "stp_log.h"
#include "wirepeer_packet.h"

namespace {

using wirepeer::Bytes;
using wirepeer::wordBytes;

// The body bytes that encode() writes into a message.
template <class Record>
Bytes encoded(const Record& record) {
  // The message serves only as a buffer to encode into. Its header is skipped when the bytes are
  // copied out, so the addressing values given here do not show up in the comparison.
  STPMessage m(2, 1, STP_MSG_BINARY, 0, 0, STP_FLAG_ONE_WAY, 0, 0);
  record.encode(m);
  // The copy ends at the data size without any padding, which is why some expected bodies below
  // end in a single byte.
  return Bytes(m.buffer.data() + STP_HEADER_LENGTH, m.buffer.data() + m.buffer.dataSize());
}

// Maps each field number to itself, as if both ends had the same field table, so decode() looks
// for the numbers written in the expected bytes.
std::vector<int32_t> identity() {
  std::vector<int32_t> tags(serviceRouterFieldNameCount);
  std::iota(tags.begin(), tags.end(), 0);
  return tags;
}

// A received message whose body is the bytes, padded to 4, and the final
// zero word.
std::unique_ptr<STPIncomingMessage> incoming(Bytes body) {
  // Rounds up to a multiple of 4 and adds one zero word: a body of 41 bytes becomes 44 + 4 = 48.
  body.resize((body.size() + 3) / 4 * 4 + 4, 0);
  // Eleven header words make the 44 bytes that the first word announces. The second word is the
  // body size after padding, so the resize has to come first.
  Bytes packet = wordBytes({44, static_cast<uint32_t>(body.size()), 1, 2, 2, 0, 15, 0, 2, 0, 0});
  packet.insert(packet.end(), body.begin(), body.end());
  return std::make_unique<STPIncomingMessage>(packet.data(), 44, static_cast<int32_t>(body.size()));
}

template <class Record>
std::string printed(const Record& record) {
  STPLog log;
  log.logStart(nullptr);
  record.print(log);
  // The text is copied out before logEnd() closes the entry.
  std::string text = log.text();
  log.logEnd(nullptr);
  return text;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(SRRecords, AnEmptyStringListIsTwoCountsOfZero) {
  const SRStringArray empty{0, nullptr};
  // A tag word is the field number shifted left by 8 plus a kind: 0x1624 is field 22 of kind 0x24,
  // a 32-bit value. The same tag comes twice, first for the count field and then for the number of
  // elements.
  EXPECT_EQ(encoded(empty), wordBytes({0x1624, 0, 0x1624, 0}));
  // Starts at 7 so that a decode that left the count alone would be noticed.
  SRStringArray read{7, nullptr};
  read.decode(*incoming(wordBytes({0x1624, 0, 0x1624, 0})), identity().data());
  EXPECT_EQ(read.count, 0);
  EXPECT_EQ(read.data, nullptr);
  EXPECT_EQ(printed(empty), "{count:0x0 data:}");
}

TEST(SRRecords, AStringListHoldingANull) {
  char a[] = "a";
  char* entries[] = {a, nullptr, const_cast<char*>("")};
  // A null entry is written as length 0 and an empty text as length 1, so the two stay apart on
  // the wire. "a" has length 2 with its terminating zero and is padded to a full word because
  // another field follows.
  const SRStringArray list{3, entries};
  // The empty text is its length word 1 and the terminating zero alone.
  const Bytes bytes =
      joined({wordBytes({0x1624, 3, 0x1624, 3, 0x1710, 2, 0x00000061, 0x1710, 0, 0x1710, 1}), Bytes{0}});
  EXPECT_EQ(encoded(list), bytes);
  SRStringArray read{};
  read.decode(*incoming(bytes), identity().data());
  ASSERT_EQ(read.count, 3);
  EXPECT_STREQ(read.data[0], "a");
  EXPECT_EQ(read.data[1], nullptr);
  EXPECT_STREQ(read.data[2], "");
  // The print form does not keep the difference: the null and the empty entry both appear as "".
  EXPECT_EQ(printed(read), "{count:0x3 data:\"a\", \"\", \"\", }");
  // Only the decoded list is destroyed; the one built by hand points at local arrays and a
  // literal.
  read.destroy();
}

TEST(SRRecords, TheRnListIsACountAndACountedArray) {
  uint32_t rns[] = {5, 0x80000001};
  const SRUint32Array list{2, rns};
  // 0x1750 is field 23 of kind 0x50. Its length 12 covers the array's own count word and two
  // values of 4 bytes, so the count 2 appears once as a field and once inside the array.
  const Bytes bytes = wordBytes({0x1624, 2, 0x1750, 12, 2, 5, 0x80000001});
  EXPECT_EQ(encoded(list), bytes);
  SRUint32Array read{};
  read.decode(*incoming(bytes), identity().data());
  ASSERT_EQ(read.count, 2);
  EXPECT_EQ(read.data[1], 0x80000001u);
  EXPECT_EQ(printed(read), "{count:0x2 data:0x5, 0x80000001, }");
  read.destroy();
}

// One element of plugin_info: _persistent 1, _exec "x", _pid 7, _pluginID 3,
// _onSameHostAsCaller 0; the record ends with that last byte (41 bytes).
Bytes elementBytes() {
  // A one-byte value is filled up to 4 bytes when another field follows, but the last one stays a
  // single byte: 4 + 4 + 32 + 1 = 41.
  return joined(
      {wordBytes({0x821}), Bytes{1, 0, 0, 0}, wordBytes({0x10, 2, 0x78, 0x924, 7, 0xa24, 3, 0x721}), Bytes{0}});
}

TEST(SRRecords, APluginInfoElementAndItsList) {
  ConnectedPluginInfoList list;
  list.count = 1;
  list.data = new ConnectedPluginInfo[1];
  list.data[0]._persistent = true;
  // Two zeroed bytes hold the 'x' and its terminator.
  list.data[0]._exec = static_cast<char*>(gen_hook_zalloc(2, 1));
  list.data[0]._exec[0] = 'x';
  list.data[0]._pid = 7;
  list.data[0]._pluginID = 3;
  const Bytes element = elementBytes();
  // Each element is a nested record, field 23 of kind 0x40, preceded by its length in bytes, here
  // 41.
  const Bytes bytes =
      joined({wordBytes({0x1624, 1, 0x1624, 1, 0x1740, static_cast<uint32_t>(element.size())}), element});
  EXPECT_EQ(encoded(list), bytes);

  ConnectedPluginInfoList read;
  read.decode(*incoming(bytes), identity().data());
  ASSERT_EQ(read.count, 1);
  EXPECT_TRUE(read.data[0]._persistent);
  EXPECT_STREQ(read.data[0]._exec, "x");
  EXPECT_EQ(read.data[0]._pid, 7);
  EXPECT_EQ(read.data[0]._pluginID, 3);
  EXPECT_FALSE(read.data[0]._onSameHostAsCaller);
  EXPECT_EQ(printed(read),
            "{count:0x1 data:{_persistent:0x1 _exec:\"x\" _pid:0x7 _pluginID:0x3 _onSameHostAsCaller:0x0}, }");
}

TEST(SRRecords, AnElementNeverReadKeepsItsFirstValues) {
  const ConnectedPluginInfo fresh;
  EXPECT_EQ(printed(fresh),
            "{_persistent:0x0 _exec:\"\" _pid:0xffffffff _pluginID:0xffffffff _onSameHostAsCaller:0x0}");
  ConnectedPluginInfo read;
  // A map of -1 leaves no number to look for, so the 9 in the bytes is not found. The decode then
  // stores 0, which differs from both the 9 and the initial -1.
  read.decode(*incoming(wordBytes({0x924, 9})), std::vector<int32_t>(serviceRouterFieldNameCount, -1).data());
  EXPECT_EQ(read._pid, 0) << "before negotiation every field reads as missing";
}

TEST(SRRecords, CountsAreClampedToTheElementsPresent) {
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t count;
  };
  const std::vector<Case> cases = {
      {"a count field above the elements", wordBytes({0x1624, 1000, 0x1624, 2, 0x1710, 2, 0x61, 0x1710, 2, 0x62}), 2},
      {"an element count above the bytes", wordBytes({0x1624, 3, 0x1624, 0xffffffff, 0x1710, 2, 0x61}), 1},
      {"a count field below the elements", wordBytes({0x1624, 1, 0x1624, 2, 0x1710, 2, 0x61, 0x1710, 2, 0x62}), 1},
      {"a negative count field", wordBytes({0x1624, 0xfffffffe, 0x1624, 1, 0x1710, 2, 0x61}), 0},
  };
  // The result is the smaller of the count field and the elements really read, and never below 0:
  // 1000 against two strings gives 2, 1 against two gives 1, and 0xfffffffe, which is -2 when
  // signed, gives 0.
  for (const Case& c : cases) {
    SRStringArray read{};
    read.decode(*incoming(c.bytes), identity().data());
    EXPECT_EQ(read.count, c.count) << c.what;
    // Each counted entry must hold a string that was read, not a slot left null.
    for (int32_t i = 0; i < read.count; ++i) EXPECT_NE(read.data[i], nullptr) << c.what;
    read.destroy();
  }
  SRUint32Array rns{};
  // The array claims 9 values, but its 12 bytes hold the count word and two values, so 2 remain.
  rns.decode(*incoming(wordBytes({0x1624, 9, 0x1750, 12, 9, 1, 2})), identity().data());
  EXPECT_EQ(rns.count, 2) << "an RN list whose array holds fewer values than its count";
  rns.destroy();
  ConnectedPluginInfoList infos;
  // Both counts are far too high while the bytes hold one 8-byte element with _pid 4. The huge
  // element count must not decide how much is read.
  infos.decode(*incoming(wordBytes({0x1624, 50, 0x1624, 0x7fffffff, 0x1740, 8, 0x924, 4})), identity().data());
  EXPECT_EQ(infos.count, 1);
  EXPECT_EQ(infos.data[0]._pid, 4);
}

}  // namespace
