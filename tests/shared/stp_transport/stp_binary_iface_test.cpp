// The binary probe interface through both of its generated ends. Each end
// is joined to the independent peer playing the other one: every row that
// an end sends is written by its stub and read by the peer's binary reader,
// every row that it receives is written by the peer's binary writer and
// read by its handler, and the requests are answered both ways. The peer's
// field table is either the same as ours or shifted (names of its own
// before and between ours, two of ours missing), so that every read goes
// through the tag map while array contents stay on the fixed numbers 22
// and 23. Besides: bytes written out by hand, low-word-first packets,
// counts that the bytes do not hold, refusals before negotiation and an
// unknown id.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "binaryprobe_peer_impl.h"
#include "binaryprobe_probe_impl.h"
#include "gen_progenv.h"
#include "gen_string.h"
#include "indgen.h"
#include "stp_endpoint_support.h"
#include "stp_test_support.h"
#include "watchdog.h"
#include "wirepeer_binary.h"

namespace {

using stp_endpoint_test::EndpointRef;
using stp_endpoint_test::kLimit;
using stp_endpoint_test::RecordingLog;
using wirepeer::BinaryReader;
using wirepeer::BinaryWriter;
using wirepeer::Packet;

// An array's element count goes under kCount, and kElements is then repeated for its elements.
// Both are used as they stand, without ours() or theirs(), whichever tag table is in force.
constexpr int32_t kCount = 22;
constexpr int32_t kElements = 23;

// Null and empty strings have to stay distinguishable in what the slots record, so null becomes a
// visible marker instead of "".
std::string text(const char* t) { return t ? t : "<null>"; }

// A string holding every byte value but 0.
std::string oddBytes() {
  // Zero is left out because the string is passed on through c_str(), where it would end the text
  // early. The values from 128 up show whether a byte is changed on the way.
  std::string s;
  for (int c = 1; c < 256; ++c) s += static_cast<char>(c);
  return s;
}

// The copy is made with gen_strdup, and the tests release such strings with gen_hook_free. Text
// behind an embedded zero byte would be lost, since the source is passed as a C string.
char* heapText(const std::string& s) { return gen_strdup(s.c_str()); }

// The elements go into an allocation of their own because the vector is gone once the handler
// returns, while the reply is written after that.
template <class T>
T* hookArray(const std::vector<T>& values) {
  T* data = static_cast<T*>(gen_hook_zalloc(values.size(), sizeof(T)));
  std::copy(values.begin(), values.end(), data);
  return data;
}

// Widening to 64 bits lets lists of any element size be compared with one vector type. The
// elements are unsigned, so 0xff becomes 255 and is not sign-extended. A negative count is taken
// as 0, which keeps the end pointer from lying before the start.
template <class T>
std::vector<uint64_t> wide(const T* data, int32_t count) {
  return std::vector<uint64_t>(data, data + std::max(count, 0));
}

// ---- The two ends, recording what their slots get ----------------------------------------------

struct EventSeen {
  // The strings are held as copies, so a test can look at them after the handler has returned,
  // whatever becomes of the pointers it was given.
  bool small;
  int32_t word;
  uint64_t wide;
  std::string text;
  std::string path;
  uint64_t where;
};

struct ItemSeen {
  bool on;
  std::string label;
  int32_t id;
  // The comparison lets a whole vector of items be checked with one EXPECT_EQ.
  bool operator==(const ItemSeen&) const = default;
};

class Probe : public BinaryProbe_probe_Impl {
 public:
  // The three outputs are derived from the inputs, so a reply also proves that the arguments
  // arrived. With n = 9 the first word is 9 and total is 0x0102030405060708 + 9 =
  // 0x0102030405060711.
  void msg_Ask(const char* question, int32_t n, char*& answer, ProbeWords& words, uint64_t& total) override {
    asked.push_back(text(question) + "/" + std::to_string(n));
    answer = heapText("answer to " + text(question));
    words.count = 3;
    words.data = hookArray<uint32_t>({static_cast<uint32_t>(n), 0xdeadbeef, 0xffffffff});
    // The cast keeps a negative n from being sign-extended into the high word of total.
    total = 0x0102030405060708ull + static_cast<uint32_t>(n);
  }
  void msg_Event(bool small, int32_t word, uint64_t wide, const char* m_text, const char* path, GAdr where) override {
    // Events are appended, unlike the lists below, so a test can also tell how many arrived.
    events.push_back({small, word, wide, text(m_text), text(path), gadr_to_u64(&where)});
  }
  void msg_Numbers(ProbeHalves halves, ProbeLongs longs) override {
    // The count is the one the handler was given, so these vectors show how many elements the
    // reader let through, not how many were announced.
    halvesSeen = wide(halves.data, halves.count);
    longsSeen = wide(longs.data, longs.count);
  }
  void msg_Lists(ProbeNames names, const ProbeItems& items) override {
    // Each call replaces the earlier result. A message that brings no names therefore leaves an
    // empty list, not the names of the message before it.
    namesSeen.clear();
    for (int32_t i = 0; i < names.count; ++i) namesSeen.push_back(text(names.data[i]));
    itemsSeen.clear();
    for (int32_t i = 0; i < items.count; ++i) {
      itemsSeen.push_back({items.data[i]._on, text(items.data[i]._label), items.data[i]._id});
    }
  }

  std::vector<std::string> asked;
  std::vector<EventSeen> events;
  std::vector<uint64_t> halvesSeen, longsSeen;
  std::vector<std::string> namesSeen;
  std::vector<ItemSeen> itemsSeen;
};

class Mirror : public BinaryProbe_peer_Impl {
 public:
  void msg_Arrays(ProbeBytes bytes, ProbeHalves halves, ProbeWords words, ProbeLongs longs) override {
    // The order bytes, halves, words, longs is fixed here, and the test compares by that index.
    // Before the first call the outer vector is empty; afterwards it has four entries, even where
    // a list had no elements.
    arrays = {wide(bytes.data, bytes.count), wide(halves.data, halves.count), wide(words.data, words.count),
              wide(longs.data, longs.count)};
  }
  void msg_Empty() override { ++empties; }
  void msg_Note(const char* message) override { notes.push_back(text(message)); }
  void msg_Query(const char* key, char*& value, bool& found) override {
    notes.push_back("query " + text(key));
    found = std::string(text(key)) == "known";
    value = found ? heapText(oddBytes()) : nullptr;
  }

  std::vector<std::vector<uint64_t>> arrays;
  int empties = 0;
  std::vector<std::string> notes;
};

// ---- The peer's tables ------------------------------------------------------------------------------

std::vector<std::string> ourNames() {
  // The two table pointers select the range constructor, since neither converts to a string. The
  // position of a name in this list is its tag number when both sides use the same table.
  return {binaryProbeFieldNames, binaryProbeFieldNames + binaryProbeFieldNameCount};
}

// Names of the peer's own before and between ours; "wide" and "_label" are
// not among them.
std::vector<std::string> shiftedNames() {
  // The additions sort around ours: "_aa" and "_ab" come before "_id", "_zz" behind "_on", and
  // "coun" directly before "count". The same name thus gets a different number on the two sides,
  // and using a number without mapping it reads the wrong field.
  std::vector<std::string> names = {"_aa", "_ab", "_zz", "aaa", "coun", "extra", "zzz"};
  for (const std::string& n : ourNames()) {
    // Tests that write as the peer must expect a negative number from theirs() for these two and
    // leave the field out.
    if (n != "wide" && n != "_label") names.push_back(n);
  }
  // Sorting spreads the additional names among ours; without it they would stay one block at the
  // front and shift all of ours by the same distance.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<wirepeer::MessageRow> rows(const STPMessageDef* defs, int32_t count) {
  std::vector<wirepeer::MessageRow> out;
  // Numbering starts at 40 so that a row's number differs from its index: row 0 gets 40 and row 2
  // gets 42. Code that confuses the two cannot pass by luck.
  for (int32_t i = 0; i < count; ++i) out.emplace_back(defs[i].name, defs[i].flags, defs[i].format, i + 40);
  return out;
}

// The peer as the other side of the probe (mirror false) or of the mirror.
wirepeer::Interface peerSide(bool asMirror, std::vector<std::string> tags) {
  wirepeer::Interface i;
  i.sideName = asMirror ? "peer" : "probe";
  i.tags = std::move(tags);
  const auto received = rows(binaryProbeReceiveDefs, binaryProbeReceiveCount);
  const auto sent = rows(binaryProbeSendDefs, binaryProbeSendCount);
  // Both tables are written from the probe's view. As the mirror, the peer receives what the probe
  // sends, so they are swapped; as the probe, it takes them unchanged.
  i.receives = asMirror ? sent : received;
  i.sends = asMirror ? received : sent;
  return i;
}

// Joins one endpoint E to a wire peer over a shared transport. A test constructs it, calls
// negotiate(), and then either sends through ep and reads with next(), or writes packets through
// peer() and looks at what ep recorded.
template <class E>
struct Joined {
  // The two numbers are given as the peer sees them, which is why the derived structs pass them in
  // the reverse of the endpoint's own order.
  Joined(bool peerIsMirror, std::vector<std::string> tags, int32_t localRN, int32_t remoteRN)
      : link(*t, peerSide(peerIsMirror, std::move(tags)), localRN, remoteRN) {
    ep->setLog(&log);
    ep->setTransport(t.get(), 0, 0, 0);
  }
  void negotiate() {
    STPStatus status;
    ep->negotiate(nullptr, &status);
    ASSERT_EQ(status.code, 0) << status.text;
    ASSERT_TRUE(peer().awaitNegotiate(kLimit));
    // Whatever negotiation logged is dropped, so that tests can compare the complete log with the
    // lines of their own messages.
    log.lines.clear();
  }
  wirepeer::Peer& peer() { return link.peer; }
  // The next binary message the peer was sent.
  Packet next() {
    // Messages of other types are passed over. Successive calls return successive binary messages,
    // which the test of queued sends relies on.
    std::optional<Packet> p = peer().waitFor([](const Packet& m) { return m.header.type == STP_MSG_BINARY; }, kLimit);
    EXPECT_TRUE(p) << "no binary message reached the peer";
    // After a timeout an empty packet is returned, so the test fails with the message above
    // instead of reading an empty optional.
    return p.value_or(Packet{});
  }
  // A body is numbered in its writer's table. What our stubs wrote is looked up with ours(), and
  // what the peer writes for our handlers is tagged with theirs(). Mixing them up goes unnoticed
  // with equal tables and fails with shifted ones.
  int32_t ours(const char* name) { return peer().peerTag(name); }
  int32_t theirs(const char* name) { return peer().localTag(name); }

  // Members are built in this order and destroyed in reverse. The watchdog comes first so that it
  // also covers setting up and tearing down the others, and t must precede link, whose initializer
  // uses it.
  Watchdog watchdog{std::chrono::seconds(60), "a binary endpoint's exchange with the wire peer"};
  stp_test::TransportRef t;
  stp_test::LinkedPeer link;
  // Declared before ep, so the log still exists while the endpoint that was given its address is
  // being destroyed.
  RecordingLog log;
  EndpointRef<E> ep;
};

// The probe (RN 1, 2) with the peer as the mirror, and the mirror (RN 2, 1)
// with the peer as the probe.
struct ProbeJoined : Joined<Probe> {
  explicit ProbeJoined(std::vector<std::string> tags) : Joined(true, std::move(tags), 2, 1) {}
};
struct MirrorJoined : Joined<Mirror> {
  explicit MirrorJoined(std::vector<std::string> tags) : Joined(false, std::move(tags), 1, 2) {}
};

// ---- Every row, both ways ------------------------------------------------------------------------

class Rows : public stp_test::CallStateTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter selects the peer's table: false for the same names as ours, true for the shifted
  // ones.
  bool shifted() const { return GetParam(); }
  std::vector<std::string> tags() const { return shifted() ? shiftedNames() : ourNames(); }
};

TEST_P(Rows, TheProbesStubsWriteWhatThePeerReads) {
  ProbeJoined j(tags());
  j.negotiate();
  STPStatus status;

  // The true argument sends the message at once; with false it would wait for a later send.
  j.ep->send_Note(oddBytes().c_str(), true, nullptr, &status);
  ASSERT_EQ(status.code, 0) << status.text;
  Packet note = j.next();
  // The header must carry the number the peer gave to the row, not our index. Index 2 is Note in
  // the probe's send table.
  EXPECT_EQ(note.header.id, j.peer().iface().receives[2].id.value());
  EXPECT_EQ(note.header.flags, STP_FLAG_ONE_WAY);
  EXPECT_EQ(BinaryReader(note.body, false).string(j.ours("message")), oddBytes());

  j.ep->send_Empty(true, nullptr, &status);
  Packet empty = j.next();
  EXPECT_TRUE(BinaryReader(empty.body, false).fields().empty());
  // A row without arguments still has the zero word that ends every body.
  EXPECT_EQ(empty.body, wirepeer::wordBytes({0}));

  // Each list has a value with the top bit of its width set, which would show sign extension, and
  // longs[0] has eight different bytes, which would show swapped words.
  uint8_t bytes[] = {1, 2, 0xff};
  uint16_t halves[] = {0x1234, 0xffff};
  uint32_t words[] = {0xdeadbeef, 7};
  uint64_t longs[] = {0x0102030405060708ull, ~0ull};
  j.ep->send_Arrays(ProbeBytes{3, bytes}, ProbeHalves{2, halves}, ProbeWords{2, words}, ProbeLongs{2, longs}, true,
                    nullptr, &status);
  const Packet arraysSent = j.next();
  BinaryReader arrays(arraysSent.body, false);
  ASSERT_TRUE(arrays.ok()) << arrays.error();
  const std::vector<std::pair<const char*, std::vector<uint64_t>>> expected = {
      {"bytes", {1, 2, 0xff}}, {"halves", {0x1234, 0xffff}}, {"words", {0xdeadbeef, 7}}, {"longs", {longs[0], ~0ull}}};
  // Element sizes in bytes, in the same order as the entries of expected.
  const unsigned sizes[] = {1, 2, 4, 8};
  for (size_t i = 0; i < expected.size(); ++i) {
    BinaryReader list = arrays.record(j.ours(expected[i].first));
    ASSERT_TRUE(list.present()) << expected[i].first;
    // The record's own count field is checked apart from the array, which carries a count of its
    // own inside the data field.
    EXPECT_EQ(list.u32(j.ours("count")), expected[i].second.size());
    const std::optional<wirepeer::NumberArray> data = list.countedArray(j.ours("data"), sizes[i]);
    ASSERT_TRUE(data) << expected[i].first;
    EXPECT_EQ(data->values, expected[i].second) << expected[i].first;
  }
  EXPECT_TRUE(j.peer().faults().empty());
}

TEST_P(Rows, TheMirrorsStubsWriteWhatThePeerReads) {
  MirrorJoined j(tags());
  j.negotiate();
  STPStatus status;

  GAdr where;
  // The two halves differ and the top bit is set, so both a swap of the words and a sign extension
  // would be visible.
  gadr_from_u64(&where, 0x8000000012345678ull);
  // The arguments take edge values: -2 must appear as 0xfffffffe, and the empty text must arrive
  // as an empty string and not as a null one.
  j.ep->send_Event(true, -2, 0x1122334455667788ull, "", "rel/dir", where, true, nullptr, &status);
  ASSERT_EQ(status.code, 0) << status.text;
  const Packet sent = j.next();
  BinaryReader event(sent.body, false);
  ASSERT_TRUE(event.ok()) << event.error();
  EXPECT_EQ(event.number(j.ours("small")), 1u);
  EXPECT_EQ(event.u32(j.ours("word")), 0xfffffffeu);
  EXPECT_EQ(event.number(j.ours("wide")), 0x1122334455667788ull);
  EXPECT_EQ(event.string(j.ours("text")), "");
  // The expected path comes from the same library call, so the check does not depend on the
  // directory the test runs in.
  char* absolute = gen_fullpath("rel/dir");
  EXPECT_EQ(event.string(j.ours("path")), std::string(absolute)) << "a path is sent made absolute";
  gen_hook_free(absolute);
  // The raw bytes are compared because the address departs from the packet's order. This packet is
  // high word first, so an ordinary 64-bit number would begin with 0x80000000, whereas the address
  // begins with 0x12345678.
  const wirepeer::BinaryField* address = event.take(j.ours("where"));
  ASSERT_TRUE(address);
  EXPECT_EQ(address->kind(), wirepeer::kKindU64);
  EXPECT_EQ(std::vector<uint8_t>(sent.body.begin() + static_cast<long>(address->offset),
                                 sent.body.begin() + static_cast<long>(address->offset) + 8),
            wirepeer::wordBytes({0x12345678, 0x80000000}))
      << "an address is its low word, then its high word";

  char a[] = "a";
  // A null and an empty element side by side show that the two are kept apart on the wire.
  char* names[] = {a, nullptr, const_cast<char*>("")};
  ProbeItems items;
  items.count = 2;
  items.data = new ProbeItem[2];
  // Only the first item is filled in. The second keeps what its constructor set, and its id is
  // checked further down.
  items.data[0]._on = true;
  items.data[0]._label = heapText("x");
  items.data[0]._id = 5;
  j.ep->send_Lists(ProbeNames{3, names}, items, true, nullptr, &status);
  const Packet listsSent = j.next();
  BinaryReader lists(listsSent.body, false);
  BinaryReader n = lists.record(j.ours("names"));
  // The count appears twice: first as the record's own field under the tag of its name, then under
  // kCount as the number of elements that follow.
  EXPECT_EQ(n.u32(j.ours("count")), 3u);
  EXPECT_EQ(n.u32(kCount), 3u);
  // Reading the same tag again moves on to the next element, so the order of these three calls is
  // the order of the array.
  EXPECT_EQ(n.string(kElements), "a");
  EXPECT_EQ(n.string(kElements), std::nullopt);
  EXPECT_EQ(n.string(kElements), "");
  BinaryReader i = lists.record(j.ours("items"));
  EXPECT_EQ(i.u32(j.ours("count")), 2u);
  EXPECT_EQ(i.u32(kCount), 2u);
  // Fields inside an element go by name again; only the element itself has the fixed number.
  BinaryReader first = i.record(kElements);
  EXPECT_EQ(first.number(j.ours("_on")), 1u);
  EXPECT_EQ(first.string(j.ours("_label")), "x");
  EXPECT_EQ(first.u32(j.ours("_id")), 5u);
  BinaryReader second = i.record(kElements);
  EXPECT_EQ(second.u32(j.ours("_id")), 0xffffffffu) << "a record element starts with its own first values";
  EXPECT_TRUE(j.peer().faults().empty());
}

TEST_P(Rows, TheProbesHandlersGetWhatThePeerWrote) {
  ProbeJoined j(tags());
  j.negotiate();
  wirepeer::Peer& peer = j.peer();

  BinaryWriter e;
  e.putU8(j.theirs("small"), 1).putU32(j.theirs("word"), 0xfffffffe);
  // With the shifted table the peer has no tag for this name, so the field is left out of the
  // body.
  if (j.theirs("wide") >= 0) e.putU64(j.theirs("wide"), 0x1122334455667788ull);
  // A received path has to reach the handler unchanged. Making it absolute is the sender's part,
  // and this relative path would reveal a second conversion.
  e.putString(j.theirs("text"), oddBytes()).putString(j.theirs("path"), "rel/not/converted");
  // The address: its low word first.
  e.putU64(j.theirs("where"), 0x12345678ull << 32 | 0x80000000ull);
  Packet event = peer.binary("Event", e, STP_FLAG_ONE_WAY);
  peer.send(event);
  // The handler has run by the time send() returns, so its records are checked without waiting.
  ASSERT_EQ(j.ep->events.size(), 1u);
  const EventSeen& seen = j.ep->events[0];
  EXPECT_TRUE(seen.small);
  EXPECT_EQ(seen.word, -2);
  EXPECT_EQ(seen.wide, shifted() ? 0u : 0x1122334455667788ull) << "a field the peer lacks reads as 0";
  EXPECT_EQ(seen.text, oddBytes());
  EXPECT_EQ(seen.path, "rel/not/converted");
  EXPECT_EQ(seen.where, 0x8000000012345678ull);

  BinaryWriter l;
  // The value from beginStruct has to go back to the matching endStruct. The items below nest, so
  // the outer and the inner record need separate variables.
  const size_t names = l.beginStruct(j.theirs("names"));
  l.putU32(j.theirs("count"), 3).putU32(kCount, 3).putString(kElements, "a").putString(kElements, std::nullopt);
  l.putString(kElements, "").endStruct(names);
  const size_t items = l.beginStruct(j.theirs("items"));
  l.putU32(j.theirs("count"), 2).putU32(kCount, 2);
  for (uint32_t id : {5u, 6u}) {
    const size_t item = l.beginStruct(kElements);
    // The flag is 1 for id 5 and 0 for id 6, so a value carried over from the first element would
    // show in the second.
    l.putU8(j.theirs("_on"), id == 5);
    if (j.theirs("_label") >= 0) l.putString(j.theirs("_label"), "label" + std::to_string(id));
    l.putU32(j.theirs("_id"), id).endStruct(item);
  }
  l.endStruct(items);
  Packet lists = peer.binary("Lists", l, STP_FLAG_ONE_WAY);
  peer.send(lists);
  EXPECT_EQ(j.ep->namesSeen, (std::vector<std::string>{"a", "<null>", ""}));
  // A label that the peer cannot name reads as null, which the recording turns into the marker
  // text.
  const std::string label5 = shifted() ? "<null>" : "label5";
  const std::string label6 = shifted() ? "<null>" : "label6";
  EXPECT_EQ(j.ep->itemsSeen, (std::vector<ItemSeen>{{true, label5, 5}, {false, label6, 6}}));
  ASSERT_EQ(j.log.lines.size(), 2u);
  if (!shifted()) {
    // The log prints the null name as "", just like the empty one, so only the recorded list above
    // can tell them apart.
    EXPECT_EQ(j.log.lines[1],
              "RECV: Lists: names:{count:0x3 data:\"a\", \"\", \"\", }, items:{count:0x2 data:{_on:0x1 "
              "_label:\"label5\" _id:0x5}, {_on:0x0 _label:\"label6\" _id:0x6}, }\n");
  }
}

TEST_P(Rows, TheMirrorsHandlersGetWhatThePeerWrote) {
  MirrorJoined j(tags());
  j.negotiate();
  wirepeer::Peer& peer = j.peer();

  Packet note = peer.binary("Note", BinaryWriter().putString(j.theirs("message"), oddBytes()), STP_FLAG_ONE_WAY);
  peer.send(note);
  Packet empty = peer.binary("Empty", BinaryWriter(), STP_FLAG_ONE_WAY);
  peer.send(empty);
  EXPECT_EQ(j.ep->notes, std::vector<std::string>{oddBytes()});
  EXPECT_EQ(j.ep->empties, 1);

  BinaryWriter a;
  // The empty list goes through the same path as the others, with a count of 0 and an array
  // without elements.
  const std::vector<std::pair<const char*, std::vector<uint64_t>>> lists = {
      {"bytes", {1, 0x80, 0xff}}, {"halves", {0x8001}}, {"words", {}}, {"longs", {0x8000000000000001ull, 3}}};
  const unsigned sizes[] = {1, 2, 4, 8};
  for (size_t i = 0; i < lists.size(); ++i) {
    // The list's name, its count and its data are mapped through the peer's table, as these are
    // ordinary fields; the array's contents are packed inside data and need no tags.
    const size_t mark = a.beginStruct(j.theirs(lists[i].first));
    a.putU32(j.theirs("count"), static_cast<uint32_t>(lists[i].second.size()));
    a.putCountedArray(j.theirs("data"), lists[i].second, sizes[i]).endStruct(mark);
  }
  Packet arrays = peer.binary("Arrays", a, STP_FLAG_ONE_WAY);
  peer.send(arrays);
  ASSERT_EQ(j.ep->arrays.size(), 4u);
  for (size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(j.ep->arrays[i], lists[i].second) << lists[i].first;
}

TEST_P(Rows, RequestsAreAnsweredBothWays) {
  ProbeJoined probe(tags());
  probe.negotiate();
  Packet ask = probe.peer().binary(
      "Ask", BinaryWriter().putString(probe.theirs("question"), "why").putU32(probe.theirs("n"), 9), STP_FLAG_REQUEST);
  const std::optional<Packet> answer = probe.peer().request(ask, kLimit);
  ASSERT_TRUE(answer);
  EXPECT_EQ(probe.ep->asked, std::vector<std::string>{"why/9"});
  // The reader takes the word order from the answer's own header instead of assuming one.
  BinaryReader r(answer->body, answer->lowWordFirst());
  EXPECT_EQ(r.string(probe.ours("answer")), "answer to why");
  BinaryReader words = r.record(probe.ours("words"));
  EXPECT_EQ(words.u32(probe.ours("count")), 3u);
  EXPECT_EQ(words.countedArray(probe.ours("data"), 4)->values, (std::vector<uint64_t>{9, 0xdeadbeef, 0xffffffff}));
  EXPECT_EQ(r.number(probe.ours("total")), 0x0102030405060711ull);

  ProbeJoined querier(tags());
  querier.negotiate();
  uint32_t requestFlags = 0;
  querier.peer().handle("Query", [&](const Packet& m, Packet* reply) {
    // The flags are kept for a check after the call, since the handler runs while send_Query is
    // waiting for its answer.
    requestFlags = m.header.flags;
    ASSERT_TRUE(reply);
    const bool known = BinaryReader(m.body, false).string(querier.ours("key")) == "known";
    BinaryWriter w;
    // For an unknown key the value field is omitted altogether, so the null that the caller gets
    // comes from a missing field.
    if (known) w.putString(querier.theirs("value"), oddBytes());
    reply->body = w.putU8(querier.theirs("found"), known).bytes();
  });
  // The pointer is left dangling on purpose: send_Query may only overwrite it, and a stub that
  // read or released the old value would touch freed memory.
  char* value = heapText("stale");
  gen_hook_free(value);
  bool found = true;
  STPStatus status;
  querier.ep->send_Query("known", &value, &found, nullptr, &status);
  ASSERT_EQ(status.code, 0) << status.text;
  EXPECT_EQ(requestFlags, 0x21u) << "the row's header flags";
  EXPECT_EQ(text(value), oddBytes());
  EXPECT_TRUE(found);
  gen_hook_free(value);
  // Both outputs enter with leftovers of the first call, a released pointer and true, so null and
  // false show that they were really written.
  querier.ep->send_Query("unknown", &value, &found, nullptr, &status);
  EXPECT_EQ(value, nullptr);
  EXPECT_FALSE(found);
  // After the calls have returned, the endpoint must not count itself as still being inside one.
  EXPECT_EQ(querier.ep->getBusyDepth(), 0u);
}

INSTANTIATE_TEST_SUITE_P(PeerTables, Rows, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return info.param ? std::string("Shifted") : std::string("Same");
});

// ---- Single properties -----------------------------------------------------------------------------

class BinaryProbe : public stp_test::CallStateTest {};

// Looks at what has arrived up to now and does not wait, so it suits checks that nothing was sent;
// next() would have to run into its time limit.
bool anyBinary(const wirepeer::Peer& peer) {
  const std::vector<Packet> received = peer.received();
  return std::any_of(received.begin(), received.end(), [](const Packet& p) { return p.header.type == STP_MSG_BINARY; });
}

TEST_F(BinaryProbe, ANoteIsWrittenAsTheFormatSays) {
  ProbeJoined j(ourNames());
  j.negotiate();
  j.ep->send_Note("ab", true, nullptr, nullptr);
  const std::vector<std::string> names = ourNames();
  const auto message = static_cast<uint32_t>(std::find(names.begin(), names.end(), "message") - names.begin());
  // Four words: the tag shifted left by 8 with the string kind 0x10, the length 3 that includes
  // the terminating zero, the bytes 'a' and 'b' padded to a word, and the final zero word.
  EXPECT_EQ(j.next().body, wirepeer::wordBytes({message << 8 | 0x10, 3, 0x00006261, 0}));
  EXPECT_EQ(j.log.lines, std::vector<std::string>{"SEND: Note: message:\"ab\"\n"});
}

TEST_F(BinaryProbe, LowWordFirstPacketsAreReadInTheirWordOrderWithTheirElementSizes) {
  ProbeJoined j(ourNames());
  j.negotiate();
  // The true argument makes the writer put the low word first, so 0x1122334455667788 is written as
  // 0x55667788 and then 0x11223344.
  BinaryWriter w(true);
  size_t mark = w.beginStruct(j.theirs("halves"));
  w.putU32(j.theirs("count"), 2).putCountedArray(j.theirs("data"), {0x0102, 0xfffe}, 2).endStruct(mark);
  mark = w.beginStruct(j.theirs("longs"));
  w.putU32(j.theirs("count"), 1).putCountedArray(j.theirs("data"), {0x1122334455667788ull}, 8).endStruct(mark);
  Packet numbers = j.peer().binary("Numbers", w, STP_FLAG_ONE_WAY);
  // Without the flag in the header the handler would read the body in the other order, and the
  // checks below would say nothing about this case.
  ASSERT_TRUE(numbers.lowWordFirst());
  j.peer().send(numbers);
  EXPECT_EQ(j.ep->halvesSeen, (std::vector<uint64_t>{0x0102, 0xfffe}));
  EXPECT_EQ(j.ep->longsSeen, (std::vector<uint64_t>{0x1122334455667788ull}));
}

TEST_F(BinaryProbe, CountsAreClampedToTheElementsTheBytesHold) {
  ProbeJoined j(ourNames());
  j.negotiate();
  // countField is the record's own count, elementCount the number written under kCount, and
  // present the elements really there. The handler should see the smallest of the three: 1, 3 and
  // three strings give one name. 0x80000000 is negative as a signed count and gives none.
  struct Case {
    const char* what;
    uint32_t countField;
    uint32_t elementCount;
    std::vector<std::string> present;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"more announced than present", 1000, 1000, {"a", "b"}, {"a", "b"}},
      {"an element count near 2^32", 0x7fffffff, 0xffffffff, {"a"}, {"a"}},
      {"a count field below the elements", 1, 3, {"a", "b", "c"}, {"a"}},
      {"a negative count field", 0x80000000, 2, {"a", "b"}, {}},
  };
  // All cases go through one endpoint, so a message that was dropped would leave the previous
  // names in place and fail its comparison.
  for (const Case& c : cases) {
    BinaryWriter w;
    const size_t mark = w.beginStruct(j.theirs("names"));
    w.putU32(j.theirs("count"), c.countField).putU32(kCount, c.elementCount);
    for (const std::string& s : c.present) w.putString(kElements, s);
    w.endStruct(mark);
    Packet lists = j.peer().binary("Lists", w, STP_FLAG_ONE_WAY);
    j.peer().send(lists);
    EXPECT_EQ(j.ep->namesSeen, c.expected) << c.what;
  }
  BinaryWriter w;
  size_t mark = w.beginStruct(j.theirs("halves"));
  // The count field claims five elements while the array holds two, so going by the field alone
  // would read beyond the data.
  w.putU32(j.theirs("count"), 5).putCountedArray(j.theirs("data"), {1, 2}, 2).endStruct(mark);
  Packet numbers = j.peer().binary("Numbers", w, STP_FLAG_ONE_WAY);
  j.peer().send(numbers);
  EXPECT_EQ(j.ep->halvesSeen, (std::vector<uint64_t>{1, 2})) << "a counted array holding fewer than its count field";
}

TEST_F(BinaryProbe, SendsBeforeNegotiationAreRefusedAndClearTheOutputs) {
  ProbeJoined j(ourNames());
  // negotiate() is deliberately not called, so the log below holds nothing but the two refusals.
  STPStatus status;
  j.ep->send_Note("early", true, nullptr, &status);
  EXPECT_EQ(status.code, 3);
  EXPECT_STREQ(status.text, "Attempted send before negotiation is complete.");
  char* value = heapText("kept?");
  // The refused call sets value to null without releasing the old string. The test therefore keeps
  // a second pointer and frees the string itself; if the stub freed it too, it would be released
  // twice.
  char* const given = value;
  bool found = true;
  j.ep->send_Query("k", &value, &found, nullptr, &status);
  gen_hook_free(given);
  EXPECT_EQ(status.code, 3);
  EXPECT_EQ(value, nullptr);
  EXPECT_FALSE(found);
  EXPECT_EQ(j.log.lines,
            (std::vector<std::string>{"SEND FAILED: Note (Attempted send before negotiation is complete.)\n",
                                      "SEND FAILED: Query (Attempted send before negotiation is complete.)\n"}));
  EXPECT_FALSE(anyBinary(j.peer()));
}

TEST_F(BinaryProbe, AnUnknownIdIsLoggedAndDropped) {
  ProbeJoined j(ourNames());
  j.negotiate();
  // The packet is built from a bare number because peer.binary() goes by the name of a row, and
  // this id belongs to none.
  Packet stray = j.peer().newMessage(STP_MSG_BINARY, 99, STP_FLAG_ONE_WAY);
  stray.body = BinaryWriter().putU32(0, 1).bytes();
  j.peer().send(stray);
  EXPECT_EQ(j.log.lines, std::vector<std::string>{"RECV: BinaryProbe_probe_Impl: Received unknown message ID: 99\n"});
  EXPECT_TRUE(j.ep->events.empty());
}

TEST_F(BinaryProbe, AOneWaySendNotSentNowLeavesWithTheNextOne) {
  ProbeJoined j(ourNames());
  j.negotiate();
  j.ep->send_Note("queued", false, nullptr, nullptr);
  // The queued message must not have left yet; otherwise the order checked below would prove
  // nothing about queueing.
  EXPECT_FALSE(anyBinary(j.peer()));
  j.ep->send_Note("sent", true, nullptr, nullptr);
  // The second send takes the waiting message along, and the older one has to come out first.
  EXPECT_EQ(BinaryReader(j.next().body, false).string(j.ours("message")), "queued");
  EXPECT_EQ(BinaryReader(j.next().body, false).string(j.ours("message")), "sent");
}

}  // namespace
