#pragma once
// STP packets and the two in-memory forms of a packet.
//
// On the wire a packet is eleven little-endian 32-bit header words followed
// by the body. A body built here ends with one zero word at a 4-byte
// aligned offset, zero bytes filling the gap before it; bodyLength counts
// content, filling and zero word. A received body need not end with that
// word, and the next packet starts at headerLength + bodyLength rounded up
// to a multiple of 4. Receivers accept header lengths 32 to 128 in steps of
// 4 and read the words a shorter header lacks as 0.
#include <cstdint>

#include "ut_bytebuffer.h"
#include "ut_list.h"

class ResponseListener;

// Packet types (header word 6).
enum STPMessageType : int32_t {
  STP_MSG_REPLY = -1,     // id -1, inReplyTo = the request's seq
  STP_MSG_INVALID = 0,    // refused when queued
  STP_MSG_TRANSPORT = 4,  // transport level, no meaning: dropped on receipt
  STP_MSG_SYNC = 5,       // transport synchronisation: id 0, flags 0
  STP_MSG_CHANNEL = 6,    // not supported: warned about and dropped
  STP_MSG_CONTROL = 12,
  STP_MSG_COMMAND = 13,
  STP_MSG_ASCII = 14,
  STP_MSG_BINARY = 15,
};

// Header flags (word 8); the same bits are used in the rows of interface
// descriptions. Bits not named here are carried unchanged.
enum STPMessageFlags : uint32_t {
  STP_FLAG_REQUEST = 0x01,          // the sender waits for a reply
  STP_FLAG_ONE_WAY = 0x02,          // no reply is awaited
  STP_FLAG_IN_CHAIN = 0x04,         // deliver only within the current call chain
  STP_FLAG_ANY_TIME = 0x10,         // deliver also outside the current call chain
  STP_FLAG_BLOCKING_WAIT = 0x40,    // the sender's wait counts as a blocking wait
  STP_FLAG_FOREGROUND = 0x80,       // rows only: raise the window on receipt
  STP_FLAG_NO_SEND_LOG = 0x100,     // rows only: the send is not logged
  STP_FLAG_LOW_WORD_FIRST = 0x200,  // 64-bit body values low word first
};

constexpr int32_t STP_HEADER_WORDS = 11;
constexpr int32_t STP_HEADER_LENGTH = 44;  // what every sender writes
constexpr int32_t STP_MIN_HEADER_LENGTH = 32;
constexpr int32_t STP_MAX_HEADER_LENGTH = 128;
// A packet announcing a longer body is invalid.
constexpr int32_t STP_MAX_BODY_LENGTH = 64 << 20;
// Storage a new outgoing message starts with: the header and 64 body bytes.
constexpr int32_t STP_MESSAGE_INITIAL_SIZE = 108;

// The header words in wire order. Every word is a signed 32-bit value on
// the wire; flags are kept unsigned for masking.
struct STPHeader {
  int32_t headerLength;
  int32_t bodyLength;
  int32_t senderRN;
  int32_t receiverRN;
  int32_t seq;        // given by the sending transport; never 0
  int32_t inReplyTo;  // a reply's request seq, else 0
  int32_t type;       // STPMessageType
  int32_t id;         // message id in the interface; -1 in a reply
  uint32_t flags;     // STPMessageFlags
  int32_t chainId;    // 16-bit origin above a 16-bit serial
  int32_t depth;      // compared as an unsigned 16-bit value
};

// Whether a receiver accepts a packet with these two leading words: a header
// length of 32 to 128 divisible by 4, a body length of 0 to
// STP_MAX_BODY_LENGTH.
bool stpPacketLengthsValid(int32_t headerLength, int32_t bodyLength);
// The bytes a packet of valid lengths takes in the stream: headerLength +
// bodyLength rounded up to a multiple of 4.
int32_t stpPacketSpan(int32_t headerLength, int32_t bodyLength);
// The header word at `at` as the wire has it (low byte first).
int32_t stpLoadWord(const char* at);

// A packet under construction, owned by whoever built it. The buffer holds
// the whole packet: STP_HEADER_LENGTH bytes reserved for the header, then
// the body that the body writers append. Its word-order flag mirrors
// STP_FLAG_LOW_WORD_FIRST of the flags.
class STPMessage {
 public:
  // A zeroed buffer of STP_MESSAGE_INITIAL_SIZE bytes whose data ends after
  // the header space; seq 0, headerLength 44, bodyLength 0.
  STPMessage(int32_t senderRN, int32_t receiverRN, int32_t type, int32_t id, int32_t inReplyTo, uint32_t flags,
             int32_t chainId, int32_t depth);
  virtual ~STPMessage();
  STPMessage(const STPMessage&) = delete;
  STPMessage& operator=(const STPMessage&) = delete;

  // Called by the transport when it queues the packet: stores seq, appends
  // the final zero word at a 4-byte aligned offset and writes the header.
  void finalize(int32_t seq);
  // Sets headerLength 44 and bodyLength from the buffer's data and writes
  // the eleven header words over the first 44 bytes.
  void rewriteHeader();
  // The packet's first byte; its length is *headerLength + *bodyLength.
  const uint8_t* getBytes(int32_t* headerLength, int32_t* bodyLength) const;
  // The body's first byte: the buffer's start plus the header length, kept
  // within the buffer's data.
  const char* bodyStart() const;
  // Replaces the packet with a copy of headerLength + bodyLength bytes and
  // reads the header from it (see STPIncomingMessage). Negative lengths
  // count as 0; the caller guarantees that the bytes are present.
  void initFromBytes(const void* bytes, int32_t headerLength, int32_t bodyLength);
  // A new outgoing message made from a body text: a header of zeros but for
  // headerLength 44 and bodyLength; the body is the text and a blank (none
  // for a null or empty text), with a zero word kept behind the body but
  // not counted in it. The caller deletes it.
  static STPMessage* initFromText(const char* text);

  ByteBuffer buffer;
  STPHeader header;
  uint8_t delayedMark;  // set when delivery of the message was put off

 protected:
  // A message whose buffer has room for capacity bytes, not cleared.
  explicit STPMessage(int32_t capacity);
  // Reads the header from the buffer's first headerLength bytes and puts
  // the read position behind them: the second half of initFromBytes.
  void readHeader(int32_t headerLength);
};

// A received packet: a private copy of its bytes with the readers'
// positions. The copy is followed by a zero word outside the buffer's data,
// so that a text reader stops at the end of a body that lacks its final
// zero word.
class STPIncomingMessage : public STPMessage {
 public:
  // Copies headerLength + bodyLength bytes, reads the first eleven header
  // words (headerLength / 4 of them when the header is shorter; the others
  // are 0), sets the word order from the flags read and puts the buffer's
  // read position at the body. Negative lengths count as 0; the caller
  // guarantees that the bytes are present.
  STPIncomingMessage(const void* bytes, int32_t headerLength, int32_t bodyLength);

  // A received message that takes over storage holding the packet at its
  // start: a block of capacity bytes from the allocation cells, with room
  // for the packet's lengths and four bytes more, which become the zero
  // word behind the copy. Otherwise as the constructor.
  static STPIncomingMessage* adopting(char* storage, int32_t capacity, int32_t headerLength, int32_t bodyLength);
  // A copy of this message with the same header and delayed mark, but
  // the readers at the start of the body again.
  STPIncomingMessage* copy() const;
  // Where the ascii reader reads next: the buffer's read position.
  const char* readPosition() const;
  // A new received message made from a body text: a header of zeros but for
  // its lengths; the body is the text and a zero word, with the readers at
  // its start. The caller deletes it.
  static STPIncomingMessage* initFromText(const char* text);

  int32_t nextFieldPos;   // packet offset of the binary reader's next field
  int32_t scopeEnd;       // end of the binary reader's current field window
  const char* asciiNext;  // where the ascii reader continues
  // Set while the transport keeps the message for one listener alone (one
  // of several listeners of its key put its delivery off).
  ResponseListener* keptFor = nullptr;

 private:
  STPIncomingMessage() : STPMessage(0) {}
  void placeReaders();
};

// The transport's lists of received messages.
using STPMessageList = UTList<STPIncomingMessage*>;
