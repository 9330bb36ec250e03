#pragma once
// The socket readiness set: one wait over any number of sockets, prepared
// as three growable socket arrays (read, write, error), and afterwards the
// readiness of each socket, recorded in a hash from the socket number to
// OR-ed readiness bits.
//
// Plain functions over plain structures, without locks: one set is used by
// one thread at a time. Nothing is freed from one wait to the next: a reset
// empties the arrays and moves the hash nodes to its free list, so that a
// steady set of sockets costs no allocation per wait. Failing to allocate
// is fatal: "could not allocate memory!", exit code 1.
//
// Each array's storage is laid out as the other system's select() socket
// set: an unsigned 32-bit count in the first 8 bytes, then one 64-bit slot
// per socket; storage for capacity c takes c * 8 + 8 bytes. The wait leaves
// in each array only the sockets that became ready for it, as select()
// does. It is a poll (plat_poll_sockets), so every socket is watched,
// whatever its number; end of file and errors count as readable.
#include <cstdint>

#include "plat_sockpoll.h"

// Interest and readiness bits.
enum : int32_t { GEN_FD_READ = 1, GEN_FD_WRITE = 2, GEN_FD_ERROR = 4 };

struct IntFlagNode {
  int32_t key;
  int32_t flags;
  IntFlagNode* next;
};

// Chains of nodes in a power-of-two number of buckets (0 before the first
// insertion); the table doubles when it holds as many entries as buckets.
struct IntFlagHash {
  int32_t bucketCount;
  int32_t entryCount;
  IntFlagNode** buckets;
  IntFlagNode* freeList;
};

struct FdReadySet {
  int32_t highest;  // highest socket + 1; 0 after a reset
  uint32_t readCapacity;
  uint64_t* readStorage;
  uint32_t writeCapacity;
  uint64_t* writeStorage;
  uint32_t errorCapacity;
  uint64_t* errorStorage;
  IntFlagHash* readyFlags;
  // The entries of the poll, kept from one wait to the next.
  uint32_t pollCapacity;
  PlatPollSocket* pollEntries;
};

// A time-out of seconds and microseconds.
struct GenTimeval {
  int64_t seconds;
  int64_t microseconds;
};

// Empties the set: highest 0, arrays empty (capacity 64 for an array that
// has no storage yet), ready flags created or cleared.
void gen_fdset_reset(FdReadySet* set);
// Raises highest to socket + 1; appends the socket to the array of each of
// the bits 1, 2 and 4 given, doubling an array's capacity when its count
// passes it. No bits only raises highest; a socket added twice is held
// twice.
void gen_fdset_add(int64_t socket, FdReadySet* set, int32_t bits);
// Stores the new capacity and reallocates the storage for it.
void gen_fdset_grow(uint32_t capacity, uint32_t* capacityField, uint64_t** storage);
// The wait. With no socket added (highest 0) it sleeps for the time-out
// (without one, without end) and answers 0. Otherwise it waits at most the
// time-out (none: without limit) for the sockets of the arrays, leaves in
// each array only those ready for it, records their bits (cleared first)
// and answers how many array entries are left: select()'s count. -1 when
// the poll fails (the last error says why); an interrupted poll is
// repeated, never counted as readiness.
int gen_fdset_select(FdReadySet* set, const GenTimeval* timeout);
// The socket's recorded readiness masked by bits; 0 for a socket not
// recorded.
int32_t gen_fdset_test(int64_t socket, const FdReadySet* set, int32_t bits);
// Frees the set's storage and hash; the set is empty afterwards.
void gen_fdset_release(FdReadySet* set);

// Creates an empty hash (no buckets) when *hash is null, then clears it.
void gen_inthash_reset(IntFlagHash** hash);
// Moves every node to the free list; entry count 0; the buckets stay.
void gen_inthash_clear(IntFlagHash* hash);
// The hash of a key, sign-extended to 64 bits and mixed.
uint64_t gen_inthash_mix(int32_t key);
// Null when the hash has no buckets; else the link of the key's chain that
// points at the key's node, or the chain's final empty link.
IntFlagNode** gen_inthash_find(IntFlagHash* hash, int32_t key);
// ORs the bits into the key's flags, inserting the key with flags 0 first.
void gen_inthash_or(IntFlagHash* hash, int32_t key, int32_t bits);
// The key's flags masked by bits; 0 when absent.
int32_t gen_inthash_get(const IntFlagHash* hash, int32_t key, int32_t bits);
// Frees every node and the buckets; *hash becomes null.
void gen_inthash_free(IntFlagHash** hash);
