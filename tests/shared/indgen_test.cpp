/*
 * Exercises the allocation functions, the replaced global new and delete, the ring of scratch
 * buffers, and the ways in which the program ends. Calls that end the process run as death tests,
 * which check the exit code and often the full standard-error text: memory failures end with 3,
 * failed assertions with 1, other fatal ends with the caller's code. Releasing, exiting and
 * message output go through replaceable hooks, which a test swaps either inside the child or
 * through a scope object that puts the old one back. Messages begin with the program name, so
 * tests pin it with ProgNameScope before comparing text.
 */
#include "indgen.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>

#include "child_check.h"
#include "genout.h"
#include "prog_name_scope.h"

namespace {

using testing::ExitedWithCode;

// Matches the whole standard-error text of a death test exactly.
testing::Matcher<const std::string&> StderrIs(const std::string& text) { return testing::Eq(text); }

// Matches a standard-error text whose last line is `line`; a sanitizer may
// warn about a refused allocation on an earlier line.
testing::Matcher<const std::string&> StderrEndsWithLine(const std::string& line) {
  // Ties the match to the start of a line, so unexpected text in front of the message on the same
  // line makes it fail.
  std::string pattern = "(^|\n)";
  for (char ch : line) {
    // Escapes characters with a meaning in regular expressions; without this the parentheses in
    // "(0x... bytes requested)" would form a group instead of matching themselves.
    if (std::strchr("\\^$.|?*+()[]{}", ch)) pattern += '\\';
    pattern += ch;
  }
  return testing::ContainsRegex(pattern + "\n$");
}

// Looks at single bytes, so the block needs no particular alignment or type. An n of 0 counts as
// all zero.
bool all_zero(const void* block, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Counts releases made through the release cell while installed.
struct ReleaseCounter {
  // Static because the hook is a plain function pointer that carries no object. Each new counter
  // resets it, so nested counters would disturb one another.
  static int count;
  // Calls gen_free directly; going through the cell would call this function again without end.
  static void release(void* block) {
    ++count;
    gen_free(block);
  }
  // The old hook is saved in the initializer list, before the body overwrites the cell.
  ReleaseCounter() : saved(gen_alloc_hooks.release) {
    count = 0;
    gen_alloc_hooks.release = release;
  }
  // Runs even when a failed ASSERT leaves the test early, so later tests do not inherit the
  // counting hook.
  ~ReleaseCounter() { gen_alloc_hooks.release = saved; }
  void (*saved)(void*);
};
int ReleaseCounter::count = 0;

// A count of 0 gives null whatever the size, while a size of 0 with a count of 1 gives a real
// block that must still be released.
TEST(GenCalloc, CountZeroGivesNullAndSizeZeroGivesBlock) {
  EXPECT_EQ(gen_calloc(0, 100), nullptr);
  EXPECT_EQ(gen_calloc(0, UINT64_MAX), nullptr);
  void* empty = gen_calloc(1, 0);
  EXPECT_NE(empty, nullptr);
  gen_free(empty);
}

TEST(GenCalloc, BlockIsZeroFilled) {
  void* block = gen_calloc(16, 33);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(all_zero(block, 16 * 33));
  gen_free(block);
}

struct OverflowCase {
  // Becomes part of the generated test name, so it must stay unique and free of spaces and
  // punctuation.
  const char* name;
  uint64_t count;
  uint64_t size;
  // The two factors as the message prints them, in lower-case hex without padding.
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup; without it a case would be shown as a dump
// of its bytes.
void PrintTo(const OverflowCase& c, std::ostream* os) { *os << c.name; }

class GenCallocOverflow : public testing::TestWithParam<OverflowCase> {};

// Products that wrap to small values (2^32 * 2^32 wraps to 0) must still be
// caught, whatever a cheaper pre-test would conclude.
TEST_P(GenCallocOverflow, EndsWithCode3) {
  ProgNameScope name(nullptr);
  const OverflowCase& c = GetParam();
  std::string expected = std::string("fatal: Attempt to allocate ") + c.text + " bytes\n";
  EXPECT_EXIT(gen_calloc(c.count, c.size), ExitedWithCode(3), StderrIs(expected));
}

// Each product exceeds 64 bits but leaves a different remainder: 3 * 0x5555555555555556 is 2^64 +
// 2 and wraps to 2, 0x100000001 squared wraps to 0x200000001, and UINT64_MAX * 2 wraps to 2^64 -
// 2. A check of the wrapped product alone could take the small ones for valid sizes.
INSTANTIATE_TEST_SUITE_P(
    Products, GenCallocOverflow,
    testing::Values(OverflowCase{"TwoPow33Squared", 1ull << 33, 1ull << 33, "0x200000000 * 0x200000000"},
                    OverflowCase{"WrapsToZero", 1ull << 32, 1ull << 32, "0x100000000 * 0x100000000"},
                    OverflowCase{"MaxTimesTwo", UINT64_MAX, 2, "0xffffffffffffffff * 0x2"},
                    OverflowCase{"WrapsToTwo", 3, 0x5555555555555556ull, "0x3 * 0x5555555555555556"},
                    OverflowCase{"SumBelowPretestBound", 0x100000001ull, 0xFFFFFFFFull + 2, "0x100000001 * 0x100000001"}),
    [](const testing::TestParamInfo<OverflowCase>& info) { return std::string(info.param.name); });

// 1 * 2^62 does not overflow, so the request gets past the product check and is turned down by the
// allocator itself, which leads to the other message.
TEST(GenCalloc, RefusedBlockIsOutOfMemoryExit) {
  ProgNameScope name(nullptr);
  EXPECT_EXIT(gen_calloc(1, 1ull << 62), ExitedWithCode(3),
              StderrEndsWithLine("fatal: Out of memory (0x4000000000000000 bytes requested)"));
}

TEST(GenRealloc, SizeZeroOrNegativeReleasesAndGivesNull) {
  for (int64_t size : {int64_t{0}, int64_t{-5}}) {
    // Built anew in each round, which sets the count back to 0; one release per size is expected.
    ReleaseCounter counter;
    void* block = gen_calloc(1, 8);
    EXPECT_EQ(gen_realloc(block, size), nullptr);
    EXPECT_EQ(ReleaseCounter::count, 1) << size;
  }
}

// Ten bytes hold nine letters and the terminator, filling the first block exactly. Growing to
// 100000 bytes must carry them over even if the block moves.
TEST(GenRealloc, NullBlockGivesZeroedBlockAndGrowthKeepsContents) {
  char* block = static_cast<char*>(gen_realloc(nullptr, 10));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(all_zero(block, 10));
  std::memcpy(block, "abcdefghi", 10);
  block = static_cast<char*>(gen_realloc(block, 100000));
  EXPECT_STREQ(block, "abcdefghi");
  gen_free(block);
}

TEST(GenRealloc, RefusedGrowthIsOutOfMemoryExit) {
  ProgNameScope name(nullptr);
  // The inner allocation is evaluated in the child as well, so the parent has nothing to release.
  // 2^62 is still positive as a signed size and therefore counts as growth, not as a release.
  EXPECT_EXIT(gen_realloc(gen_calloc(1, 8), int64_t{1} << 62), ExitedWithCode(3),
              StderrEndsWithLine("fatal: Out of memory (0x4000000000000000 bytes requested)"));
}

// Index 3 is the last of the first four elements, so its survival shows that the count was scaled
// by the element size.
TEST(GenReallocArray, MultipliesCountAndSize) {
  int* values = static_cast<int*>(gen_realloc_array(nullptr, 4, sizeof(int)));
  ASSERT_NE(values, nullptr);
  values[3] = 7;
  values = static_cast<int*>(gen_realloc_array(values, 1000, sizeof(int)));
  EXPECT_EQ(values[3], 7);
  gen_free(values);
}

// A wrapped or negative product would shrink or release the block.
TEST(GenReallocArray, OverflowEndsWithCode3) {
  ProgNameScope name(nullptr);
  EXPECT_EXIT(gen_realloc_array(nullptr, 1ull << 32, 1ull << 32), ExitedWithCode(3),
              StderrIs("fatal: Attempt to allocate 0x100000000 * 0x100000000 bytes\n"));
  // 2^62 * 2 is 2^63, which fits an unsigned 64-bit value but is negative as the signed size that
  // gen_realloc takes, so a test for wrapping alone would let it through.
  EXPECT_EXIT(gen_realloc_array(nullptr, 1ull << 62, 2), ExitedWithCode(3),
              StderrIs("fatal: Attempt to allocate 0x4000000000000000 * 0x2 bytes\n"));
}

// A null address is ignored and adds nothing to the count, so the 1 comes from the real block
// alone.
TEST(GenFreeAndNull, ReleasesAndClears) {
  ReleaseCounter counter;
  gen_free_and_null(nullptr);
  void* block = gen_calloc(1, 4);
  gen_free_and_null(&block);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(ReleaseCounter::count, 1);
}

TEST(GenMemdup, CopiesBytesAndNullGivesNull) {
  EXPECT_EQ(gen_memdup(nullptr, 5), nullptr);
  // Zero bytes in the middle show that the copy goes by length and does not stop at a terminator.
  const char bytes[5] = {'a', 0, 'b', 0, 'c'};
  void* copy = gen_memdup(bytes, sizeof bytes);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy, bytes, sizeof bytes), 0);
  gen_free(copy);
}

// ---- Global object allocation ----

struct alignas(64) Wide {
  // The alignment of 64 rounds the size of the type up to 128 and makes new expressions choose the
  // aligned operators.
  char bytes[100];
};

// The blocks are given back through plain, sized and nothrow forms of delete, not always the
// counterpart of the new that made them, so all the forms have to share one allocator.
TEST(GlobalNew, EveryFormGivesZeroedBlocks) {
  void* single = ::operator new(64);
  void* array = ::operator new[](64);
  void* nothrow = ::operator new(64, std::nothrow);
  void* nothrow_array = ::operator new[](64, std::nothrow);
  for (void* block : {single, array, nothrow, nothrow_array}) {
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(all_zero(block, 64));
  }
  ::operator delete(single);
  ::operator delete[](array, 64);
  ::operator delete(nothrow, std::nothrow);
  ::operator delete[](nothrow_array);
}

// C++ demands a non-null pointer for a size of 0, unlike gen_calloc with a count of 0, so the two
// must not be treated alike.
TEST(GlobalNew, SizeZeroGivesDistinctBlocks) {
  void* a = ::operator new(0);
  void* b = ::operator new[](0, std::nothrow);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_NE(a, b);
  ::operator delete(a);
  ::operator delete[](b);
}

TEST(GlobalNew, AlignedFormsAreAlignedAndZeroed) {
  // 100 is not a multiple of any of these alignments, so the operators have to accept a size that
  // does not fit the alignment evenly.
  for (size_t align : {size_t{8}, size_t{64}, size_t{4096}}) {
    std::align_val_t al{align};
    void* single = ::operator new(100, al);
    void* array = ::operator new[](100, al, std::nothrow);
    for (void* block : {single, array}) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % align, 0u) << align;
      EXPECT_TRUE(all_zero(block, 100));
    }
    ::operator delete(single, 100, al);
    ::operator delete[](array, al, std::nothrow);
  }
  Wide* wide = new Wide;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 64, 0u);
  delete wide;
}

// One release is expected per delete expression, not per element: the array of two Wide objects
// adds 1. Other deletes made while the counter is installed would be counted too, so nothing else
// should be allocated in between.
TEST(GlobalNew, DeleteGoesThroughReleaseCell) {
  ReleaseCounter counter;
  // Volatile pointers keep the compiler from eliding the pairs.
  int* volatile one = new int(3);
  delete one;
  Wide* volatile wide = new Wide[2];
  delete[] wide;
  EXPECT_EQ(ReleaseCounter::count, 2);
}

TEST(GlobalNew, RefusedObjectIsOutOfMemoryExit) {
  ProgNameScope name(nullptr);
  // Volatile hides the constants from the compiler, which could otherwise warn about the
  // impossible sizes or drop the new and delete pair.
  volatile size_t huge = 1ull << 62;
  volatile size_t largest = SIZE_MAX;
  EXPECT_EXIT(::operator delete(::operator new(huge)), ExitedWithCode(3),
              StderrEndsWithLine("fatal: Out of memory (0x4000000000000000 bytes requested)"));
  // The nothrow form ends the process too, so callers of it never see null for lack of memory.
  EXPECT_EXIT(::operator delete(::operator new(largest, std::nothrow)), ExitedWithCode(3),
              StderrEndsWithLine("fatal: Out of memory (0xFFFFFFFFFFFFFFFF bytes requested)"));
}

// ---- Out of memory report ----

TEST(GenOutOfMemory, WritesSixteenDigitsWithoutProgramName) {
  ProgNameScope name(nullptr);
  // 4096 is 0x1000, padded with zeros to sixteen digits.
  EXPECT_EXIT(gen_out_of_memory(4096), ExitedWithCode(3),
              StderrIs("fatal: Out of memory (0x0000000000001000 bytes requested)\n"));
}

// The name goes before the level. The digits are upper case here, unlike those in the overflow
// message.
TEST(GenOutOfMemory, StartsWithProgramNameOnceSet) {
  ProgNameScope name("prog");
  EXPECT_EXIT(gen_out_of_memory(0xABCDEF0123456789ull), ExitedWithCode(3), StderrIs("prog: fatal: Out of memory (0xABCDEF0123456789 bytes requested)\n"));
}

// ---- Scratch ring (run in a fresh process: the ring is process-wide) ----

class TmpbufTest : public testing::Test {
 protected:
  // The threadsafe style starts the test program again for each death test, so the ring is empty
  // when the checks begin. A plain fork would inherit buffers used earlier.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Fills entries 0 to 7, then follows the position: the ninth call wraps to entry 0, the next gets
// entry 1, the call with size 0 takes none, and the last gets entry 2. Each failure has its own
// exit code, and 10 + i names the entry that repeated the first.
void check_ring_of_eight() {
  void* first[8];
  for (void*& buffer : first) buffer = gen_tmpbuf(8, 16);
  for (int i = 1; i < 8; ++i) {
    if (first[i] == first[0]) std::_Exit(10 + i);
  }
  if (gen_tmpbuf(8, 16) != first[0]) std::_Exit(20);
  // The capacity never shrinks: ring size 2 still cycles through 8 entries.
  if (gen_tmpbuf(2, 16) != first[1]) std::_Exit(21);
  // A size of 0 gives null without moving the ring on; otherwise the next call would return
  // first[3].
  if (gen_tmpbuf(0, 0) != nullptr) std::_Exit(22);
  if (gen_tmpbuf(2, 16) != first[2]) std::_Exit(23);
  std::exit(0);
}

TEST_F(TmpbufTest, NinthCallOfRingEightReturnsFirstBuffer) {
  EXPECT_EXIT(check_ring_of_eight(), ExitedWithCode(0), "");
}

// If 0 or -3 were taken as anything but 1, the second call would get another buffer or fail.
void check_ring_below_one() {
  void* first = gen_tmpbuf(0, 8);
  if (!first || gen_tmpbuf(-3, 8) != first) std::_Exit(30);
  std::exit(0);
}

TEST_F(TmpbufTest, RingSizeBelowOneCountsAsOne) { EXPECT_EXIT(check_ring_below_one(), ExitedWithCode(0), ""); }

// A size beyond the signed sizes of the reallocation cell must not reach it
// as a negative size (which would release the buffer).
TEST(Tmpbuf, SizeBeyondSignedRangeIsOutOfMemoryExit) {
  ProgNameScope name(nullptr);
  EXPECT_EXIT(gen_tmpbuf(1, UINT64_MAX), ExitedWithCode(3),
              StderrIs("fatal: Out of memory (0xFFFFFFFFFFFFFFFF bytes requested)\n"));
}

// The ring's capacity never shrinks, so a ring of one entry is tested in a
// freshly started process (the threadsafe style re-runs the program).
TEST(Tmpbuf, BufferGrowsAndZeroedAndStrdupForms) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With a ring of one, each call gets the same entry, so "abc" must survive growth from 4 to
  // 100000 bytes. Setting the last byte to 'z' then makes sure that the zeroed form clears the
  // whole buffer and does not rely on fresh memory.
  RUN_IN_CHILD({
    char* small = static_cast<char*>(gen_tmpbuf(1, 4));
    std::memcpy(small, "abc", 4);
    char* large = static_cast<char*>(gen_tmpbuf(1, 100000));
    CHILD_CHECK(std::strcmp(large, "abc") == 0);
    large[99999] = 'z';
    unsigned char* zeroed = static_cast<unsigned char*>(gen_tmpbuf_zeroed(1, 100000));
    CHILD_CHECK(all_zero(zeroed, 100000));
    CHILD_CHECK(gen_tmpbuf_zeroed(1, 0) == nullptr);
    CHILD_CHECK(gen_tmpbuf_strdup(4, nullptr) == nullptr);
    CHILD_CHECK(std::strcmp(gen_tmpbuf_strdup(4, "scratch text"), "scratch text") == 0);
    CHILD_CHECK(std::strcmp(gen_tmpbuf_strdup(4, ""), "") == 0);
  });
  GTEST_FLAG_SET(death_test_style, "fast");
}

// ---- Exit handler ----

void report_exit_state() {
  void* block = gen_calloc(1, 32);
  // Written to standard error because that is the stream a death test captures.
  std::fprintf(stderr, "exiting=%d noop=%d\n", gen_exiting, gen_alloc_hooks.release == gen_free_noop);
  // Released twice: a real release would be caught as a double free.
  gen_hook_free(block);
  gen_hook_free(block);
  std::fputs("released\n", stderr);
}

// The handler registered with atexit must already find the exiting flag set and the release cell
// pointing at the no-op, so blocks still in use by other handlers are not pulled away during
// shutdown.
TEST(GenExitHandler, NormalExitRunsHandlersWithReleaseDisabled) {
  EXPECT_EXIT(
      {
        std::atexit(report_exit_state);
        gen_exit_hook(4);
      },
      ExitedWithCode(4), StderrIs("exiting=1 noop=1\nreleased\n"));
}

void must_not_run() { std::_Exit(9); }
void exit_again() { gen_exit_hook(7); }

// Handlers run in reverse order of registration, so exit_again comes first and asks for 7 while
// the exit with 4 is under way. The process must end right there; if the remaining handler ran,
// the code would be 9.
TEST(GenExitHandler, NestedExitEndsAtOnceWithSecondCode) {
  EXPECT_EXIT(
      {
        std::atexit(must_not_run);
        std::atexit(exit_again);
        gen_exit_hook(4);
      },
      ExitedWithCode(7), "");
}

// Returns instead of ending the process, which breaks what callers of the hook expect.
void returning_exit_hook(int code) { std::fprintf(stderr, "hook %d\n", code); }

// Functions declared not to return must end the process themselves, with the same code, if the
// hook comes back. Each replacement is made inside the child, so the parent keeps its own hook.
TEST(GenExitHandler, NoreturnFunctionsEndEvenWhenHookReturns) {
  ProgNameScope name(nullptr);
  EXPECT_EXIT(
      {
        gen_exit_hook = returning_exit_hook;
        gen_fatal(5, "stopping");
      },
      ExitedWithCode(5), StderrIs("fatal: stopping\nhook 5\n"));
  EXPECT_EXIT(
      {
        gen_exit_hook = returning_exit_hook;
        gen_exit_success();
      },
      ExitedWithCode(0), StderrIs("hook 0\n"));
  EXPECT_EXIT(
      {
        gen_exit_hook = returning_exit_hook;
        gen_assertf(false, "no");
      },
      ExitedWithCode(1), StderrIs("assertion: no\nhook 1\n"));
  EXPECT_EXIT(
      {
        gen_exit_hook = returning_exit_hook;
        gen_out_of_memory(1);
      },
      ExitedWithCode(3), testing::ContainsRegex("requested\\)\nhook 3\n$"));
}

// ---- Fatal exits and assertions ----

class FatalTest : public testing::Test {
 protected:
  ProgNameScope m_name{"prog"};
};

// A code of 0 drops the word "fatal" from the message, since the end is then not a failure.
TEST_F(FatalTest, FatalUsesCallersCodeAndLevel) {
  EXPECT_EXIT(gen_fatal(0, "stop"), ExitedWithCode(0), StderrIs("prog: stop\n"));
  EXPECT_EXIT(gen_fatal(5, "bad %d", 2), ExitedWithCode(5), StderrIs("prog: fatal: bad 2\n"));
}

TEST_F(FatalTest, PerrorExitAppendsSystemErrorText) {
  std::string expected = std::string("prog: fatal: cannot open x: ") + std::strerror(ENOENT) + "\n";
  EXPECT_EXIT(
      {
        errno = ENOENT;
        gen_perror_exit(6, "cannot open %s", "x");
      },
      ExitedWithCode(6), StderrIs(expected));
}

TEST_F(FatalTest, ExitSuccessEndsWithZero) { EXPECT_EXIT(gen_exit_success(), ExitedWithCode(0), StderrIs("")); }

TEST_F(FatalTest, AssertfReportsAndExitsWithOne) {
  gen_assertf(true, "never %d", 1);
  EXPECT_EXIT(gen_assertf(false, "bad %d", 3), ExitedWithCode(1), StderrIs("prog: assertion: bad 3\n"));
}

struct AssertCase {
  const char* name;
  // Null and empty both leave out the closing "in prog".
  const char* program;
  // Printed in parentheses unless it is null or a single character: "x" gives the short form,
  // while "xy" is shown.
  const char* expression;
  // 0 means none and prints nothing; other values, negative ones included, appear in brackets.
  int identifier;
  const char* text;
};

void PrintTo(const AssertCase& c, std::ostream* os) { *os << c.name; }

class GenAssertTest : public testing::TestWithParam<AssertCase> {};

TEST_P(GenAssertTest, ReportsThroughDefaultHandlerAndExitsWithOne) {
  const AssertCase& c = GetParam();
  ProgNameScope name(c.program);
  // A condition that holds must simply return; if it ended the process, the whole test run would
  // stop here.
  gen_assert(1, c.expression, "f.c", 12, c.identifier);
  EXPECT_EXIT(gen_assert(0, c.expression, "f.c", 12, c.identifier), ExitedWithCode(1), StderrIs(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, GenAssertTest,
    testing::Values(AssertCase{"ShortForm", "prog", "x", 0, "Assertion failed in 'f.c' on line 12 in prog\n"},
                    AssertCase{"ExpressionAndIdentifier", "prog", "n > 0", 7, "Assertion (n > 0) [7] failed in 'f.c' on line 12 in prog\n"},
                    AssertCase{"NullExpression", "prog", nullptr, -2, "Assertion [-2] failed in 'f.c' on line 12 in prog\n"},
                    AssertCase{"NoProgramName", nullptr, "n > 0", 0, "Assertion (n > 0) failed in 'f.c' on line 12\n"},
                    AssertCase{"EmptyProgramName", "", "xy", 0, "Assertion (xy) failed in 'f.c' on line 12\n"}),
    [](const testing::TestParamInfo<AssertCase>& info) { return std::string(info.param.name); });

void swallow_message(GenMessageCode, const char*, va_list) {}

// The message hook discards everything, yet the report still appears, so the default assertion
// handler does not depend on that hook. The pattern leaves the directory and line number open,
// because both change with the build and with edits to the file.
TEST_F(FatalTest, AssertReportSurvivesReplacedMessageHook) {
  EXPECT_EXIT(
      {
        gen_message_hook = swallow_message;
        GEN_ASSERT(1 + 1 == 3);
      },
      ExitedWithCode(1),
      testing::MatchesRegex("Assertion \\(1 \\+ 1 == 3\\) failed in '.*indgen_test.cpp' on line [0-9]+ in prog\n"));
}

// The word is cleared and its own address returned; a null address is accepted and returned as it
// is.
TEST(GenAssertHook, ClearsWordWhenGiven) {
  uint64_t word = 0x1234;
  EXPECT_EQ(gen_assert_hook(&word, "text"), &word);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(gen_assert_hook(nullptr, "text"), nullptr);
  EXPECT_EQ(gen_note_event("ASSERT", 0), 0);
}

}  // namespace
