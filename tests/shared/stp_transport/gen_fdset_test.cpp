// The socket readiness set and its hash of readiness flags: the select()
// layout of the arrays, growth past 64 sockets and past 16 keys, the wait
// over real sockets, the sleep without sockets, the reuse of storage and the
// fatal end of a failed allocation.
#include "gen_fdset.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "counting_hooks.h"
#include "indgen.h"
#include "plat_error.h"
#include "plat_socket.h"
#include "socket_faults.h"
#include "socket_pair.h"

namespace {

// A set that is released at the end of the test.
struct ReadySet {
  // The braces zero the set before the constructor's reset runs. A reset keeps storage that is
  // already there, so it must not meet stray pointers.
  FdReadySet set{};
  ReadySet() { gen_fdset_reset(&set); }
  ~ReadySet() { gen_fdset_release(&set); }
  // A copy would share the array pointers, and both destructors would then release the same
  // storage.
  ReadySet(const ReadySet&) = delete;
  ReadySet& operator=(const ReadySet&) = delete;
  FdReadySet* operator->() { return &set; }
  FdReadySet* get() { return &set; }
};

// The count and the sockets of an array, read as the select() layout lays
// them out: a 32-bit count in the first 8 bytes, then 64-bit slots.
std::vector<int64_t> socketsOf(const uint64_t* storage) {
  // Only the first four bytes of the 8-byte head hold the count, so they are copied out alone and
  // the rest of that word is left out of the value. The sockets start at storage[1].
  uint32_t count = 0;
  std::memcpy(&count, storage, sizeof count);
  std::vector<int64_t> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(static_cast<int64_t>(storage[1 + i]));
  return out;
}

// ---- The arrays ------------------------------------------------------------------

TEST(FdReadySet, AResetGivesEachArray64SlotsAndEmptiesThem) {
  ReadySet s;
  EXPECT_EQ(s->highest, 0);
  EXPECT_EQ(s->readCapacity, 64u);
  EXPECT_EQ(s->writeCapacity, 64u);
  EXPECT_EQ(s->errorCapacity, 64u);
  ASSERT_NE(s->readyFlags, nullptr);
  gen_fdset_add(9, s.get(), GEN_FD_READ | GEN_FD_ERROR);
  gen_fdset_add(4, s.get(), GEN_FD_WRITE);
  gen_fdset_add(12, s.get(), 0);
  // The highest is one more than the largest socket number added, as the first argument of
  // select() wants: 12 gives 13, although 12 went into none of the arrays.
  EXPECT_EQ(s->highest, 13) << "a socket without bits still raises the highest";
  EXPECT_EQ(socketsOf(s->readStorage), std::vector<int64_t>({9}));
  EXPECT_EQ(socketsOf(s->writeStorage), std::vector<int64_t>({4}));
  EXPECT_EQ(socketsOf(s->errorStorage), std::vector<int64_t>({9}));
  // Adding appends without looking for the socket first, so the array's count is a count of adds,
  // not of distinct sockets.
  gen_fdset_add(9, s.get(), GEN_FD_READ);
  EXPECT_EQ(socketsOf(s->readStorage), std::vector<int64_t>({9, 9})) << "added twice, held twice";
  const uint64_t* kept = s->readStorage;
  gen_fdset_reset(s.get());
  EXPECT_EQ(s->highest, 0);
  EXPECT_TRUE(socketsOf(s->readStorage).empty());
  EXPECT_EQ(s->readStorage, kept) << "a reset keeps the storage";
}

TEST(FdReadySet, The65thSocketDoublesTheArrayTo128) {
  ReadySet s;
  // Sockets 100 to 163 fill the 64 slots exactly. They are plain numbers that need not be open,
  // because nothing waits on them.
  for (int64_t socket = 100; socket < 164; ++socket) gen_fdset_add(socket, s.get(), GEN_FD_READ);
  EXPECT_EQ(s->readCapacity, 64u);
  gen_fdset_add(164, s.get(), GEN_FD_READ);
  EXPECT_EQ(s->readCapacity, 128u);
  // Each array grows on its own: 65 read sockets leave the write array at 64.
  EXPECT_EQ(s->writeCapacity, 64u);
  // The first and last entries show that growing carried the old sockets over in order and put the
  // new one behind them.
  const std::vector<int64_t> held = socketsOf(s->readStorage);
  ASSERT_EQ(held.size(), 65u);
  EXPECT_EQ(held.front(), 100);
  EXPECT_EQ(held.back(), 164);
}

// ---- The wait ------------------------------------------------------------------------

TEST(FdReadySet, TheWaitRecordsEachSocketsReadinessAndLeavesOnlyReadySocketsInTheArrays) {
  SocketPair ready;
  SocketPair quiet;
  ready.send();
  ReadySet s;
  gen_fdset_add(ready.end[0], s.get(), GEN_FD_READ | GEN_FD_WRITE | GEN_FD_ERROR);
  gen_fdset_add(quiet.end[0], s.get(), GEN_FD_READ);
  // A zero time-out makes the wait look once and return, so the quiet socket cannot block the
  // test.
  const GenTimeval none{0, 0};
  // The answer counts array entries, not sockets: one ready socket counts once for reading and
  // once for writing, and the quiet one adds nothing.
  EXPECT_EQ(gen_fdset_select(s.get(), &none), 2) << "readable and writable: one entry in each array";
  EXPECT_EQ(gen_fdset_test(ready.end[0], s.get(), GEN_FD_READ | GEN_FD_WRITE), 3);
  EXPECT_EQ(gen_fdset_test(ready.end[0], s.get(), GEN_FD_ERROR), 0);
  EXPECT_EQ(gen_fdset_test(quiet.end[0], s.get(), 7), 0);
  EXPECT_EQ(gen_fdset_test(ready.end[1], s.get(), 7), 0) << "a socket not added";
  EXPECT_EQ(socketsOf(s->readStorage), std::vector<int64_t>({ready.end[0]}));
  EXPECT_EQ(socketsOf(s->writeStorage), std::vector<int64_t>({ready.end[0]}));
  EXPECT_TRUE(socketsOf(s->errorStorage).empty());
}

TEST(FdReadySet, EverySocketOfASetPast64IsWatched) {
  std::vector<SocketPair> pairs(70);
  ReadySet s;
  for (SocketPair& pair : pairs) gen_fdset_add(pair.end[0], s.get(), GEN_FD_READ);
  // The chosen pairs lie on both sides of the 64-slot border: 3 is within the first 64, 66 is
  // beyond it and 69 is the very last. A wait that stopped at 64 would answer 1.
  pairs[3].send();
  pairs[66].send();
  pairs[69].send();
  const GenTimeval none{0, 0};
  EXPECT_EQ(gen_fdset_select(s.get(), &none), 3);
  for (size_t i = 0; i < pairs.size(); ++i) {
    const bool sent = i == 3 || i == 66 || i == 69;
    EXPECT_EQ(gen_fdset_test(pairs[i].end[0], s.get(), GEN_FD_READ), sent ? GEN_FD_READ : 0) << i;
  }
  // Only sockets found ready get an entry in the hash, so 70 watched sockets leave 3 entries.
  EXPECT_EQ(s->readyFlags->entryCount, 3);
}

// The poll of the set, seen through the socket seam: what it was asked.
struct PollRecorder {
  // The members are static because the seam holds a plain function pointer, which cannot carry a
  // recorder object. The starting values of count and timeout differ from every value the test
  // expects, so a call that never arrives cannot pass as a right one.
  static inline unsigned long count = 99;
  static inline int timeout = -99;
  static inline int calls = 0;
  static int poll(void*, unsigned long n, int timeout_ms) {
    count = n;
    timeout = timeout_ms;
    ++calls;
    return 0;
  }
  // The whole table is copied in the initialiser, before the poll entry is replaced, so the
  // destructor can put back exactly what was there.
  PollRecorder() : saved(plat_socket_ops) {
    calls = 0;
    plat_socket_ops.poll = poll;
  }
  ~PollRecorder() { plat_socket_ops = saved; }
  PlatSocketOps saved;
};

TEST(FdReadySet, WithoutSocketsTheWaitSleepsForTheWholeTimeOutAndAnswers0) {
  ReadySet s;
  PollRecorder poll;
  const GenTimeval wait{2, 345678};
  EXPECT_EQ(gen_fdset_select(s.get(), &wait), 0);
  EXPECT_EQ(PollRecorder::calls, 1);
  EXPECT_EQ(PollRecorder::count, 0u) << "a sleep, over no descriptor";
  // Poll takes milliseconds: 2 s gives 2000 and 345678 µs gives 345, together 2345. The remaining
  // 678 µs are dropped.
  EXPECT_EQ(PollRecorder::timeout, 2345);
  // The recorder's poll returns 0 at once, so even the endless wait comes back here.
  EXPECT_EQ(gen_fdset_select(s.get(), nullptr), 0);
  EXPECT_EQ(PollRecorder::timeout, -1) << "no time-out: a sleep without end";
}

TEST(FdReadySet, ATimeOutEmptiesTheArraysAndAFailedPollAnswersMinus1) {
  SocketPair quiet;
  ReadySet s;
  gen_fdset_add(quiet.end[0], s.get(), GEN_FD_READ);
  const GenTimeval none{0, 0};
  EXPECT_EQ(gen_fdset_select(s.get(), &none), 0);
  EXPECT_TRUE(socketsOf(s->readStorage).empty()) << "select leaves only ready sockets";
  // The time-out has emptied the arrays, so the set must be filled again before the next wait; a
  // caller has to do this for every round.
  gen_fdset_reset(s.get());
  gen_fdset_add(quiet.end[0], s.get(), GEN_FD_READ);
  SocketFaults faults;
  faults.fail(SocketFaults::kPoll, EINTR);
  EXPECT_EQ(gen_fdset_select(s.get(), &none), 0) << "an interrupted poll is repeated";
  // Two calls: the one that failed with EINTR and its repetition, which ran into the zero
  // time-out.
  EXPECT_EQ(faults.calls(SocketFaults::kPoll), 2);
  // Other errors are not repeated: the wait answers -1, and ENOMEM is reported under its Winsock
  // name.
  faults.fail(SocketFaults::kPoll, ENOMEM);
  EXPECT_EQ(gen_fdset_select(s.get(), &none), -1);
  EXPECT_EQ(plat_get_last_error(), PLAT_WSAENOBUFS);
}

TEST(FdReadySet, ASteadySetOfSocketsAllocatesNothingPerWait) {
  std::vector<SocketPair> pairs(20);
  ReadySet s;
  const GenTimeval none{0, 0};
  auto round = [&] {
    gen_fdset_reset(s.get());
    for (SocketPair& pair : pairs) gen_fdset_add(pair.end[0], s.get(), GEN_FD_READ | GEN_FD_WRITE);
    gen_fdset_select(s.get(), &none);
  };
  // The first round may allocate: 20 sockets take the hash past its 16 buckets. Counting starts
  // only after it, and two further rounds show that reuse holds more than once.
  round();
  CountingHooks hooks;
  round();
  round();
  EXPECT_EQ(hooks.allocations(), 0);
}

// ---- The hash of readiness flags ---------------------------------------------------------

TEST(IntFlagHash, KeysAreSignExtendedAndMixed) {
  // The full 64-bit results are fixed here, so a change to the mixing, or to how a negative key is
  // widened, shows up at once.
  EXPECT_EQ(gen_inthash_mix(-1), 0xffff00002374039aull) << "-1 as the 64-bit value with all bits set";
  EXPECT_EQ(gen_inthash_mix(0), 0x4636b9c900000000ull);
  EXPECT_EQ(gen_inthash_mix(1), 0x4636b9c923744b91ull);
}

TEST(IntFlagHash, The17thKeyDoublesTheBucketsAndEveryKeyKeepsItsFlags) {
  IntFlagHash* hash = nullptr;
  gen_inthash_reset(&hash);
  EXPECT_EQ(hash->bucketCount, 0);
  // Without buckets there is no link to point at, so find answers null itself. Once buckets exist,
  // a missing key gives a valid link that holds null, as checked further down.
  EXPECT_EQ(gen_inthash_find(hash, 5), nullptr) << "no buckets yet";
  EXPECT_EQ(gen_inthash_get(hash, 5, -1), 0);
  const int32_t keys[] = {-1, 0, 1, 7, 16, 17, 23, 31, 32, 1000, -1000, 65535, 3, 4, 5, 6, 99};
  // The flags run through 1, 2 and 4 by index, so key 16 at index 4 gets 1 << 1 = 2. Neighbouring
  // keys differ, which would expose flags mixed up when the buckets double.
  for (int32_t i = 0; i < 16; ++i) gen_inthash_or(hash, keys[i], 1 << (i % 3));
  EXPECT_EQ(hash->bucketCount, 16);
  EXPECT_EQ(hash->entryCount, 16);
  gen_inthash_or(hash, keys[16], 4);
  EXPECT_EQ(hash->bucketCount, 32);
  EXPECT_EQ(hash->entryCount, 17);
  for (int32_t i = 0; i < 17; ++i) {
    const int32_t expected = i == 16 ? 4 : 1 << (i % 3);
    EXPECT_EQ(gen_inthash_get(hash, keys[i], -1), expected) << keys[i];
    // Find answers the address of the link that leads to the node, so a hit needs both the link
    // and its content to be non-null.
    IntFlagNode** link = gen_inthash_find(hash, keys[i]);
    ASSERT_NE(link, nullptr);
    ASSERT_NE(*link, nullptr);
    EXPECT_EQ((*link)->key, keys[i]);
  }
  IntFlagNode** absent = gen_inthash_find(hash, 12345);
  ASSERT_NE(absent, nullptr);
  EXPECT_EQ(*absent, nullptr) << "the chain's final empty link";
  // Key 7 stands at index 3 and so holds 1. ORing in 4 makes 5, and the mask given to get then
  // picks out the 4 alone.
  gen_inthash_or(hash, 7, 4);
  EXPECT_EQ(gen_inthash_get(hash, 7, -1), 1 | 4) << "bits are ORed in";
  EXPECT_EQ(gen_inthash_get(hash, 7, 4), 4);
  gen_inthash_free(&hash);
  EXPECT_EQ(hash, nullptr);
}

TEST(IntFlagHash, AClearKeepsTheBucketsAndReusesEveryNode) {
  IntFlagHash* hash = nullptr;
  gen_inthash_reset(&hash);
  for (int32_t key = 0; key < 40; ++key) gen_inthash_or(hash, key, 1);
  const int32_t buckets = hash->bucketCount;
  gen_inthash_clear(hash);
  EXPECT_EQ(hash->entryCount, 0);
  EXPECT_EQ(hash->bucketCount, buckets);
  EXPECT_EQ(gen_inthash_get(hash, 3, -1), 0);
  {
    // Forty other keys fit into the forty nodes the clear kept. The inner block ends the counting
    // before the hash is used further and freed.
    CountingHooks hooks;
    for (int32_t key = 100; key < 140; ++key) gen_inthash_or(hash, key, 2);
    EXPECT_EQ(hooks.allocations(), 0);
  }
  EXPECT_EQ(gen_inthash_get(hash, 139, -1), 2);
  gen_inthash_free(&hash);
}

// ---- Failed allocations ----------------------------------------------------------------------

void* failingRealloc(void*, int64_t) { return nullptr; }

// Each EXPECT_EXIT runs its block in a child process, so the replaced realloc cell does not reach
// the tests that follow.
TEST(FdReadySetDeath, AFailedAllocationIsFatal) {
  EXPECT_EXIT(
      {
        gen_alloc_hooks.realloc = failingRealloc;
        FdReadySet set{};
        gen_fdset_reset(&set);
      },
      ::testing::ExitedWithCode(1), "could not allocate memory!");
  // The hash is reset while realloc still works, so the failure falls in the first gen_inthash_or,
  // which has to allocate.
  EXPECT_EXIT(
      {
        IntFlagHash* hash = nullptr;
        gen_inthash_reset(&hash);
        gen_alloc_hooks.realloc = failingRealloc;
        gen_inthash_or(hash, 1, 1);
      },
      ::testing::ExitedWithCode(1), "could not allocate memory!");
}

}  // namespace
