#pragma once
// The MD5 message digest (RFC 1321): a context, and the three operations
// start, update and finish, computing the 16-byte digest of a byte stream
// fed in pieces of any size (0 included).
#include <cstdint>

struct MD5Context {
  uint32_t state[4];     // the running digest
  uint32_t bitCount[2];  // message bits fed so far, low word first
  uint8_t buffer[64];    // input not yet transformed: (bit count / 8) mod 64 bytes
};

// The RFC 1321 initial state and a bit count of 0.
void md5Init(MD5Context* context);
void md5Update(MD5Context* context, const void* data, uint32_t length);
// The 16 digest bytes (each state word least significant byte first); the
// context is cleared to zero afterwards and must be started again.
void md5Final(uint8_t digest[16], MD5Context* context);
