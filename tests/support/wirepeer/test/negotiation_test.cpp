/*
 * Checks the text form of the negotiation in both directions: negotiateBody writes a side's table
 * as an announcement, parseNegotiate reads one into names, ids and flags, and the interface reply
 * carries the formats that the announcement leaves out. Some tests compare exact text and others
 * parse text written by hand, so a mistake shared by writer and reader still shows. The parsers
 * return an empty optional on bad input and put the reason into the string passed to them.
 */
#include "wirepeer_negotiation.h"

#include <gtest/gtest.h>

#include <string>

#include "wirepeer_packet.h"

namespace wirepeer {
namespace {

Interface flashLikeServer() {
  Interface i;
  i.sideName = "server";
  i.receives = {{"asynchronous_erase", 0x1, "bi:%u8% | einfo:{id:%u4% str:%str%}"}, {"block_crc", 0x41}};
  return i;
}

TEST(NegotiateBody, IsTheAnnouncementOfTheFormat) {
  // Ids follow the row order and counts are in hex. The comparison is exact, down to the double
  // spaces inside the brackets and the final space, and the format of asynchronous_erase does not
  // appear.
  EXPECT_EQ(negotiateBody(flashLikeServer()),
            "name:server vstamp:\"1\" flags:0x0 tags:(0x0 )[  ] msgs:(0x2 )[ "
            "{ id:0x0 name:asynchronous_erase flags:0x1  } { id:0x1 name:block_crc flags:0x41  }  ] ");
}

TEST(NegotiateBody, AnnouncesTagsAsWordsAndGivenIds) {
  Interface i;
  i.sideName = "plugin";
  i.vstamp = "7";
  i.flags = 1;
  i.tags = {"x", "z"};
  // The fourth value gives the id outright: 9 is announced, not the position 0.
  i.receives = {{"ping", 0x2, "", 9}};
  EXPECT_EQ(negotiateBody(i),
            "name:plugin vstamp:\"7\" flags:0x1 tags:(0x2 )[ x z  ] msgs:(0x1 )[ { id:0x9 name:ping flags:0x2  }  ] ");
}

TEST(ParseNegotiate, ReadsAnAnnouncementWrittenByHand) {
  std::string why;
  const std::optional<Announcement> a = parseNegotiate(
      "name:host vstamp:\"2\" flags:0x1 tags:(0x2 )[ x z  ] "
      "msgs:(0x2 )[ { id:0x4 name:a flags:0x41  } { id:0xffffffff name:c flags:0x2  }  ] ",
      &why);
  ASSERT_TRUE(a) << why;
  EXPECT_EQ(a->name, "host");
  EXPECT_EQ(a->vstamp, "2");
  EXPECT_EQ(a->flags, 1u);
  ASSERT_EQ(a->msgs.size(), 2u);
  EXPECT_EQ(a->msgs[0].id, 4);
  // Ids are read as signed 32-bit values, so 0xffffffff becomes -1.
  EXPECT_EQ(a->msgs[1].id, -1);
  EXPECT_EQ(a->msgs[1].flags, 2u);
}

TEST(ParseNegotiate, ReadsItsOwnAnnouncementBack) {
  std::string why;
  const std::optional<Announcement> a = parseNegotiate(negotiateBody(flashLikeServer()), &why);
  ASSERT_TRUE(a) << why;
  EXPECT_EQ(a->name, "server");
  EXPECT_TRUE(a->tags.empty());
  ASSERT_EQ(a->msgs.size(), 2u);
  EXPECT_EQ(a->msgs[1].name, "block_crc");
  EXPECT_EQ(a->msgs[1].flags, 0x41u);
}

// The other side's announcement seen from this side: ids and field numbers
// by name, whatever the two tables hold.
TEST(Announcement, MapsNamesToTheAnnouncersIdsAndNumbers) {
  std::string why;
  const std::optional<Announcement> a = parseNegotiate(
      "name:s vstamp:\"1\" flags:0x0 tags:(0x2 )[ x z  ] "
      "msgs:(0x3 )[ { id:0x0 name:a flags:0x1  } { id:0x1 name:c flags:0x41  } { id:0x2 name:e flags:0x2  }  ] ",
      &why);
  ASSERT_TRUE(a) << why;
  // The unknown names fall between and after a, c and e, so a lookup that settled for a neighbour
  // would show here.
  for (const char* unknown : {"b", "d", "f"}) EXPECT_EQ(a->message(unknown), nullptr) << unknown;
  EXPECT_EQ(a->message("c")->id, 1);
  EXPECT_EQ(a->message("c")->flags, 0x41u);
  // A field number is the name's position in the tags array; y is absent and gives -1.
  EXPECT_EQ(a->fieldNumber("x"), 0);
  EXPECT_EQ(a->fieldNumber("y"), -1);
  EXPECT_EQ(a->fieldNumber("z"), 1);
}

struct BadAnnouncement {
  const char* name;
  const char* text;
  const char* error;
};

void PrintTo(const BadAnnouncement& c, std::ostream* os) { *os << c.name; }

// The reasons are compared whole. A count of 0x3 disagrees with one tag, and a missing count is
// refused with the same words. In broken_text the offset 14 is that of the opening quote after
// vstamp:, not that of the end of the text.
const BadAnnouncement kBadAnnouncements[] = {
    {"tag_count_disagrees", "name:s vstamp:\"1\" flags:0x0 tags:(0x3 )[ x  ] msgs:(0x0 )[  ] ",
     "array tags has a count that disagrees with its elements"},
    {"tags_without_count", "name:s vstamp:\"1\" flags:0x0 tags:[  ] msgs:(0x0 )[  ] ",
     "array tags has a count that disagrees with its elements"},
    {"no_msgs", "name:s vstamp:\"1\" flags:0x0 tags:(0x0 )[  ] ", "no array msgs"},
    {"vstamp_not_a_string", "name:s vstamp:1 flags:0x0 tags:(0x0 )[  ] msgs:(0x0 )[  ] ",
     "name, vstamp or flags missing"},
    {"record_without_id", "name:s vstamp:\"1\" flags:0x0 tags:(0x0 )[  ] msgs:(0x1 )[ { name:a flags:0x1  }  ] ",
     "a msgs record lacks id, name or flags"},
    {"broken_text", "name:s vstamp:\"1", "unterminated string at offset 14"},
};

class ParseNegotiateRefuses : public ::testing::TestWithParam<BadAnnouncement> {};

TEST_P(ParseNegotiateRefuses, WithAReason) {
  std::string why;
  EXPECT_FALSE(parseNegotiate(GetParam().text, &why));
  EXPECT_EQ(why, GetParam().error);
}

// The case names become parts of the test names, so they must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Announcements, ParseNegotiateRefuses, ::testing::ValuesIn(kBadAnnouncements),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InterfaceReply, ListsTheReceivedRowsWithRawFormats) {
  const std::string text = interfaceReplyBody(flashLikeServer());
  EXPECT_EQ(text,
            "msgs:(0x2 )[ { name:asynchronous_erase fmt:\"bi:%u8% | einfo:{id:%u4% str:%str%}\"  } "
            "{ name:block_crc fmt:\"\"  }  ] ");
  std::string why;
  const std::optional<std::vector<InterfaceEntry>> entries = parseInterfaceReply(text, &why);
  ASSERT_TRUE(entries) << why;
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].format, "bi:%u8% | einfo:{id:%u4% str:%str%}");
  EXPECT_EQ((*entries)[1].name, "block_crc");
  // An empty format is written as fmt:"" and read back as an empty string, which differs from a
  // record without fmt: that one is refused.
  EXPECT_EQ((*entries)[1].format, "");
}

TEST(InterfaceReply, RefusesARecordWithoutItsFormat) {
  std::string why;
  EXPECT_FALSE(parseInterfaceReply("msgs:(0x1 )[ { name:a  }  ] ", &why));
  EXPECT_EQ(why, "a msgs record lacks name or fmt");
}

}  // namespace
}  // namespace wirepeer
