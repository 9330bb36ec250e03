// Negotiation against the independent peer with tables of other versions,
// the announcement as written, the interface request and synchronisation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "indgen.h"
#include "message_capture.h"
#include "stp_endpoint_support.h"
#include "stp_specclass.h"
#include "watchdog.h"
#include "wirepeer_binary.h"
#include "wirepeer_negotiation.h"

namespace {

using stp_endpoint_test::EndpointRef;
using stp_endpoint_test::Env;
using stp_endpoint_test::kLimit;
using stp_endpoint_test::PassesRetryHandler;
using stp_endpoint_test::RecordingLog;
using stp_test::LinkedPeer;
using stp_test::TransportRef;

// An endpoint that sends a, b, c, d, f and knows the field names x, y, z.
const STPMessageDef kMergeSends[] = {
    {"a", "a:%u4% ", 0, 0x02}, {"b", "", 1, 0x02}, {"c", "", 2, 0x01}, {"d", "", 3, 0x02}, {"f", "", 4, 0x02}};
// The flags 0x12 come back in the peer's parsed announcement, and the format in the interface
// reply.
const STPMessageDef kMergeReceives[] = {{"r", "r:%u4% ", 0, 0x12}};
// A name's position here is its index in the tag map, so y is entry 1.
const char* const kMergeTags[] = {"x", "y", "z"};

// Its tables are fixed while the peer's vary by test, so each difference in the merged rows comes
// from the peer's side.
class MergeEndpoint : public STPSpecClass {
 public:
  MergeEndpoint() {
    // The counts 3, 1 and 5 must match the three arrays, which are passed as bare pointers without
    // a length.
    describeInterface(STPInterfaceDef{"Merge", "merger", "7", 0x4, 3, kMergeTags, 1, kMergeReceives, 5, kMergeSends});
  }
  int32_t defaultLocalRN() override { return 3; }
  int32_t defaultRemoteRN() override { return 4; }
};

// The peer's receives are matched against this side's sends, so the rows given here decide the ids
// and flags that the endpoint ends up with.
wirepeer::Interface mergePeer(std::vector<wirepeer::MessageRow> receives, std::vector<std::string> tags,
                              uint32_t flags = 0) {
  wirepeer::Interface i;
  i.sideName = "peer";
  i.vstamp = "9";
  i.flags = flags;
  i.tags = std::move(tags);
  i.receives = std::move(receives);
  return i;
}

// Member order matters: link is built from *t, so t stands first, and ep stands last so that it is
// destroyed before the log and the transport it was given.
struct MergeEnv {
  // The peer's numbers 4 and 3 mirror the endpoint's defaults of 3 local and 4 remote; unless they
  // cross like this, neither side's packets are addressed to the other.
  explicit MergeEnv(wirepeer::Interface iface) : link(*t, std::move(iface), 4, 3) {
    ep->setLog(&log);
    // With zeros the endpoint runs under its default numbers, which the receive log shows as
    // localRN 0x3 and remoteRN 0x4.
    ep->setTransport(t.get(), 0, 0, 0);
  }
  STPStatus negotiate() {
    STPStatus status;
    ep->negotiate(nullptr, &status);
    return status;
  }
  TransportRef t;
  LinkedPeer link;
  RecordingLog log;
  EndpointRef<MergeEndpoint> ep;
};

// The format is left out on purpose of the comparison: merging the announcement settles only id
// and flags, and formats have tests of their own.
struct RowView {
  std::string name;
  int32_t id;
  uint32_t flags;
  bool operator==(const RowView&) const = default;
};

// GoogleTest picks this up by argument lookup for failure messages; the row a with id 7 and flags
// 0x41 prints as a/7/0x41.
void PrintTo(const RowView& r, std::ostream* os) { *os << r.name << "/" << r.id << "/0x" << std::hex << r.flags; }

std::vector<RowView> sendRows(const STPSpecClass& ep) {
  std::vector<RowView> rows;
  for (int32_t i = 0; i < ep.getSendCount(); ++i) {
    rows.push_back({ep.getSendDef(i).name, ep.getSendDef(i).id, ep.getSendDef(i).flags});
  }
  return rows;
}

// These are the messages the peer receives but this side has no send row for, kept apart from the
// send table.
std::vector<RowView> remoteRows(const STPSpecClass& ep) {
  std::vector<RowView> rows;
  for (int32_t i = 0; i < ep.getRemoteOnlyCount(); ++i) {
    rows.push_back({ep.getRemoteOnlyDef(i).name, ep.getRemoteOnlyDef(i).id, ep.getRemoteOnlyDef(i).flags});
  }
  return rows;
}

// Entry i holds the peer's number for this side's field name i, or -1 where the peer has no such
// name.
std::vector<int32_t> tagMapOf(const STPSpecClass& ep) {
  return std::vector<int32_t>(ep.getTagMap(), ep.getTagMap() + ep.getTagCount());
}

class Negotiation : public stp_test::CallStateTest {};

TEST_F(Negotiation, MergesTheTablesOfAnotherVersion) {
  struct Row {
    const char* name;
    std::vector<wirepeer::MessageRow> peerReceives;
    std::vector<std::string> peerTags;
    std::vector<RowView> sends;
    std::vector<RowView> remoteOnly;
    std::vector<int32_t> tagMap;
  };
  // In the first case a is on both sides, so it takes the peer's id 7 and flags 0x41 in place of
  // its own 0x02. The peer lacks b, which gets id -1 and keeps its flags, and e is known to the
  // peer alone and becomes a remote-only row. Of the field names, x is the peer's 0, y is missing
  // and z is its 1, giving 0, -1, 1. In the last case the peer's extra w moves each name up by
  // one, and its zero flags replace this side's.
  const Row rows[] = {
      {"names missing on either side, ids shifted",
       {{"a", 0x41, "", 7}, {"c", 0x12, "", 8}, {"e", 0x02, "", 9}},
       {"x", "z"},
       {{"a", 7, 0x41}, {"b", -1, 0x02}, {"c", 8, 0x12}, {"d", -1, 0x02}, {"f", -1, 0x02}},
       {{"e", 9, 0x02}},
       {0, -1, 1}},
      {"every peer name sorts after this side's last",
       {{"g", 0x02, "", 0}, {"h", 0x01, "", 1}},
       {"zz"},
       {{"a", -1, 0x02}, {"b", -1, 0x02}, {"c", -1, 0x01}, {"d", -1, 0x02}, {"f", -1, 0x02}},
       {{"g", 0, 0x02}, {"h", 1, 0x01}},
       {-1, -1, -1}},
      {"the same tables",
       {{"a", 0, "", 0}, {"b", 0, "", 1}, {"c", 0, "", 2}, {"d", 0, "", 3}, {"f", 0, "", 4}},
       {"w", "x", "y", "z"},
       {{"a", 0, 0}, {"b", 1, 0}, {"c", 2, 0}, {"d", 3, 0}, {"f", 4, 0}},
       {},
       {1, 2, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each case needs a new endpoint, since negotiating rewrites the ids and flags in its send
    // table.
    MergeEnv env(mergePeer(row.peerReceives, row.peerTags));
    const STPStatus status = env.negotiate();
    ASSERT_EQ(status.code, 0) << status.text;
    EXPECT_EQ(sendRows(*env.ep), row.sends);
    EXPECT_EQ(remoteRows(*env.ep), row.remoteOnly);
    EXPECT_EQ(tagMapOf(*env.ep), row.tagMap);
    EXPECT_STREQ(env.ep->getPeerSideName(), "peer");
    EXPECT_STREQ(env.ep->getPeerVstamp(), "9");
    // The busy count has to be back at zero once the call returns, or the endpoint would go on
    // counting as in use.
    EXPECT_EQ(env.ep->getBusyDepth(), 0u);
    // The other direction: what the peer parsed from this side's announcement, which lists the
    // receive rows and not the sends.
    const std::optional<wirepeer::Announcement> ours = env.link.peer.announcement();
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->name, "merger");
    EXPECT_EQ(ours->vstamp, "7");
    EXPECT_EQ(ours->flags, 0x4u);
    EXPECT_EQ(ours->tags, (std::vector<std::string>{"x", "y", "z"}));
    ASSERT_EQ(ours->msgs.size(), 1u);
    EXPECT_EQ(ours->msgs[0].name, "r");
    EXPECT_EQ(ours->msgs[0].flags, 0x12u);
  }
}

TEST_F(Negotiation, TheReceiveLogShowsThePeersAnnouncement) {
  MergeEnv env(mergePeer({{"a", 0x41, "", 7}}, {}));
  ASSERT_EQ(env.negotiate().code, 0);
  // The whole log is compared, so this also shows that sending one's own announcement adds no
  // line.
  EXPECT_EQ(env.log.lines,
            (std::vector<std::string>{"RECV: CTL_MID_NEGOTIATE from service Merge. localRN: 0x3, remoteRN: 0x4: name: "
                                      "\"peer\", vstamp: \"9\", flags: 0\n"}));
}

TEST_F(Negotiation, ARepeatedAnnouncementDoesNotGrowTheTables) {
  // Only a has a send row here, so e and g make up the two remote-only rows that the repeats must
  // leave alone.
  MergeEnv env(mergePeer({{"a", 0x41, "", 7}, {"e", 0x02, "", 9}, {"g", 0x02, "", 10}}, {"z"}));
  ASSERT_EQ(env.negotiate().code, 0);
  ASSERT_EQ(remoteRows(*env.ep).size(), 2u);
  STPStatus status;
  env.ep->requestInterface(nullptr, &status);
  ASSERT_EQ(status.code, 0) << status.text;
  for (int round = 0; round < 3; ++round) {
    // A merge that appended instead of replacing would show four rows after the first repeat.
    ASSERT_NE(env.link.peer.sendNegotiate(), 0);
    EXPECT_EQ(remoteRows(*env.ep), (std::vector<RowView>{{"e", 9, 0x02}, {"g", 10, 0x02}}));
  }
  EXPECT_EQ(env.ep->getSendDef(0).id, 7);
  // The peer's only field name is z, its number 0, so x and y stay unmapped.
  EXPECT_EQ(tagMapOf(*env.ep), (std::vector<int32_t>{-1, -1, 0}));
}

TEST_F(Negotiation, ThePeerWhoseFlagsAllowUnknownMessagesGetsThemWithIdMinusOne) {
  for (uint32_t flags : {0u, 1u}) {
    SCOPED_TRACE(flags);
    MergeEnv env(mergePeer({{"a", 0x02, "", 7}}, {}, flags));
    ASSERT_EQ(env.negotiate().code, 0);
    EXPECT_EQ(env.ep->getPeerFlags(), flags);
    RetryHandler* rt = nullptr;
    STPStatus status;
    // Send row 1 is b, which the peer did not announce, so its id is -1. Peer flags of 1 let it
    // through, while flags of 0 refuse it with code 8.
    const bool accepted = env.ep->beginSend(env.ep->getSendDef(1), false, &rt, nullptr, &status);
    EXPECT_EQ(accepted, flags == 1);
    EXPECT_EQ(status.code, flags == 1 ? 0 : 8);
    if (accepted) env.ep->finishLine(env.ep->getSendLog());
    // The call is closed with endSend after a refusal too, whereas the log line is finished only
    // for an accepted send.
    env.ep->endSend(env.ep->getSendDef(1), false, rt, nullptr, -1);
  }
}

TEST_F(Negotiation, TheAnnouncementAsWritten) {
  Env env;
  env.negotiate();
  const std::vector<wirepeer::Packet> got = env.peer().received();
  ASSERT_FALSE(got.empty());
  const wirepeer::Packet& first = got.front();
  EXPECT_EQ(first.header.type, STP_MSG_CONTROL);
  EXPECT_EQ(first.header.id, CTL_MID_NEGOTIATE);
  EXPECT_EQ(first.header.flags, 0x02u);
  // Counts, ids and flags are written in hex, the version stamp in quotes and the names bare. An
  // empty tag list still writes its count and brackets.
  EXPECT_EQ(first.text(),
            "name:probe vstamp:\"1\" flags:0x0 tags:(0x0 )[  ] msgs:(0x5 )[ { id:0x0 name:ask flags:0x1  } "
            "{ id:0x1 name:nested flags:0x1  } { id:0x2 name:note flags:0x6  } { id:0x3 name:ping flags:0x1  } "
            "{ id:0x4 name:quiet flags:0x102  }  ] ");
  // The exact text could match a wrong expectation, so the independent parser has to accept it as
  // well.
  std::string why;
  EXPECT_TRUE(wirepeer::parseNegotiate(first.text(), &why)) << why;
  EXPECT_EQ(env.ep->getTagMap(), nullptr) << "an interface without field names keeps no tag map";
}

TEST_F(Negotiation, NothingIsSentOrAwaitedWithoutATransport) {
  EndpointRef<probe::AsciiEndpoint> ep;
  STPStatus status;
  ep->negotiate(nullptr, &status);
  EXPECT_EQ(status.code, 3);
  // The error names sendNegotiate because negotiating sends first and stops there, before any
  // wait.
  EXPECT_STREQ(status.text, "[sendNegotiate]: cannot send with NULL transport");
  ep->awaitTags(nullptr, &status);
  EXPECT_STREQ(status.text, "[awaitTags]: cannot receive tags on NULL transport");
  // The status pointer may be null; the failure then shows only in the endpoint staying
  // unnegotiated.
  ep->negotiate(nullptr, nullptr);
  EXPECT_FALSE(ep->isNegotiated());
}

TEST_F(Negotiation, AnAnnouncementThatCameBeforeBindingIsPickedUpWithoutWaiting) {
  TransportRef t;
  LinkedPeer link(*t, stp_endpoint_test::probePeer());
  // Automatic announcing is off so that the one announcement is sent at a known moment, before the
  // endpoint exists.
  link.peer.setAutoAnnounce(false);
  ASSERT_NE(link.peer.sendNegotiate(), 0);
  EndpointRef<probe::AsciiEndpoint> ep;
  ep->setTransport(t.get(), 0, 0, 0);
  // The handler allows no passes, so a wait that needed even one would time out; code 0 therefore
  // means the announcement was already there.
  PassesRetryHandler none(t.get(), 0);
  STPStatus status;
  ep->awaitTags(&none, &status);
  EXPECT_EQ(status.code, 0) << status.text;
  EXPECT_TRUE(ep->isNegotiated());
  EXPECT_EQ(ep->getSendDef(probe::kAsk).id, 10);
  EXPECT_EQ(ep->getBusyDepth(), 0u);
}

TEST_F(Negotiation, AWaitThatEndsWithoutTheAnnouncement) {
  Env env;
  // Without the automatic answer the negotiation sends its part and then waits in vain, until the
  // handler's two passes are used up.
  env.peer().setAutoAnnounce(false);
  PassesRetryHandler two(env.t.get(), 2);
  STPStatus status;
  env.ep->negotiate(&two, &status);
  EXPECT_EQ(status.code, 7);
  EXPECT_STREQ(status.text, "awaitNegotiate: timed out waiting for reply.");
  env.t->close();
  env.ep->awaitTags(nullptr, &status);
  EXPECT_EQ(status.code, 1) << "the transport's own failure ends a wait without a handler";
  EXPECT_EQ(env.ep->getBusyDepth(), 0u);
  // The transport is already closed here, yet the text changes, so the endpoint's own down mark is
  // looked at before the transport's failure.
  env.ep->markReceiveDown();
  env.ep->awaitTags(nullptr, &status);
  EXPECT_STREQ(status.text, "[awaitTags]: virtual connection is down");
}

TEST_F(Negotiation, NegotiatingLocallyAssumesAnIdenticalPeer) {
  EndpointRef<MergeEndpoint> ep;
  // No transport is bound: the ids and the tag map become each row's own position, as a peer with
  // the same tables would give.
  ep->negotiateLocally(nullptr);
  EXPECT_TRUE(ep->isNegotiated());
  EXPECT_EQ(tagMapOf(*ep), (std::vector<int32_t>{0, 1, 2}));
  for (int32_t i = 0; i < ep->getSendCount(); ++i) EXPECT_EQ(ep->getSendDef(i).id, i);
}

TEST_F(Negotiation, TheInterfaceReplyCarriesTheFormatsRaw) {
  MergeEnv env(mergePeer({{"a", 0x02, "", 7}}, {}));
  ASSERT_EQ(env.negotiate().code, 0);
  // Drops the line logged by the negotiation, so that only the interface exchange is compared
  // below.
  env.log.lines.clear();
  const std::optional<std::vector<wirepeer::InterfaceEntry>> entries = env.link.peer.requestInterface(kLimit);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "r");
  EXPECT_EQ((*entries)[0].format, "r:%u4% ");
  EXPECT_EQ(env.log.lines, (std::vector<std::string>{
                               "RECV: Merge: localRN: 0x3, remoteRN: 0x4. Got CTL_MID_INTERFACE\n",
                               "SEND: msgs:(1)[{ name:r fmt:\"r:%u4% \"  }  ]\n"}));
}

TEST_F(Negotiation, TheInterfaceRequestTakesThePeersFormats) {
  // The peer's format for a differs from this side's "a:%u4% ", which makes the replacement
  // visible; e checks that remote-only rows get theirs too.
  MergeEnv env(mergePeer({{"a", 0x02, "a:%u4% b:%str% ", 7}, {"e", 0x02, "e:%u8% ", 9}}, {}));
  ASSERT_EQ(env.negotiate().code, 0);
  STPStatus status;
  env.ep->requestInterface(nullptr, &status);
  ASSERT_EQ(status.code, 0) << status.text;
  EXPECT_TRUE(env.ep->isInterfaceReceived());
  EXPECT_STREQ(env.ep->getSendDef(0).format, "a:%u4% b:%str% ");
  EXPECT_STREQ(env.ep->getSendDef(1).format, "") << "a row the peer lacks keeps its own";
  EXPECT_STREQ(env.ep->getRemoteOnlyDef(0).format, "e:%u8% ");
  EXPECT_EQ(env.ep->getBusyDepth(), 0u);
}

TEST_F(Negotiation, SynchronizeConsumesThePeersMarker) {
  Env env;
  env.negotiate();
  // The marker arrives before synchronize is called, so the call without a handler has nothing
  // left to wait for, and the log shows RECV ahead of SEND.
  ASSERT_NE(env.peer().sendSync(), 0);
  STPStatus status;
  env.ep->synchronize(nullptr, &status);
  EXPECT_EQ(status.code, 0) << status.text;
  // The peer's end has to take in the endpoint's marker before its count can be read.
  env.link.link.pull();
  EXPECT_EQ(env.peer().syncsReceived(), 1);
  EXPECT_EQ(env.log.lines, (std::vector<std::string>{"RECV: Probe: localRN 0x2, remoteRN: 0x1. Got CTL_MID_SYNC\n",
                                                     "SEND: Probe localRN: 0x2, remoteRN: 0x1. Sending CTL_MID_SYNC\n"}));
  MessageCapture messages;
  // Nobody consumes the first marker, so the second finds it pending and causes the single
  // warning.
  env.peer().sendSync();
  env.peer().sendSync();
  EXPECT_EQ(messages.lines, (std::vector<std::string>{
                                "4:Received synchronize when we already have a pending unhandled synchronize.\n"}));
  EXPECT_EQ(env.log.lines.back(),
            "WARNING: Received synchronize when we already have a pending unhandled synchronize.\n");
  // One marker is still pending after the warning, which is enough for this call to end with code
  // 0.
  env.ep->synchronize(nullptr, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(env.ep->getBusyDepth(), 0u);
}

}  // namespace

namespace {

// The binary probe against a peer whose field names are numbered otherwise:
// a 0, aa 1, ab 2, b 3, total 4 (it lacks label).
wirepeer::Interface binaryPeer() {
  wirepeer::Interface i;
  i.sideName = "router";
  i.tags = {"a", "aa", "ab", "b", "total"};
  // The ids 5 and 6 differ from the row positions 0 and 1, so a message sent under its position
  // would be noticed.
  i.receives = {{"add", 0x01, "", 5}, {"label", 0x02, "", 6}};
  i.sends = {{"add", 0x01}, {"label", 0x02}};
  return i;
}

class BinaryNegotiation : public stp_test::CallStateTest {
 protected:
  BinaryNegotiation() : link(*t, binaryPeer(), 2, 1) { ep->setTransport(t.get(), 0, 0, 0); }
  // Declared first, the watchdog is destroyed last and so covers the teardown as well as waits
  // that have no handler.
  Watchdog watchdog{std::chrono::seconds(60), "a binary endpoint's wait on its peer"};
  TransportRef t;
  LinkedPeer link;
  EndpointRef<probe::BinaryEndpoint> ep;
};

TEST_F(BinaryNegotiation, FieldsAreFoundUnderThePeersNumbersBothWays) {
  STPStatus status;
  ep->negotiate(nullptr, &status);
  ASSERT_EQ(status.code, 0) << status.text;
  // This side's names are a, b, label and total: the peer has them as 0, 3, nowhere and 4.
  EXPECT_EQ(tagMapOf(*ep), (std::vector<int32_t>{0, 3, -1, 4}));

  wirepeer::Peer& peer = link.peer;
  // The answer must be set up before send_add, which blocks without a handler until a reply comes.
  stp_endpoint_test::answerAddWithCarry(peer);
  uint64_t total = 0;
  ep->send_add(2, 3, &total, nullptr, &status);
  EXPECT_EQ(status.code, 0) << status.text;
  // 2 + 3 is 5, and the peer adds a carry into the upper half, so a result cut to 32 bits would
  // read 5.
  EXPECT_EQ(total, 0x100000005ull);

  // Runs the peer's request in both word orders; 40 + 2 must give 42 either way, and the reply is
  // read in the order it states itself.
  for (bool low : {false, true}) {
    wirepeer::Packet add =
        peer.binary("add", wirepeer::BinaryWriter(low).putU32(peer.localTag("a"), 40).putU32(peer.localTag("b"), 2));
    const std::optional<wirepeer::Packet> reply = peer.request(add, kLimit);
    ASSERT_TRUE(reply);
    wirepeer::BinaryReader r(reply->body, reply->lowWordFirst());
    EXPECT_EQ(r.number(peer.peerTag("total")), 42u);
  }

  ep->send_label("tag", true, nullptr, &status);
  const std::optional<wirepeer::Packet> label =
      peer.waitFor([](const wirepeer::Packet& p) { return p.header.type == STP_MSG_BINARY; }, kLimit);
  ASSERT_TRUE(label);
  EXPECT_EQ(label->header.id, 6);
  // The word 0x00676174 holds the letters t, a, g and a closing zero, lowest byte first.
  EXPECT_EQ(label->body, wirepeer::wordBytes({0x210, 4, 0x00676174, 0}));
  // Sent one way, so there is no reply to wait for and the received label can be checked right
  // after the send.
  wirepeer::Packet named = peer.binary("label", wirepeer::BinaryWriter().putString(9, "lost"), STP_FLAG_ONE_WAY);
  peer.send(named);
  EXPECT_EQ(ep->labels, (std::vector<std::string>{"(null)"})) << "a field the peer lacks reads as missing";
  EXPECT_EQ(ep->getBusyDepth(), 0u);
}

}  // namespace
