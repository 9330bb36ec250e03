/*
 * Waits on many sockets at once and remembers which became ready. A round runs reset, then add for
 * each socket, then select, then test; the next round starts with reset again, because select
 * shrinks the arrays to the ready sockets. Select merges the three arrays into one poll list with
 * a single entry per distinct socket, then writes the poll's answers into the hash and filters the
 * arrays by it. The hash serves twice within a select, first as an index into the poll list and
 * afterwards as the readiness record.
 */
#include "gen_fdset.h"

#include <climits>
#include <cstring>

#include "indgen.h"

namespace {

constexpr uint32_t kFirstCapacity = 64;
// Must be a power of two, since a bucket is picked by masking with the bucket count minus 1.
constexpr int32_t kFirstBuckets = 16;

[[noreturn]] void outOfMemory() { gen_fatal(1, "could not allocate memory!"); }

void* reallocOrDie(void* block, uint64_t bytes) {
  // The allocator takes a signed size, so a larger request would turn negative in the cast.
  if (bytes > static_cast<uint64_t>(INT64_MAX)) outOfMemory();
  void* grown = gen_hook_realloc(block, static_cast<int64_t>(bytes));
  if (!grown) outOfMemory();
  return grown;
}

// ---- Socket arrays ------------------------------------------------------------

// The count in the first 8 bytes, the sockets after it.
uint32_t countOf(const uint64_t* storage) {
  // Only 4 of the 8 header bytes hold the count; the other 4 are never read. An array without
  // storage counts as empty.
  uint32_t count = 0;
  if (storage) std::memcpy(&count, storage, sizeof count);
  return count;
}
void setCount(uint64_t* storage, uint32_t count) { std::memcpy(storage, &count, sizeof count); }
int64_t socketAt(const uint64_t* storage, uint32_t i) { return static_cast<int64_t>(storage[1 + i]); }

void emptyArray(uint32_t* capacity, uint64_t** storage) {
  if (!*storage) gen_fdset_grow(kFirstCapacity, capacity, storage);
  setCount(*storage, 0);
}

void append(int64_t socket, uint32_t* capacity, uint64_t** storage) {
  // The new count is also the new socket's index, because slot 0 is the header. The 65th socket
  // makes count 65, which passes capacity 64, so the capacity becomes 128 and the storage 128 * 8
  // + 8 = 1032 bytes.
  if (!*storage) emptyArray(capacity, storage);
  const uint32_t count = countOf(*storage) + 1;
  if (count > *capacity) gen_fdset_grow(*capacity * 2, capacity, storage);
  (*storage)[count] = static_cast<uint64_t>(socket);
  setCount(*storage, count);
}

struct ArrayRef {
  uint64_t* storage;
  int32_t bit;
};

// ---- The wait ---------------------------------------------------------------------

int32_t timeoutMs(const GenTimeval* timeout) {
  if (!timeout) return -1;
  // Fractions of a millisecond are cut off: 1 s and 500999 us give 1500 ms, and 999 us alone gives
  // 0, a poll that does not wait.
  const int64_t ms = timeout->seconds * 1000 + timeout->microseconds / 1000;
  return ms < 0 ? 0 : ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

// The distinct sockets of the arrays, each with the bits of the arrays that
// hold it, into the set's poll entries. The ready flags serve meanwhile as
// the index of each socket's entry (plus 1).
uint32_t collectPollEntries(FdReadySet* set, const ArrayRef (&arrays)[3]) {
  // The sum counts a socket once per array entry, so it is an upper bound on the distinct sockets,
  // and the entries need no growth inside the loop below.
  uint32_t total = 0;
  for (const ArrayRef& a : arrays) total += countOf(a.storage);
  if (total > set->pollCapacity) {
    set->pollEntries =
        static_cast<PlatPollSocket*>(reallocOrDie(set->pollEntries, uint64_t{total} * sizeof(PlatPollSocket)));
    set->pollCapacity = total;
  }
  gen_inthash_clear(set->readyFlags);
  uint32_t n = 0;
  for (const ArrayRef& a : arrays) {
    for (uint32_t i = 0; i < countOf(a.storage); ++i) {
      const int64_t socket = socketAt(a.storage, i);
      const int32_t key = static_cast<int32_t>(socket);
      // The mask -1 returns the stored slot whole. Slots start at 1 so that 0 can mean "not seen
      // yet". Socket 7 in the read and write arrays gets slot 1 on the first pass; the second pass
      // finds 1 and only adds its bit, leaving wanted = 1 | 2 = 3.
      int32_t slot = gen_inthash_get(set->readyFlags, key, -1);
      if (slot == 0) {
        set->pollEntries[n] = PlatPollSocket{socket, 0, 0};
        slot = static_cast<int32_t>(++n);
        gen_inthash_or(set->readyFlags, key, slot);
      }
      set->pollEntries[slot - 1].wanted |= static_cast<uint32_t>(a.bit);
    }
  }
  return n;
}

// Leaves in the array only the sockets recorded as ready for its bit; how
// many are left.
int keepReady(const ArrayRef& a, const IntFlagHash* flags) {
  if (!a.storage) return 0;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < countOf(a.storage); ++i) {
    // Compacts in place: kept never passes i, so no unread slot is overwritten. With sockets 5, 8,
    // 9 and only 5 and 9 ready, 9 moves into the second place and the count becomes 2.
    if (gen_inthash_get(flags, static_cast<int32_t>(socketAt(a.storage, i)), a.bit)) a.storage[1 + kept++] = a.storage[1 + i];
  }
  setCount(a.storage, kept);
  return static_cast<int>(kept);
}

}  // namespace

// ---- Readiness set ----------------------------------------------------------------

void gen_fdset_reset(FdReadySet* set) {
  set->highest = 0;
  emptyArray(&set->readCapacity, &set->readStorage);
  emptyArray(&set->writeCapacity, &set->writeStorage);
  emptyArray(&set->errorCapacity, &set->errorStorage);
  gen_inthash_reset(&set->readyFlags);
}

void gen_fdset_add(int64_t socket, FdReadySet* set, int32_t bits) {
  // The upper limit keeps socket + 1 within 32 bits; a larger number leaves highest alone but is
  // still appended.
  if (socket + 1 > set->highest && socket < INT32_MAX) set->highest = static_cast<int32_t>(socket + 1);
  if (bits & GEN_FD_READ) append(socket, &set->readCapacity, &set->readStorage);
  if (bits & GEN_FD_WRITE) append(socket, &set->writeCapacity, &set->writeStorage);
  if (bits & GEN_FD_ERROR) append(socket, &set->errorCapacity, &set->errorStorage);
}

// The count in the header is not touched, so storage that did not exist before has no valid count
// until emptyArray writes one.
void gen_fdset_grow(uint32_t capacity, uint32_t* capacityField, uint64_t** storage) {
  *storage = static_cast<uint64_t*>(reallocOrDie(*storage, uint64_t{capacity} * 8 + 8));
  *capacityField = capacity;
}

int gen_fdset_select(FdReadySet* set, const GenTimeval* timeout) {
  // Also creates the hash for a set that was never reset; collectPollEntries uses it without a
  // null check.
  gen_inthash_reset(&set->readyFlags);
  if (set->highest <= 0) {
    plat_poll_sockets(nullptr, 0, timeoutMs(timeout));
    return 0;
  }
  const ArrayRef arrays[3] = {
      {set->readStorage, GEN_FD_READ}, {set->writeStorage, GEN_FD_WRITE}, {set->errorStorage, GEN_FD_ERROR}};
  const uint32_t n = collectPollEntries(set, arrays);
  const int polled = plat_poll_sockets(set->pollEntries, static_cast<int>(n), timeoutMs(timeout));
  // The hash still holds slot numbers, which would read as readiness bits if they stayed. Clearing
  // before the failure return means that after a failed poll gen_fdset_test answers 0, while the
  // arrays keep their sockets.
  gen_inthash_clear(set->readyFlags);
  if (polled < 0) return -1;
  for (uint32_t i = 0; i < n; ++i) {
    const PlatPollSocket& entry = set->pollEntries[i];
    if (entry.ready) {
      gen_inthash_or(set->readyFlags, static_cast<int32_t>(entry.socket), static_cast<int32_t>(entry.ready));
    }
  }
  int result = 0;
  // A socket ready for both reading and writing counts twice here, once for each array that keeps
  // it.
  for (const ArrayRef& a : arrays) result += keepReady(a, set->readyFlags);
  return result;
}

int32_t gen_fdset_test(int64_t socket, const FdReadySet* set, int32_t bits) {
  return gen_inthash_get(set->readyFlags, static_cast<int32_t>(socket), bits);
}

void gen_fdset_release(FdReadySet* set) {
  gen_hook_free(set->readStorage);
  gen_hook_free(set->writeStorage);
  gen_hook_free(set->errorStorage);
  gen_hook_free(set->pollEntries);
  gen_inthash_free(&set->readyFlags);
  *set = FdReadySet{};
}

// ---- Hash of readiness flags ---------------------------------------------------------

namespace {

// A recycled node still carries its old key, flags and link; insert overwrites all three.
IntFlagNode* takeNode(IntFlagHash* hash) {
  IntFlagNode* node = hash->freeList;
  if (node) {
    hash->freeList = node->next;
    return node;
  }
  node = static_cast<IntFlagNode*>(gen_hook_zalloc(1, sizeof(IntFlagNode)));
  if (!node) outOfMemory();
  return node;
}

IntFlagNode* const* findConst(const IntFlagHash* hash, int32_t key) {
  if (!hash || hash->bucketCount == 0) return nullptr;
  IntFlagNode* const* link = &hash->buckets[gen_inthash_mix(key) & static_cast<uint64_t>(hash->bucketCount - 1)];
  while (*link && (*link)->key != key) link = &(*link)->next;
  return link;
}

// The key's node, linked at the end of its chain with flags 0 when absent.
// The table must have room: fewer entries than buckets.
IntFlagNode* insert(IntFlagHash* hash, int32_t key) {
  IntFlagNode** link = gen_inthash_find(hash, key);
  if (*link) return *link;
  IntFlagNode* node = takeNode(hash);
  *node = IntFlagNode{key, 0, nullptr};
  *link = node;
  ++hash->entryCount;
  return node;
}

// Doubles the buckets (16 at first) and inserts every node again, reusing
// each: a bucket's detached chain serves as the free list while its nodes
// go in again.
void grow(IntFlagHash* hash) {
  const int32_t old = hash->bucketCount;
  // Doubling stops at 2^30 buckets, as 2^31 does not fit the signed count.
  if (old > INT32_MAX / 2) outOfMemory();
  const int32_t count = old == 0 ? kFirstBuckets : old * 2;
  hash->buckets = static_cast<IntFlagNode**>(reallocOrDie(hash->buckets, uint64_t(count) * sizeof(IntFlagNode*)));
  hash->bucketCount = count;
  for (int32_t i = old; i < count; ++i) hash->buckets[i] = nullptr;
  if (old == 0) return;
  // insert counts the nodes again as they return.
  hash->entryCount = 0;
  // The real free list is set aside, since the loop borrows its head for the chain being moved.
  IntFlagNode* spare = hash->freeList;
  for (int32_t i = 0; i < old; ++i) {
    hash->freeList = hash->buckets[i];
    // Emptied before the inserts because nodes may come back here. With 16 old buckets, those of
    // bucket 3 land in 3 or 19, and the loop never visits the new half.
    hash->buckets[i] = nullptr;
    while (IntFlagNode* node = hash->freeList) {
      // Key and flags are saved first: insert takes this very node from the free list and
      // overwrites it.
      const int32_t key = node->key;
      const int32_t flags = node->flags;
      insert(hash, key)->flags = flags;
    }
  }
  hash->freeList = spare;
}

}  // namespace

void gen_inthash_reset(IntFlagHash** hash) {
  if (!*hash) {
    *hash = static_cast<IntFlagHash*>(gen_hook_zalloc(1, sizeof(IntFlagHash)));
    if (!*hash) outOfMemory();
  }
  gen_inthash_clear(*hash);
}

void gen_inthash_clear(IntFlagHash* hash) {
  // Walks the whole table, so the cost follows the bucket count even when few keys are held.
  for (int32_t i = 0; i < hash->bucketCount; ++i) {
    while (IntFlagNode* node = hash->buckets[i]) {
      hash->buckets[i] = node->next;
      node->next = hash->freeList;
      hash->freeList = node;
    }
  }
  hash->entryCount = 0;
}

uint64_t gen_inthash_mix(int32_t key) {
  // The steps below run on an unsigned value, so overflow wraps. The right shifts bring higher
  // bits down into the low ones, which alone choose the bucket.
  uint64_t h = static_cast<uint64_t>(static_cast<int64_t>(key));
  h = h + ~(h << 15);
  h = h ^ (h >> 10);
  h = h + (h << 3);
  h = h ^ (h >> 6);
  h = h + ~(h << 11);
  h = h ^ (h >> 16);
  return h;
}

IntFlagNode** gen_inthash_find(IntFlagHash* hash, int32_t key) {
  return const_cast<IntFlagNode**>(findConst(hash, key));
}

void gen_inthash_or(IntFlagHash* hash, int32_t key, int32_t bits) {
  // Checked before the lookup, so a full table grows even if the key is already present. The first
  // call finds 0 == 0 and makes 16 buckets; with 16 keys held, the next call makes 32.
  if (hash->entryCount == hash->bucketCount) grow(hash);
  insert(hash, key)->flags |= bits;
}

int32_t gen_inthash_get(const IntFlagHash* hash, int32_t key, int32_t bits) {
  IntFlagNode* const* link = findConst(hash, key);
  // A null hash or one without buckets yields a null link, so a set that was never reset tests as
  // not ready.
  return link && *link ? (*link)->flags & bits : 0;
}

void gen_inthash_free(IntFlagHash** hash) {
  if (!*hash) return;
  // Gathers the nodes in use onto the free list, so the one loop below frees them together with
  // the spare ones.
  gen_inthash_clear(*hash);
  while (IntFlagNode* node = (*hash)->freeList) {
    (*hash)->freeList = node->next;
    gen_hook_free(node);
  }
  gen_hook_free((*hash)->buckets);
  gen_hook_free(*hash);
  *hash = nullptr;
}
