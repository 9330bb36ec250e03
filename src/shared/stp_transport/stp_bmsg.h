#pragma once
// Binary message bodies (type 15): tagged fields.
//
// Every field starts with a tag word at a 4-byte aligned offset of the
// packet: the field number shifted left by 8, or-ed with a kind code whose
// high nibble is the kind and whose low nibble is the value size. A size of
// 0 means that a 32-bit length word follows the tag word. Then the value:
//   0x10 string   length word (bytes with the NUL; 0 for null), the bytes
//   0x21 / 0x22 / 0x24 / 0x28   unsigned 8, 16, 32, 64 bits
//   0x34 / 0x38   float, double (their bits as 32- and 64-bit values)
//   0x40 record   length word (content bytes), tagged fields
//   0x50 array    length word (bytes after it), an optional 32-bit count,
//                 with packet flag 0x200 one element-size byte, then the
//                 elements (2-byte ones aligned to 2, 4 and 8 to 4)
// 64-bit values are two 32-bit words, high word first unless the packet
// has flag 0x200 (the message buffer's word order). A zero tag word ends
// the body.
//
// Writers put each field under the writer's own field number. Readers look
// a field up under the writer's number (the reader's tag map entry, -1 when
// the writer lacks the name, which finds nothing). The reader keeps in the
// message the next position (where the next in-order field is expected),
// the scope end (the end of the body or of the record being read) and the
// buffer's read cursor and data end, which findTag narrows to the value of
// the field it found. Fields read in the order written are each found at
// the first tag word examined; a field out of order is searched for from
// the first field not yet read in order to the end of the scope.
//
// Length words are unsigned. A field whose value would run past the end of
// its scope ends the search there: it and what follows read as missing, so
// the reader never moves backwards or beyond its scope, and an array count
// never sizes an allocation beyond what the field's bytes hold.
#include <cstdint>

#include "stp_message.h"

// Kind codes of the tag word's low byte.
enum STPBinaryKind : uint32_t {
  STP_BKIND_STRING = 0x10,
  STP_BKIND_U8 = 0x21,
  STP_BKIND_U16 = 0x22,
  STP_BKIND_U32 = 0x24,
  STP_BKIND_U64 = 0x28,
  STP_BKIND_FLOAT = 0x34,
  STP_BKIND_DOUBLE = 0x38,
  STP_BKIND_RECORD = 0x40,
  STP_BKIND_ARRAY = 0x50,
};

// The fixed field numbers of list contents (count and elements), on both
// sides and never translated through a tag map.
constexpr int32_t STP_BMSG_COUNT_TAG = 22;
constexpr int32_t STP_BMSG_ELEMENTS_TAG = 23;

// The reader's window saved across a nested record or array: the next
// position in the high half, the scope end in the low half.
using STPBmsgWindow = uint64_t;

constexpr uint32_t stpTagWord(int32_t tag, uint32_t kind) { return static_cast<uint32_t>(tag) << 8 | kind; }

// ---- Writers -------------------------------------------------------------------------
// A null text is written as the length word 0 alone.
void bmsgPutString(STPMessage& m, int32_t tag, const char* text);
void bmsgPutU8(STPMessage& m, int32_t tag, uint8_t value);
void bmsgPutU16(STPMessage& m, int32_t tag, uint16_t value);
void bmsgPutU32(STPMessage& m, int32_t tag, uint32_t value);
void bmsgPutU64(STPMessage& m, int32_t tag, uint64_t value);
void bmsgPutFloat(STPMessage& m, int32_t tag, float value);
void bmsgPutDouble(STPMessage& m, int32_t tag, double value);
// A record or array whose length word is patched at its end: begin writes
// the tag word and a zero length word and gives the mark (the offset behind
// the length word); end writes the bytes written since the mark into it.
// The untagged forms use field number 0. Records may nest, each level with
// its own mark.
void bmsgBeginStruct(STPMessage& m, int32_t& mark, int32_t tag);
void bmsgBeginUntaggedStruct(STPMessage& m, int32_t& mark);
void bmsgEndStruct(STPMessage& m, int32_t mark);
void bmsgBeginArray(STPMessage& m, int32_t& mark, int32_t tag);
void bmsgBeginUntaggedArray(STPMessage& m, int32_t& mark);
void bmsgEndArray(STPMessage& m, int32_t mark);
// Arrays of count elements of size bytes (1, 2, 4 or 8), in the byte
// buffer's array encoding; the counted form writes the count first.
void bmsgPutNumberArray(STPMessage& m, int32_t tag, const void* values, int32_t count, int32_t size);
void bmsgPutCountedArray(STPMessage& m, int32_t tag, const void* values, int32_t count, int32_t size);

// ---- Readers -------------------------------------------------------------------------
// Positions the reader on the value of the first field of that number in
// the current scope and returns its tag word; 0 when there is none (the
// readable window is then empty). A string's window starts at its length
// word. With the switch "FixOutOfOrderSTPTagFinding" on (the default) the
// field's number is overwritten with -1 in the message, so that a later
// search finds the next field of the same number. A record or array of
// length 0 is warned about ("findTag: Length is %d\n").
uint32_t findTag(STPIncomingMessage& m, int32_t tag);
void bmsgSeekTag(STPIncomingMessage& m, int32_t tag);

// A new NUL-terminated copy (freed through the allocation hooks), or null
// for the null string, a missing field or a length beyond the field.
char* bmsgGetString(STPIncomingMessage& m, int32_t tag);
// The string inside the message, or null (also when its bytes hold no NUL).
const char* bmsgGetStringRef(STPIncomingMessage& m, int32_t tag);
// The value; 0 when the field is missing.
uint8_t bmsgGetU8(STPIncomingMessage& m, int32_t tag);
uint16_t bmsgGetU16(STPIncomingMessage& m, int32_t tag);
uint32_t bmsgGetU32(STPIncomingMessage& m, int32_t tag);
uint64_t bmsgGetU64(STPIncomingMessage& m, int32_t tag);
float bmsgGetFloat(STPIncomingMessage& m, int32_t tag);
double bmsgGetDouble(STPIncomingMessage& m, int32_t tag);

// Entering makes the value of the field the current scope and saves the
// enclosing window; a missing field gives an empty scope. Leaving moves the
// cursor to the end of the scope and restores the saved window, so that an
// in-order search goes on right behind the record.
void bmsgEnterStruct(STPIncomingMessage& m, STPBmsgWindow& saved, int32_t tag);
void bmsgEnterUntaggedStruct(STPIncomingMessage& m, STPBmsgWindow& saved);
void bmsgLeaveStruct(STPIncomingMessage& m, STPBmsgWindow saved);
void bmsgEnterArray(STPIncomingMessage& m, STPBmsgWindow& saved, int32_t tag);
void bmsgEnterUntaggedArray(STPIncomingMessage& m, STPBmsgWindow& saved);
void bmsgLeaveArray(STPIncomingMessage& m, STPBmsgWindow saved);

// Fills count elements of size bytes from the array field, converting the
// size found on the wire (the element-size byte with flag 0x200, else size)
// and zeroing the elements the field lacks (all of them when it is
// missing).
void bmsgGetNumberArray(STPIncomingMessage& m, int32_t tag, void* values, int32_t count, int32_t size);
// A new array (freed through the allocation hooks) of the counted elements
// that the field's bytes hold, with their number in count; null and 0 when
// the field is missing or empty.
void* bmsgGetCountedArray(STPIncomingMessage& m, int32_t tag, int32_t& count, int32_t size);
