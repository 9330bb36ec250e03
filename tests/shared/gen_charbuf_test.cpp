/*
 * Checks CharBuffer, a growable text buffer whose read position can move forward inside its
 * storage. Two helpers carry the checks: contents() copies the live text into a std::string, and
 * sound() verifies the order of the positions and the zero tail behind the text. The tests fix
 * exact capacities, treatment of null, negative and oversized arguments, and calls that pass the
 * buffer its own text. A long random run compares it with a std::string model. A block taken with
 * release() belongs to the caller and goes back through gen_hook_free, which CountingHooks counts.
 */
#include "gen_charbuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "counting_hooks.h"
#include "indgen.h"

namespace {

// The buffer's text, embedded NUL bytes included.
std::string contents(const CharBuffer& b) { return std::string(b.text(), static_cast<size_t>(b.length())); }

// base <= read <= write < limit, and every byte from the write position to
// the limit is 0.
::testing::AssertionResult sound(const CharBuffer& b) {
  const char* base = b.storage();
  // A released buffer has no storage at all, and then both length and capacity must read 0.
  if (!base) {
    if (b.length() != 0 || b.capacity() != 0) return ::testing::AssertionFailure() << "no storage but text";
    return ::testing::AssertionSuccess();
  }
  const char* read = b.text();
  const char* write = read + b.length();
  const char* limit = base + b.capacity();
  // The write position may not reach the limit, so at least one zero byte follows the text and
  // text() can be read as a C string.
  if (read < base || write < read || write >= limit)
    return ::testing::AssertionFailure() << "positions out of order: read " << (read - base) << " write "
                                         << (write - base) << " capacity " << b.capacity();
  for (const char* p = write; p < limit; ++p)
    if (*p != 0) return ::testing::AssertionFailure() << "byte " << (p - base) << " after the text is not 0";
  return ::testing::AssertionSuccess();
}

// Growth gives twice the old capacity plus the count asked for, and happens when text and
// terminator no longer fit. Seven characters fill 8 bytes with the terminator, so the eighth moves
// the capacity to 2 * 8 + 1 = 17. Starting from "abc" in 4 bytes, one more character gives 2 * 4 +
// 1 = 9.
TEST(CharBufferGrowth, CapacitiesFollowTheGrowthRule) {
  CharBuffer b;
  EXPECT_EQ(b.capacity(), 8);
  for (int i = 0; i < 7; ++i) b.appendChar('a');
  EXPECT_EQ(b.capacity(), 8);
  b.appendChar('b');
  EXPECT_EQ(b.capacity(), 17);
  EXPECT_EQ(contents(b), "aaaaaaab");
  EXPECT_TRUE(sound(b));

  CharBuffer s;
  s.initFromString("abc");
  EXPECT_EQ(s.capacity(), 4);
  s.appendChar('d');
  EXPECT_EQ(s.capacity(), 9);
  EXPECT_EQ(contents(s), "abcd");

  CharBuffer chars;
  chars.appendChars("abcdefgh", 8);
  EXPECT_EQ(chars.capacity(), 2 * 8 + 8);
  // The NUL counts as text here, so the length rises from 8 to 9, while the capacity of 24 has
  // room for it.
  chars.appendNul();
  EXPECT_EQ(chars.length(), 9);

  // reserve() adds the request and one terminator byte to the capacity and does nothing when there
  // is room already, so reserve(5) leaves 29. grow() acts without asking whether there is room: 2
  // * 29 + 3 = 61.
  CharBuffer r;
  r.reserve(20);
  EXPECT_EQ(r.capacity(), 8 + 20 + 1);
  r.reserve(5);
  EXPECT_EQ(r.capacity(), 29);
  r.grow(3);
  EXPECT_EQ(r.capacity(), 61);

  // A request for 0 bytes still gets one, for the terminator. The first character then grows it to
  // 2 * 1 + 1 = 3.
  CharBuffer one;
  one.initWithCapacity(0);
  EXPECT_EQ(one.capacity(), 1);
  one.appendChar('x');
  EXPECT_EQ(one.capacity(), 3);
  EXPECT_EQ(contents(one), "x");
}

TEST(CharBufferGrowth, GrowthKeepsOffsetsAndZeroesTheNewTail) {
  CharBuffer b;
  b.appendString("  hello");
  b.skipBlanks();
  b.grow(100);
  EXPECT_EQ(contents(b), "hello");
  // The two skipped blanks stay in front of the text when the storage moves, so an offset taken
  // from storage() before the growth still holds after it.
  EXPECT_EQ(b.text() - b.storage(), 2);
  EXPECT_TRUE(sound(b));
}

// The count is an upper bound and the string's own end comes first. "abc" with a count of 1000
// needs 4 bytes and stays within 8; "defgh" then adds 5 characters, which gives 2 * 8 + 5 = 21.
// Sizing by INT32_MAX would overflow the capacity.
TEST(CharBufferGrowth, ACountBeyondTheTextDoesNotSizeTheGrowth) {
  CharBuffer b;
  b.appendChars("abc", 1000);
  EXPECT_EQ(contents(b), "abc");
  EXPECT_EQ(b.capacity(), 8);
  b.appendChars("defgh", INT32_MAX);
  EXPECT_EQ(contents(b), "abcdefgh");
  EXPECT_EQ(b.capacity(), 2 * 8 + 5);
  EXPECT_TRUE(sound(b));
}

// Applies a random run of operations to a buffer and to a plain string
// model, checking the text and the zero tail after every step.
TEST(CharBufferInvariant, ZeroTailHoldsAfterEveryOperation) {
  // The fixed seed makes each run take the same steps, so the operation and step in a failure
  // message can be reproduced.
  std::mt19937 rng(1234);
  const char* pieces[] = {"", "a", "ab c", " \t x \t", "say \"hi\"", "back\\slash", "0123456789abcdef"};
  CharBuffer b;
  std::string model;
  auto piece = [&] { return pieces[rng() % 7]; };
  for (int step = 0; step < 5000; ++step) {
    int op = static_cast<int>(rng() % 16);
    // Gives -2 to 9, so the calls below also see zero, -1 (which erase() takes as "to the end")
    // and a negative number without that meaning.
    int n = static_cast<int>(rng() % 12) - 2;
    switch (op) {
      case 0: {
        // One character in four is NUL, which appendChar() ignores; the model therefore grows for
        // the others alone. appendNul() is the way to store a NUL.
        char c = static_cast<char>(rng() % 4 == 0 ? 0 : 'a' + rng() % 26);
        b.appendChar(c);
        if (c) model += c;
        break;
      }
      case 1:
        b.appendNul();
        model += '\0';
        break;
      case 2: {
        const char* s = piece();
        b.appendChars(s, n);
        // strnlen stops at the count or at the end of the piece, whichever comes first, as
        // appendChars() must. A count of 0 or less appends nothing.
        if (n > 0) model.append(s, strnlen(s, static_cast<size_t>(n)));
        break;
      }
      case 3: {
        const char* s = piece();
        b.appendString(s);
        model += s;
        break;
      }
      case 4: {
        std::string s = piece();
        b.appendQuoted(s.c_str());
        model += '"';
        for (char c : s) {
          if (c == '\\' || c == '"') model += '\\';
          model += c;
        }
        model += '"';
        break;
      }
      case 5:
        // A count larger than the text empties it; std::string::erase limits the count in the same
        // way, so the model needs no extra check.
        b.skip(n);
        if (n > 0) model.erase(0, static_cast<size_t>(n));
        break;
      case 6:
        b.skipOne();
        if (!model.empty()) model.erase(0, 1);
        break;
      case 7:
        b.skipBlanks();
        // When the text is all blanks the search gives npos and everything is erased. An embedded
        // NUL is no blank and stops the skipping.
        model.erase(0, model.find_first_not_of(" \t"));
        break;
      case 8:
        b.dropLast();
        if (!model.empty()) model.pop_back();
        break;
      case 9:
        b.trimTrailingBlanks();
        while (!model.empty() && (model.back() == ' ' || model.back() == '\t')) model.pop_back();
        break;
      case 10: {
        int pos = static_cast<int>(rng() % 10) - 1;
        int len = static_cast<int>(model.size());
        b.erase(pos, n);
        // Only a position inside the text and a count of -1 or above 0 change anything. A count
        // running past the end is cut there by the model's erase as well.
        if (pos >= 0 && pos < len && n != 0 && n >= -1)
          model.erase(static_cast<size_t>(pos), n == -1 ? std::string::npos : static_cast<size_t>(n));
        break;
      }
      case 11:
        // Clearing is kept to one in eight of these picks, so that the text has time to grow long
        // between clears.
        if (rng() % 8 == 0) {
          b.clear();
          model.clear();
        }
        break;
      case 12:
        // The request lies a little below or above the current length and can be negative on a
        // near-empty buffer. In no case may the text change.
        b.reserve(static_cast<int32_t>(model.size()) + n);
        break;
      case 13:
        // grow() roughly doubles the capacity however little text there is, so the bound keeps
        // repeated calls from piling up storage.
        if (b.capacity() < 4096) b.grow(n);
        break;
      case 14: {
        const char* s = piece();
        b.assignString(s);
        model = s;
        break;
      }
      case 15: {
        // assignString() reads a C string, so what it can take from the buffer's own text ends at
        // the first embedded NUL. The model is cut at the same place before the start offset is
        // drawn.
        std::string tail = model.substr(0, model.find('\0'));
        // Assign the buffer's own text, or a part of it, to itself.
        size_t from = tail.empty() ? 0 : rng() % tail.size();
        b.assignString(b.text() + from);
        model = tail.substr(from);
        break;
      }
    }
    ASSERT_TRUE(sound(b)) << "after operation " << op << " at step " << step;
    ASSERT_EQ(contents(b), model) << "after operation " << op << " at step " << step;
  }
}

// Appending the buffer's own text, whole or in part, must read it before the
// storage grows under it; the quoted forms must not read what they append.
TEST(CharBufferAppend, OwnText) {
  CharBuffer b;
  b.initFromString("abcdefg");
  // Seven characters fill the 8 bytes, so this append has to grow the storage that its own
  // argument points into.
  b.appendString(b.text());
  EXPECT_EQ(contents(b), "abcdefgabcdefg");
  // Only "fg" is left from offset 12 of the 14 characters, so the count of 5 is cut to 2.
  b.appendChars(b.text() + 12, 5);
  EXPECT_EQ(contents(b), "abcdefgabcdefgfg");
  EXPECT_TRUE(sound(b));

  CharBuffer q;
  q.initFromString("a\"b");
  // The source must end where the text ended before the call. Reading on would pick up the opening
  // quote just written, and so on without end.
  q.appendQuoted(q.text());
  EXPECT_EQ(contents(q), "a\"b\"a\\\"b\"");
  q.initFromString("x y");
  q.appendMaybeQuoted(q.text());
  EXPECT_EQ(contents(q), "x y\"x y\"");
  q.appendQuotedChars(q.text(), 1);
  EXPECT_EQ(contents(q), "x y\"x y\"\"x\"");
  EXPECT_TRUE(sound(q));
}

TEST(CharBufferAppend, NulBytesAndQuoting) {
  CharBuffer b;
  b.appendChar(0);
  EXPECT_EQ(b.length(), 0);
  b.appendString("ab");
  b.appendNul();
  b.appendString("x");
  EXPECT_EQ(b.length(), 4);
  EXPECT_STREQ(b.text(), "ab");
  // The explicit length is needed because the constructor from a plain C string would stop at the
  // embedded NUL.
  EXPECT_EQ(contents(b), std::string("ab\0x", 4));
  // A null source appends nothing, not even a pair of quotes, whereas the empty string further
  // down gives two quotes.
  b.appendString(nullptr);
  b.appendQuoted(nullptr);
  b.appendMaybeQuoted(nullptr);
  b.appendMaybeQuotedChars(nullptr, 3);
  b.appendQuotedChars(nullptr, 3);
  b.appendStringObject(nullptr);
  EXPECT_EQ(b.length(), 4);

  CharBuffer q;
  q.appendMaybeQuoted("a \"b\"");
  EXPECT_EQ(contents(q), "\"a \\\"b\\\"\"");
  q.clear();
  // A backslash alone does not call for quotes, and without quotes it is not doubled. Once quotes
  // are written, backslashes and quotes inside are escaped.
  q.appendMaybeQuoted("plain\\text");
  EXPECT_EQ(contents(q), "plain\\text");
  q.clear();
  q.appendQuoted("c:\\dir");
  EXPECT_EQ(contents(q), "\"c:\\\\dir\"");
  q.clear();
  // The count applies to source characters: three are read, and the backslash put before the quote
  // comes on top.
  q.appendQuotedChars("ab\"cd", 3);
  EXPECT_EQ(contents(q), "\"ab\\\"\"");
  q.clear();
  // Only the counted part decides on quoting. "abc" has no blank and stays bare; with a count of 4
  // the blank comes in and brings the quotes. A count of -1 means the whole string.
  q.appendMaybeQuotedChars("abc def", 3);
  EXPECT_EQ(contents(q), "abc");
  q.clear();
  q.appendMaybeQuotedChars("abc def", 4);
  EXPECT_EQ(contents(q), "\"abc \"");
  q.clear();
  q.appendMaybeQuotedChars("abc def", -1);
  EXPECT_EQ(contents(q), "\"abc def\"");
  q.clear();
  q.appendMaybeQuotedChars("abcdef", -1);
  EXPECT_EQ(contents(q), "abcdef");
  q.clear();
  q.appendQuoted("");
  EXPECT_EQ(contents(q), "\"\"");
  EXPECT_TRUE(sound(q));

  // An apostrophe asks for quotes but a tab does not. With a count of 2 only "it" is looked at.
  EXPECT_EQ(CharBuffer::needsQuotes("it's", -1), 1);
  EXPECT_EQ(CharBuffer::needsQuotes("it's", 2), 0);
  EXPECT_EQ(CharBuffer::needsQuotes("tab\there", -1), 0);
  EXPECT_EQ(CharBuffer::needsQuotes(nullptr, -1), 0);
}

TEST(CharBufferRead, PeekLastSkipAndTrim) {
  CharBuffer b;
  EXPECT_EQ(b.peekChar(), 0);
  EXPECT_EQ(b.lastChar(), 0);
  // On an empty buffer these calls must leave the positions where they are.
  b.dropLast();
  b.skipOne();
  b.skip(5);
  EXPECT_EQ(b.length(), 0);
  b.appendString(" \t x\xE9 \t ");
  EXPECT_EQ(b.lastChar(), ' ');
  b.skipBlanks();
  EXPECT_EQ(b.peekChar(), 'x');
  b.trimTrailingBlanks();
  // The byte comes back as an unsigned value, 0xE9, and not as the negative number a signed char
  // would give.
  EXPECT_EQ(b.lastChar(), 0xE9);
  b.dropLast();
  EXPECT_EQ(contents(b), "x");
  b.skip(-1);
  EXPECT_EQ(contents(b), "x");
  b.skip(10);
  EXPECT_EQ(b.length(), 0);
  EXPECT_TRUE(sound(b));
}

TEST(CharBufferEdit, EraseTable) {
  struct Case {
    int pos, n;
    const char* expected;
  };
  // Positions count from the read position, which is why two characters are skipped first. A count
  // of -1 erases to the end, a larger count is cut at the end, and other negative counts, a count
  // of 0 or a position outside the text change nothing.
  const Case cases[] = {{1, -1, "a"}, {1, 2, "ad"},  {4, 1, "abcd"},  {1, 0, "abcd"},  {-1, 1, "abcd"},
                        {0, 4, ""},   {2, 99, "ab"}, {1, -2, "abcd"}, {3, 1, "abc"},   {0, 1, "bcd"}};
  for (const Case& c : cases) {
    CharBuffer b;
    b.appendString("xxabcd");
    b.skip(2);
    b.erase(c.pos, c.n);
    EXPECT_EQ(contents(b), c.expected) << c.pos << "," << c.n;
    EXPECT_TRUE(sound(b)) << c.pos << "," << c.n;
  }
}

TEST(CharBufferEdit, SubstringCopyOutAndFind) {
  CharBuffer b;
  b.appendString("abcd");
  struct Case {
    int pos, n;
    const char* expected;
  };
  const Case cases[] = {{1, 2, "bc"}, {1, -1, "bcd"}, {9, 1, ""},  {0, 4, "abcd"}, {0, 99, "abcd"},
                        {2, 0, ""},   {-1, 2, ""},    {1, -3, ""}, {3, 5, "d"}};
  for (const Case& c : cases) {
    CharBuffer part;
    b.substring(part, c.pos, c.n);
    EXPECT_EQ(contents(part), c.expected) << c.pos << "," << c.n;
    EXPECT_TRUE(sound(part));
  }
  // The target may be the source itself, so the part has to be taken before the target's old text
  // goes.
  b.substring(b, 1, 2);
  EXPECT_EQ(contents(b), "bc");

  CharBuffer s;
  s.appendString("abcd");
  s.skip(2);
  // Indexes are relative to the text after the skip: "cd" remains, so 'd' is at 1 and "ab" is not
  // found.
  EXPECT_EQ(s.findChar('d', 0), 1);
  EXPECT_EQ(s.findChar('c', 1), -1);
  // A search for 0 can find the terminator, whose index equals the length. A start beyond that
  // index, or a negative one, gives -1.
  EXPECT_EQ(s.findChar(0, 0), 2);
  EXPECT_EQ(s.findChar('d', 3), -1);
  EXPECT_EQ(s.findChar('d', -1), -1);
  EXPECT_EQ(s.findString("d"), 1);
  EXPECT_EQ(s.findString("ab"), -1);
  EXPECT_EQ(s.findString(""), 0);
  EXPECT_EQ(s.findString(nullptr), -1);
  char out[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  // The arguments after the target are count and start, with -1 for all the rest. No terminator is
  // written, which the '#' left in the third byte shows.
  EXPECT_EQ(s.copyOut(out, -1, 0), 2);
  EXPECT_EQ(std::string(out, 3), "cd#");
  EXPECT_EQ(s.copyOut(out, 1, 1), 1);
  EXPECT_EQ(out[0], 'd');
  EXPECT_EQ(s.copyOut(out, 5, 2), 0);
  EXPECT_EQ(s.copyOut(out, 5, 3), 0);

  CharBuffer nul;
  nul.appendString("ab");
  nul.appendNul();
  nul.appendString("cb");
  // Searching goes by length, so it passes the NUL at index 2 and finds the second 'b' at 4.
  // initCopy() likewise copies all five bytes, plus one for the terminator.
  EXPECT_EQ(nul.findChar('b', 2), 4);
  EXPECT_EQ(nul.findChar(0, 0), 2);
  CharBuffer copy;
  copy.initCopy(nul);
  EXPECT_EQ(contents(copy), std::string("ab\0cb", 5));
  EXPECT_EQ(copy.capacity(), 6);
}

TEST(CharBufferInit, ConstructionForms) {
  CharBuffer b;
  // Each init call here replaces what the buffer held and takes just the text plus a terminator: 3
  // + 1 = 4 bytes, or 2 + 1 = 3 when the string ends before the count.
  b.initFromChars("abcdef", 3);
  EXPECT_EQ(contents(b), "abc");
  EXPECT_EQ(b.capacity(), 4);
  b.initFromChars("ab", 10);
  EXPECT_EQ(contents(b), "ab");
  EXPECT_EQ(b.capacity(), 3);
  b.initFromChars(nullptr, 3);
  EXPECT_EQ(contents(b), "");
  b.initFromChars("ab", -1);
  EXPECT_EQ(contents(b), "");
  EXPECT_EQ(b.capacity(), 1);
  b.initFromString(nullptr);
  EXPECT_EQ(b.capacity(), 1);
  b.initWithCapacity(40);
  EXPECT_EQ(b.capacity(), 40);
  EXPECT_EQ(b.length(), 0);
  // Declared locally because the buffer depends on the layout alone: the pointer to the characters
  // has to be the first member.
  struct StringObject {
    const char* chars;
    int references;
  } object = {"object text", 1};
  b.initFromStringObject(&object);
  EXPECT_EQ(contents(b), "object text");
  b.appendStringObject(&object);
  EXPECT_EQ(contents(b), "object textobject text");
  b.skip(7);
  // Copying a buffer onto itself keeps the unread part, here what follows the seven characters
  // skipped.
  b.initCopy(b);
  EXPECT_EQ(contents(b), "textobject text");
  EXPECT_TRUE(sound(b));
}

TEST(CharBufferAssign, AssignTakesExactStorage) {
  CharBuffer a;
  a.appendString("xxhello");
  a.skip(2);
  CharBuffer b;
  b.appendString("something longer than that");
  // The longer old storage is not kept: five characters and a terminator give 6 bytes, and the
  // text starts at the front without the source's skipped prefix.
  b.assign(a);
  EXPECT_EQ(contents(b), "hello");
  EXPECT_EQ(b.capacity(), 6);
  EXPECT_EQ(b.text(), b.storage());
  b.assign(b);
  EXPECT_EQ(contents(b), "hello");
  b.assignString(nullptr);
  EXPECT_EQ(contents(b), "");
  EXPECT_EQ(b.capacity(), 1);
  b.assignString("a text");
  EXPECT_EQ(b.capacity(), 7);
  b.skip(2);
  // The argument points into the storage being replaced, so it must be read before that storage is
  // given up.
  b.assignString(b.text());
  EXPECT_EQ(contents(b), "text");
  EXPECT_EQ(b.capacity(), 5);
  b.assignString(b.storage() + 2);
  EXPECT_EQ(contents(b), "xt");
  EXPECT_TRUE(sound(b));
}

TEST(CharBufferClear, ClearZeroesAllAndKeepsCapacity) {
  CharBuffer b;
  b.appendString("some text here");
  b.skip(3);
  int32_t capacity = b.capacity();
  b.clear();
  EXPECT_EQ(b.capacity(), capacity);
  EXPECT_EQ(b.text(), b.storage());
  // The whole capacity is checked, the skipped front included, since sound() looks only behind the
  // write position.
  for (int i = 0; i < capacity; ++i) ASSERT_EQ(b.storage()[i], 0) << i;
}

// A buffer reused line by line, as the source reader uses it: after a long
// line, shorter ones, partly consumed or edited, each clear leaves all of
// the storage zeroed.
TEST(CharBufferClear, ReuseAfterALongLineLeavesAllStorageZeroed) {
  CharBuffer b;
  const std::string lines[] = {std::string(5000, 'L'), "short", "edited line", "", "x"};
  for (const std::string& line : lines) {
    b.appendString(line.c_str());
    // Shorter lines are left as appended. Of "short", the three edits leave "o", so clear() meets
    // text that neither starts nor ends where the append put it.
    if (line.size() > 3) {
      b.skip(2);
      b.erase(1, 1);
      b.dropLast();
    }
    b.clear();
    for (int i = 0; i < b.capacity(); ++i) ASSERT_EQ(b.storage()[i], 0) << line.substr(0, 10) << " at " << i;
    EXPECT_STREQ(b.text(), "");
  }
}

TEST(CharBufferRelease, HandsOverTheTextAtTheStartOfTheBlock) {
  CountingHooks hooks;
  {
    CharBuffer b;
    b.appendString("abcd");
    b.skip(2);
    // The remaining text is moved to the start of the block, because the caller can free only the
    // block's own address.
    char* block = b.release(false);
    EXPECT_STREQ(block, "cd");
    EXPECT_EQ(b.storage(), nullptr);
    EXPECT_EQ(b.length(), 0);
    EXPECT_STREQ(b.text(), "");
    EXPECT_EQ(b.release(false), nullptr);
    int frees = hooks.frees;
    gen_hook_free(block);
    EXPECT_EQ(hooks.frees, frees + 1);

    // A released buffer reads as empty and takes new storage when appended to.
    EXPECT_EQ(b.peekChar(), 0);
    // Without storage there is no terminator to find, so even the searches for 0 and for the empty
    // string give -1.
    EXPECT_EQ(b.findChar(0, 0), -1);
    EXPECT_EQ(b.findString(""), -1);
    b.clear();
    b.skipBlanks();
    b.erase(0, 1);
    EXPECT_TRUE(sound(b));
    b.appendChar('z');
    EXPECT_EQ(contents(b), "z");
    EXPECT_TRUE(sound(b));
    // The test now owns this block; the append that follows must take fresh storage and leave it
    // alone.
    char* second = b.release(false);
    b.appendString("longer text");
    EXPECT_EQ(contents(b), "longer text");
    EXPECT_TRUE(sound(b));
    gen_hook_free(second);
  }

  // With true the buffer object itself is given up too: it comes from new, and the test neither
  // deletes nor touches it after the call.
  CharBuffer* owned = new CharBuffer;
  owned->appendString("owned");
  char* block = owned->release(true);
  EXPECT_STREQ(block, "owned");
  gen_hook_free(block);
}

TEST(CharBufferRelease, DestructionFreesOnlyStorageStillHeld) {
  CountingHooks hooks;
  char* block = nullptr;
  {
    CharBuffer kept;
    CharBuffer released;
    block = released.release(false);
  }
  // Each constructor takes its storage at once, hence two allocations without any append. Only the
  // kept buffer frees its block; the other is freed below, after the counts are checked.
  EXPECT_EQ(hooks.zallocs, 2);
  EXPECT_EQ(hooks.frees, 1);
  gen_hook_free(block);
}

}  // namespace
