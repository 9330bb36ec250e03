#pragma once
// The two byte buffers of a transport: the write buffer of queued packets
// and the read buffer of received bytes. The bytes storage[start .. start +
// pending) are queued (write buffer) or received and not yet parsed (read
// buffer); consumed bytes are skipped by moving start, never by copying.
// The write buffer's fields are what an in-process peer reads, so the
// layout of the fields is fixed.
//
// Sizes and offsets are signed 32-bit numbers: a buffer never holds 2^31
// bytes or more.
#include <cstdint>

// A buffer that grew beyond this is given back down to it once empty.
constexpr int32_t STP_SHRINK_SIZE = 4194432;

struct STPBuffer {
  int32_t start;
  int32_t pending;
  int32_t initialSize;
  int32_t capacity;
  char* storage;

  // Empty, with storage of the size, which is also the initial size. The
  // storage is not cleared: only the bytes written into it are ever read.
  static STPBuffer make(int32_t size);
  // Frees the storage.
  void releaseStorage();
  // Empty again, with new storage of the initial size.
  void renew();
  // Storage of the capacity (at most INT32_MAX) with the pending bytes at
  // its front, copied no more than once; start 0.
  void moveToNewStorage(int64_t capacity);
  // As moveToNewStorage, but storage that has the room once its pending
  // bytes are at the front keeps them there instead: it is not shrunk, and
  // its pages stay.
  void compactOrGrow(int64_t capacity);
  // An emptied buffer: start 0, and storage that grew beyond
  // STP_SHRINK_SIZE given back down to it.
  void shrinkEmpty();
  // Gives the storage away, whose first span bytes, at start 0, are a
  // packet that needs its first `keep` bytes kept: the storage given away
  // has room for them and is cut down to them when it is more than twice as
  // large; its capacity goes to *given. The bytes behind the packet stay in
  // new storage of the same capacity (no more than STP_SHRINK_SIZE, and room
  // for the initial size behind them).
  char* handOff(int32_t span, int32_t keep, int32_t* given);
  // Where the next received or queued byte goes, and the room there.
  char* tail() const { return storage + start + pending; }
  int64_t room() const { return int64_t{capacity} - start - pending; }
};
