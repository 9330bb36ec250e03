/*
 * Pins down the storage and editing rules of UTString: which values share a block, when an edit
 * copies the block first, how a growing text gets room, and what null, empty and out-of-range
 * input give. Several tests read the words kept just before the characters, so they depend on the
 * block layout as well as on the text. Block addresses are compared too, which tells sharing or
 * in-place work from a copy with equal text. The allocation fixture swaps the global hooks to
 * count blocks and puts them back after each of its tests.
 */
#include "ut_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "indgen.h"

namespace {

// The word mixes block kind and holder count. A plain block with one holder reads 40 and a builder
// block with one holder reads 56; each further holder adds 32, so three holders of a plain block
// read 40 + 2 * 32 = 104.
int64_t header(const UTString& s) {
  int64_t word;
  memcpy(&word, s.c_str() - 8, sizeof word);
  return word;
}

// Bytes from the first character to the end of a builder block.
int64_t room(const UTString& s) {
  // Call this on a text made by append, whose block stores its end address 16 bytes before the
  // characters. The result includes the byte for the terminating NUL, so a room of 11 holds ten
  // characters.
  const char* capacity_end;
  memcpy(&capacity_end, s.c_str() - 16, sizeof capacity_end);
  return capacity_end - s.c_str();
}

// Counts the blocks taken and given back through the allocation cells.
class AllocCount : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hooks must be saved before they are replaced, because the replacements below forward to
    // the saved ones.
    m_saved = gen_alloc_hooks;
    taken = given = 0;
    // The lambdas capture nothing, so the counters and the saved hooks have to be static members.
    gen_alloc_hooks.zalloc = [](uint64_t count, uint64_t size) {
      ++taken;
      return m_saved.zalloc(count, size);
    };
    gen_alloc_hooks.release = [](void* block) {
      // A release of null gives no block back, so it is left out to keep the count comparable with
      // taken.
      if (block) ++given;
      m_saved.release(block);
    };
  }
  void TearDown() override { gen_alloc_hooks = m_saved; }

  static inline int taken = 0;
  static inline int given = 0;
  static inline GenAllocHooks m_saved{};
};

// Two distinct static blocks are at work: one for the null value, one for the empty value. Zero
// bytes, or a counted text whose first byte is NUL, give the empty one, while a null pointer gives
// the null one whatever the count. Clearing an empty value turns it into null. None of this may
// reach the allocator, hence the zero counts at the end.
TEST_F(AllocCount, NullAndEmptyValuesShareStaticBlocks) {
  UTString by_default;
  UTString from_null(static_cast<const char*>(nullptr));
  UTString from_empty("");
  UTString from_zero_bytes("abc", 0);
  UTString from_nul_byte("\0x", 2);
  UTString null_bytes(nullptr, 3);
  EXPECT_TRUE(by_default.isNull());
  EXPECT_TRUE(from_null.isNull());
  EXPECT_TRUE(null_bytes.isNull());
  EXPECT_EQ(by_default.c_str(), from_null.c_str());
  EXPECT_STREQ(by_default.c_str(), "");
  EXPECT_EQ(by_default.length(), 0);
  EXPECT_FALSE(from_empty.isNull());
  EXPECT_EQ(from_empty.c_str(), from_zero_bytes.c_str());
  EXPECT_EQ(from_empty.c_str(), from_nul_byte.c_str());
  EXPECT_NE(from_empty.c_str(), by_default.c_str());
  UTString copy(from_empty);
  copy.clear();
  EXPECT_TRUE(copy.isNull());
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(given, 0);
}

TEST_F(AllocCount, CopiesShareOneCountedBlock) {
  UTString a("text");
  EXPECT_EQ(header(a), 40);
  EXPECT_EQ(taken, 1);
  {
    UTString b(a);
    UTString c;
    c = b;
    EXPECT_EQ(b.c_str(), a.c_str());
    EXPECT_EQ(c.c_str(), a.c_str());
    // Three holders now: a, b and c. The assignment adds a holder just as the copy constructor
    // does, and leaving the scope takes both away again without releasing the block.
    EXPECT_EQ(header(a), 40 + 2 * 32);
  }
  EXPECT_EQ(header(a), 40);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(given, 0);
  a.clear();
  EXPECT_EQ(given, 1);
}

TEST(UTString, AppendToCopyLeavesOriginal) {
  UTString a("abc");
  const char* block = a.c_str();
  UTString b(a);
  b.append("def");
  EXPECT_STREQ(a.c_str(), "abc");
  EXPECT_EQ(a.c_str(), block);
  // Back to one holder: b gave up its share when the append moved it to a block of its own, which
  // is a builder block and so reads 56.
  EXPECT_EQ(header(a), 40);
  EXPECT_STREQ(b.c_str(), "abcdef");
  EXPECT_EQ(header(b), 56);
  // A shared builder block is copied too before it changes.
  UTString c(b);
  c.append('!');
  EXPECT_STREQ(b.c_str(), "abcdef");
  EXPECT_STREQ(c.c_str(), "abcdef!");
  EXPECT_NE(b.c_str(), c.c_str());
}

// Each edit is made through a fresh copy of the same text, so an edit that wrote into the shared
// block would show up in a, and in the copies made after it.
TEST(UTString, CopyOnWriteForEveryEdit) {
  UTString a("abcdef");
  UTString b(a);
  b.setCharAt(0, 'X');
  UTString c(a);
  c.erase(0, 1);
  UTString d(a);
  d.replace(0, 1, "YY");
  UTString e(a);
  EXPECT_EQ(e.exchangeCharAt(1, 'Z'), 'b');
  EXPECT_STREQ(a.c_str(), "abcdef");
  EXPECT_STREQ(b.c_str(), "Xbcdef");
  EXPECT_STREQ(c.c_str(), "bcdef");
  EXPECT_STREQ(d.c_str(), "YYbcdef");
  EXPECT_STREQ(e.c_str(), "aZcdef");
}

struct SelfAppendCase {
  const char* name;
  bool through_pointer;
  int spare;  // characters appended first, to leave room or not
};

void PrintTo(const SelfAppendCase& c, std::ostream* out) { *out << c.name; }

class SelfAppend : public ::testing::TestWithParam<SelfAppendCase> {};

TEST_P(SelfAppend, DoublesTheText) {
  const SelfAppendCase& c = GetParam();
  UTString s;
  for (int i = 0; i < c.spare; ++i) s.append(static_cast<char>('a' + i));
  std::string expected = std::string(s.c_str()) + s.c_str();
  // The strict comparison keeps one byte for the NUL. With four characters 11 - 4 = 7 is more than
  // 4, so the block stays; with six, 11 - 6 = 5 is not more than 6, so a new block is needed.
  bool fits = room(s) - s.length() > s.length();
  const char* before = s.c_str();
  if (c.through_pointer) {
    // The source lies in the block being extended. Its old NUL is overwritten by the first copied
    // character, and the block may be replaced, so the append has to settle the length and keep
    // the source alive beforehand.
    s.append(s.c_str());
  } else {
    s.append(s);
  }
  EXPECT_EQ(s.c_str(), expected);
  EXPECT_EQ(s.length(), static_cast<int>(expected.size()));
  // This compares addresses, not texts: the block must be kept exactly when the doubled text and
  // its NUL fit.
  EXPECT_EQ(s.c_str() == before, fits);
  EXPECT_EQ(header(s), 56);
}

// Four characters: room 11, doubling fits in place. Six: 12 needed, grows.
INSTANTIATE_TEST_SUITE_P(UTString, SelfAppend,
                         ::testing::Values(SelfAppendCase{"InPlaceString", false, 4},
                                           SelfAppendCase{"InPlacePointer", true, 4},
                                           SelfAppendCase{"GrowsString", false, 6},
                                           SelfAppendCase{"GrowsPointer", true, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UTString, SelfAppendOfPlainBlock) {
  UTString s("xyz");
  s.append(s.c_str() + 1);
  EXPECT_STREQ(s.c_str(), "xyzyz");
}

// Ten characters and the NUL fill the first room of 11. The eleventh character forces growth to
// 31, and the thirty-first to 71; each step gives twice the old room plus nine.
TEST(UTString, GrowthDoublesTheBuilderBlock) {
  UTString s;
  s.append('a');
  EXPECT_EQ(room(s), 11);
  const char* block = s.c_str();
  for (int i = 2; i <= 10; ++i) s.append('a');
  EXPECT_EQ(s.c_str(), block);
  s.append('a');
  EXPECT_EQ(s.length(), 11);
  EXPECT_EQ(room(s), 31);
  for (int i = 12; i <= 30; ++i) s.append('a');
  EXPECT_EQ(room(s), 31);
  s.append('a');
  EXPECT_EQ(room(s), 71);
  EXPECT_EQ(s.length(), 31);
}

TEST(UTString, AppendingNothingKeepsNull) {
  UTString s;
  // A NUL character, a null pointer, a zero count, a negative count and a null string each add
  // nothing. They must not turn null into empty on the way, which isNull() below would show.
  s.append('\0').append(static_cast<const char*>(nullptr)).append("abc", 0).append("abc", -2).append(UTString());
  EXPECT_TRUE(s.isNull());
  s.append('x');
  EXPECT_FALSE(s.isNull());
  EXPECT_STREQ(s.c_str(), "x");
}

TEST(UTString, ExtendCountsTheRoomInTheLength) {
  UTString s("ab");
  // The length grows at once, before the new characters are written, so the caller must fill the
  // returned space. The NUL after it is already in place: copying three bytes without one still
  // gives "abcde".
  char* room_at = s.extend(3);
  memcpy(room_at, "cde", 3);
  EXPECT_EQ(s.length(), 5);
  EXPECT_STREQ(s.c_str(), "abcde");
  UTString n;
  // Even an extension by nothing makes a null value non-null, unlike an append of nothing.
  n.extend(0);
  EXPECT_FALSE(n.isNull());
  EXPECT_EQ(n.length(), 0);
}

TEST(UTString, AssignConcat) {
  UTString empty("");
  UTString s("old");
  // Null operands count as absent. If all are null the result is null, but one empty operand is
  // enough to make it the shared empty value.
  s.assignConcat(nullptr, nullptr);
  EXPECT_TRUE(s.isNull());
  s.assignConcat("", nullptr);
  EXPECT_EQ(s.c_str(), empty.c_str());
  s.assignConcat(nullptr, "b", "c");
  EXPECT_STREQ(s.c_str(), "bc");
  EXPECT_EQ(header(s), 40);
  // Both outer operands point into the text being replaced, so the old block must live until the
  // new one is filled: "bc", "-" and "bc" give "bc-bc".
  s.assignConcat(s.c_str(), "-", s.c_str());
  EXPECT_STREQ(s.c_str(), "bc-bc");
  EXPECT_STREQ((UTString("a") + "b").c_str(), "ab");
  EXPECT_STREQ(("a" + UTString("b")).c_str(), "ab");
  EXPECT_STREQ((UTString("a") + UTString("b")).c_str(), "ab");
  // The operands' texts are never null pointers: two nulls give the empty value.
  EXPECT_EQ((UTString() + UTString()).c_str(), empty.c_str());
}

TEST(UTString, AssignFromOwnText) {
  UTString s("abcdef");
  const char* block = s.c_str();
  // Assigning the value's own start keeps the block. A pointer further in needs a real copy, read
  // before the old text goes: "abcdef" from 2 is "cdef", and two characters from 1 of that are
  // "de".
  s = s.c_str();
  EXPECT_EQ(s.c_str(), block);
  s = s.c_str() + 2;
  EXPECT_STREQ(s.c_str(), "cdef");
  s.assign(s.c_str() + 1, 2);
  EXPECT_STREQ(s.c_str(), "de");
  const UTString& self = s;  // self-assignment, through a reference so that it reads as intended
  s = self;
  EXPECT_STREQ(s.c_str(), "de");
}

// Each holder adds 32 to the header word, so 2^26 of them add 2^31, already past a signed 32-bit
// value, and the extra 8 add 256 more. The count has to survive the climb and come back to 40.
TEST(UTString, ManyHoldersOfOneBlock) {
  // More holders than a 32-bit view of the header word can count.
  constexpr int kHolders = (1 << 26) + 8;
  UTString s("kept");
  alignas(UTString) unsigned char slot[sizeof(UTString)];
  // One slot stands for all the holders: each construction overwrites the last without destroying
  // it, so the count climbs with no array of 2^26 objects. The second loop runs as many
  // destructors, and so needs the slot's pointer still in place after each.
  for (int i = 0; i < kHolders; ++i) new (slot) UTString(s);
  for (int i = 0; i < kHolders; ++i) reinterpret_cast<UTString*>(slot)->~UTString();
  EXPECT_EQ(header(s), 40);
  EXPECT_STREQ(s.c_str(), "kept");
}

struct SubstrCase {
  int position;
  int count;
  const char* expected;  // null: the null value
};

// A count of -1 means up to the end, while another negative count, a zero count or a position
// outside the text gives null. Counts that are too long are cut: position 2 with count 100 leaves
// "cde".
TEST(UTString, Substr) {
  const SubstrCase cases[] = {
      {5, 1, nullptr}, {-1, 2, nullptr}, {0, 0, nullptr}, {2, -1, "cde"}, {2, 100, "cde"},
      {2, -3, nullptr}, {1, 2, "bc"},    {0, -1, "abcde"}, {4, 1, "e"},
  };
  UTString s("abcde");
  for (const SubstrCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << ", " << c.count);
    UTString sub = s.substr(c.position, c.count);
    EXPECT_EQ(sub.isNull(), c.expected == nullptr);
    if (c.expected) {
      EXPECT_STREQ(sub.c_str(), c.expected);
    }
  }
  // A range that covers the whole text shares the block instead of copying it.
  EXPECT_EQ(s.substr(0, 5).c_str(), s.c_str());
  EXPECT_EQ(s.substr(0, 9).c_str(), s.c_str());
}

struct EditCase {
  const char* op;
  int position;
  int count;
  const char* text;
  const char* expected;
};

// Erasing from outside the text or erasing nothing changes nothing, and -1 or too large a count
// stops at the end. A replacement may start right at the end, where position 6 of "abcdef"
// appends, but position 7 is ignored.
TEST(UTString, EraseAndReplace) {
  const EditCase cases[] = {
      {"erase", 1, -1, nullptr, "a"},       {"erase", 1, 100, nullptr, "a"},
      {"erase", 6, 1, nullptr, "abcdef"},   {"erase", 2, 2, nullptr, "abef"},
      {"erase", -1, 2, nullptr, "abcdef"},  {"erase", 0, 0, nullptr, "abcdef"},
      {"replace", 1, 2, "XYZ", "aXYZdef"},  {"replace", 1, 3, "Z", "aZef"},
      {"replace", 6, 0, "xy", "abcdefxy"},  {"replace", 0, 6, "", ""},
      {"replace", 4, 10, "XYZ", "abcdXYZ"}, {"replace", 7, 0, "x", "abcdef"},
      {"replace", 2, 2, "CD", "abCDef"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.op << " " << c.position << ", " << c.count);
    UTString s("abcdef");
    // The presence of a text picks the operation; op is just printed in the trace.
    if (c.text) {
      s.replace(c.position, c.count, c.text);
    } else {
      s.erase(c.position, c.count);
    }
    EXPECT_STREQ(s.c_str(), c.expected);
    EXPECT_EQ(s.length(), static_cast<int>(strlen(c.expected)));
  }
}

// The erase has nothing to remove, yet it leaves a non-null value with a builder block of its own,
// as the 56 shows.
TEST(UTString, EditsMakeNullNonNull) {
  UTString s;
  s.erase(0, 1);
  EXPECT_FALSE(s.isNull());
  EXPECT_EQ(header(s), 56);
}

// The replacement text lies in the very characters that are moved or overwritten. In the second
// case "abcdefg" loses "bc" and takes "efg" read before the move, which gives "a" + "efg" +
// "defg". The last case points at the NUL, so the source is empty and the call only erases.
TEST(UTString, ReplaceWithOwnText) {
  UTString plain("abcdef");
  plain.replace(0, 1, plain.c_str() + 3);
  EXPECT_STREQ(plain.c_str(), "defbcdef");
  UTString grown("abcdef");
  grown.append('g');
  grown.replace(1, 2, grown.c_str() + 4);
  EXPECT_STREQ(grown.c_str(), "aefgdefg");
  UTString shrunk("abcdef");
  shrunk.append('g');
  shrunk.replace(0, 5, shrunk.c_str() + 5);
  EXPECT_STREQ(shrunk.c_str(), "fgfg");
  UTString empty("");
  empty.replace(0, 0, empty.c_str());
  EXPECT_STREQ(empty.c_str(), "");
  EXPECT_FALSE(empty.isNull());
  UTString tail("abc");
  tail.replace(1, 2, tail.c_str() + 3);
  EXPECT_STREQ(tail.c_str(), "a");
}

// Setting a NUL cuts the text there, but exchanging one in leaves the length at 6. Out of range,
// the set is ignored and the exchange returns 0.
TEST(UTString, SetAndExchangeCharacters) {
  UTString s("abcdef");
  s.setCharAt(2, '\0');
  EXPECT_EQ(s.length(), 2);
  s.setCharAt(5, 'x');
  EXPECT_STREQ(s.c_str(), "ab");
  UTString t("abcdef");
  EXPECT_EQ(t.exchangeCharAt(2, '\0'), 'c');
  EXPECT_EQ(t.length(), 6);
  EXPECT_EQ(t.exchangeCharAt(6, 'x'), 0);
  EXPECT_EQ(t.exchangeCharAt(-1, 'x'), 0);
}

// The position given to rfind is where a match must end at the latest, with -1 for the whole text.
// In "abxab" the match at 3 ends at 5, so a limit of 4 falls back to the one at 0. Searching for
// the NUL character finds the terminator, at index 5.
TEST(UTString, FindAndRfind) {
  UTString s("abxab");
  EXPECT_EQ(s.rfind("ab", -1), 3);
  EXPECT_EQ(s.rfind("ab", 4), 0);
  EXPECT_EQ(s.rfind("ab", 1), -1);
  EXPECT_EQ(s.rfind("ab", 6), -1);
  EXPECT_EQ(s.rfind("", 2), 2);
  EXPECT_EQ(s.find('\0', 0), 5);
  EXPECT_EQ(s.find('b', 2), 4);
  EXPECT_EQ(s.find('q', 0), -1);
  EXPECT_EQ(s.find("ab", 1), 3);
  EXPECT_EQ(s.find("", 2), 2);
  EXPECT_EQ(s.find("abc", 0), -1);
  EXPECT_EQ(s.find("a", 9), -1);
}

// With count -1 the rest is copied with its NUL, which the result includes: "cdef" gives 5. A
// given count copies just those bytes and adds no NUL, as the untouched '#' shows.
TEST(UTString, CopyTo) {
  UTString s("abcdef");
  char buffer[16];
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(s.copyTo(buffer, -1, 2), 5);
  EXPECT_STREQ(buffer, "cdef");
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(s.copyTo(buffer, 3, 0), 3);
  EXPECT_EQ(std::string(buffer, 4), "abc#");
  EXPECT_EQ(s.copyTo(buffer, -1, 6), 1);
  EXPECT_EQ(buffer[0], '\0');
}

TEST(UTString, EqualityWithCStrings) {
  UTString null_value;
  UTString empty("");
  UTString edited;
  edited.erase(0, 0);
  UTString abc("abc");
  // Null, empty and edited-to-empty values differ in isNull() or in their blocks, but compare
  // alike against a null pointer and "".
  for (const UTString* s : {&null_value, &empty, &edited}) {
    EXPECT_TRUE(*s == static_cast<const char*>(nullptr));
    EXPECT_TRUE(*s == "");
    EXPECT_FALSE(*s < static_cast<const char*>(nullptr));
  }
  EXPECT_TRUE(abc != static_cast<const char*>(nullptr));
  EXPECT_FALSE(abc < static_cast<const char*>(nullptr));
  EXPECT_TRUE(abc == "abc");
  EXPECT_TRUE("abc" == abc);
  EXPECT_TRUE(abc == abc.c_str());
  EXPECT_TRUE(abc == UTString("abc"));
  EXPECT_TRUE(null_value == empty);
  EXPECT_TRUE(abc != UTString("abd"));
}

// The first byte counts as signed, so 0x80 is -128 and sorts before 'a' (97). Later bytes count as
// unsigned: in "a\x80" the second byte is 128 and sorts after 'a'. Against a null pointer the
// result is the first byte itself.
TEST(UTString, OrderingReadsTheFirstByteSigned) {
  UTString high("\x80z");
  UTString a("a");
  EXPECT_TRUE(high < a);
  EXPECT_LT(high.compareTo(a), 0);
  UTString a_high("a\x80");
  EXPECT_TRUE(UTString("aa") < a_high);
  EXPECT_GT(a_high.compareTo("aa"), 0);
  EXPECT_EQ(a.compareTo(static_cast<const char*>(nullptr)), 'a');
  EXPECT_EQ(UTString::compare("", ""), 0);
  EXPECT_LT(UTString::compare("ab", "b"), 0);
}

}  // namespace
