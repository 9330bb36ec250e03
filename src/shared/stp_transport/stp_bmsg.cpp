/*
 * Writes and reads fields made of a tag word, a byte length where the tag word holds no size, and
 * a value. Writers append to the message's buffer and fill in record and array lengths once the
 * contents are there. Readers go through findTag, which narrows the buffer to a window over one
 * field's value, from which the caller then reads. nextFieldPos and scopeEnd hold where a search
 * starts and where the current record or array ends, so enter and leave calls must be paired and
 * nested. A failed lookup leaves an empty window.
 */
#include "stp_bmsg.h"

#include <algorithm>
#include <cstring>

#include "gen_switch.h"
#include "genout.h"
#include "indgen.h"

GSWITCH_DEFINE(FixOutOfOrderSTPTagFinding, 1);

namespace {

// The low four bits hold the value's size in bytes, or 0 when a length word follows. The signed
// upper 24 bits are the tag: 0x00000704 is tag 7 with a four-byte value.
constexpr uint32_t kSizeMask = 0x0F;
constexpr uint32_t kKindMask = 0xF0;
// Turns the tag into -1 but keeps kind and size, so later searches can still step over the field:
// 0x00000704 becomes 0xFFFFFF04.
constexpr uint32_t kFoundMark = 0xFFFFFF00;

// ---- Writers -----------------------------------------------------------------------------

void putTag(STPMessage& m, int32_t tag, uint32_t kind) { m.buffer.putInt32(stpTagWord(tag, kind)); }

// Leaves a zero length and hands back the offset behind it. With the tag word at 0 and the length
// at 4, mark is 8; if the data then ends at 24, patchLength stores 16 at offset 4.
void beginLength(STPMessage& m, int32_t& mark, int32_t tag, uint32_t kind) {
  putTag(m, tag, kind);
  m.buffer.putInt32(0);
  mark = m.buffer.dataSize();
}

void patchLength(STPMessage& m, int32_t mark) {
  int offset = mark - 4;
  m.buffer.putInt32At(offset, static_cast<uint32_t>(m.buffer.dataSize() - mark));
}

// ---- Reader window -------------------------------------------------------------------------

// The end of the received packet: no window reaches beyond it.
int32_t packetEnd(const STPIncomingMessage& m) {
  return std::max(m.header.headerLength, 0) + std::max(m.header.bodyLength, 0);
}

// On a received message the write cursor serves as the read limit, so dataSize() gives the end of
// the current window.
void setLimit(STPIncomingMessage& m, int64_t offset) {
  m.buffer.seekWrite(static_cast<int>(std::clamp<int64_t>(offset, 0, packetEnd(m))));
}

int64_t alignUp4(int64_t offset) { return (offset + 3) & ~int64_t{3}; }

// The 32-bit word at the aligned offset if it lies wholly before end,
// else 0; offset moves behind it.
uint32_t wordAt(const STPIncomingMessage& m, int64_t& offset, int64_t end) {
  // A value may end off a four-byte boundary; the next tag word then starts at the following
  // multiple of 4, as 5 becomes 8.
  const int64_t at = alignUp4(offset);
  if (at + 4 > end) {
    offset = end;
    return 0;
  }
  int o = static_cast<int>(at);
  const uint32_t word = m.buffer.getInt32At(o);
  offset = o;
  return word;
}

void markFound(STPIncomingMessage& m, int64_t tagOffset, uint32_t word) {
  int o = static_cast<int>(tagOffset);
  m.buffer.putInt32At(o, word | kFoundMark);
}

// The field found: its window becomes the readable part of the buffer.
uint32_t takeField(STPIncomingMessage& m, int64_t tagOffset, uint32_t word, int64_t valueStart, int64_t size,
                   bool inOrder) {
  // Lets a repeated lookup of the same tag reach the next such field even when nextFieldPos has
  // not moved. This changes the received bytes.
  if (GSWITCH_IS_ON(FixOutOfOrderSTPTagFinding)) markFound(m, tagOffset, word);
  const int64_t valueEnd = valueStart + size;
  int64_t windowStart = valueStart;
  // String reads expect the length word in front of the characters, so the window includes it.
  if ((word & kKindMask) == (STP_BKIND_STRING & kKindMask)) windowStart -= 4;
  m.buffer.seekRead(static_cast<int>(windowStart));
  setLimit(m, valueEnd);
  // After an out-of-order find the position stays, so that the fields passed over can still be
  // found.
  if (inOrder) m.nextFieldPos = static_cast<int32_t>(valueEnd);
  return word;
}

uint32_t notFound(STPIncomingMessage& m, int64_t at) {
  m.buffer.seekRead(static_cast<int>(at));
  setLimit(m, at);
  return 0;
}

// The end of the window that findTag left: where a read of the whole value
// leaves the cursor.
void toWindowEnd(STPIncomingMessage& m) { m.buffer.seekRead(m.buffer.dataSize()); }

void enter(STPIncomingMessage& m, STPBmsgWindow& saved, int32_t tag) {
  findTag(m, tag);
  // Taken after findTag, so for a record found in order the saved position already lies behind it.
  // The high half holds nextFieldPos, the low half scopeEnd.
  saved = static_cast<STPBmsgWindow>(static_cast<uint32_t>(m.nextFieldPos)) << 32 |
          static_cast<uint32_t>(m.scopeEnd);
  m.nextFieldPos = m.buffer.readOffset();
  m.scopeEnd = m.buffer.dataSize();
}

void leave(STPIncomingMessage& m, STPBmsgWindow saved) {
  // Must come before scopeEnd is restored: it puts the cursor behind the record, where the saved
  // nextFieldPos also points if the record was found in order.
  m.buffer.seekRead(m.scopeEnd);
  m.nextFieldPos = static_cast<int32_t>(saved >> 32);
  m.scopeEnd = static_cast<int32_t>(saved & 0xFFFFFFFF);
}

}  // namespace

// ---- Writers -------------------------------------------------------------------------------

void bmsgPutString(STPMessage& m, int32_t tag, const char* text) {
  putTag(m, tag, STP_BKIND_STRING);
  m.buffer.putString(text);
}

void bmsgPutU8(STPMessage& m, int32_t tag, uint8_t value) {
  putTag(m, tag, STP_BKIND_U8);
  m.buffer.putInt8(value);
}

void bmsgPutU16(STPMessage& m, int32_t tag, uint16_t value) {
  putTag(m, tag, STP_BKIND_U16);
  m.buffer.putInt16(value);
}

void bmsgPutU32(STPMessage& m, int32_t tag, uint32_t value) {
  putTag(m, tag, STP_BKIND_U32);
  m.buffer.putInt32(value);
}

void bmsgPutU64(STPMessage& m, int32_t tag, uint64_t value) {
  putTag(m, tag, STP_BKIND_U64);
  m.buffer.putInt64(value);
}

void bmsgPutFloat(STPMessage& m, int32_t tag, float value) {
  putTag(m, tag, STP_BKIND_FLOAT);
  m.buffer.putFloat(value);
}

void bmsgPutDouble(STPMessage& m, int32_t tag, double value) {
  putTag(m, tag, STP_BKIND_DOUBLE);
  m.buffer.putDouble(value);
}

// The caller keeps the mark until the matching end call. Inner records must end before outer ones,
// or the outer length misses data appended later.
void bmsgBeginStruct(STPMessage& m, int32_t& mark, int32_t tag) { beginLength(m, mark, tag, STP_BKIND_RECORD); }
void bmsgBeginUntaggedStruct(STPMessage& m, int32_t& mark) { beginLength(m, mark, 0, STP_BKIND_RECORD); }
void bmsgEndStruct(STPMessage& m, int32_t mark) { patchLength(m, mark); }
void bmsgBeginArray(STPMessage& m, int32_t& mark, int32_t tag) { beginLength(m, mark, tag, STP_BKIND_ARRAY); }
void bmsgBeginUntaggedArray(STPMessage& m, int32_t& mark) { beginLength(m, mark, 0, STP_BKIND_ARRAY); }
void bmsgEndArray(STPMessage& m, int32_t mark) { patchLength(m, mark); }

void bmsgPutNumberArray(STPMessage& m, int32_t tag, const void* values, int32_t count, int32_t size) {
  int32_t mark = 0;
  bmsgBeginArray(m, mark, tag);
  m.buffer.putArray(values, count, size);
  bmsgEndArray(m, mark);
}

void bmsgPutCountedArray(STPMessage& m, int32_t tag, const void* values, int32_t count, int32_t size) {
  int32_t mark = 0;
  bmsgBeginArray(m, mark, tag);
  m.buffer.putCountedArray(values, count, size);
  bmsgEndArray(m, mark);
}

// ---- Readers -------------------------------------------------------------------------------

uint32_t findTag(STPIncomingMessage& m, int32_t tag) {
  const int64_t scopeEnd = std::clamp<int64_t>(m.scopeEnd, 0, packetEnd(m));
  bool inOrder = m.buffer.readOffset() == m.nextFieldPos;
  int64_t at = std::clamp<int64_t>(m.nextFieldPos, 0, scopeEnd);
  // The previous lookup left the limit at the end of its own field; widen it to the whole scope
  // before reading tag words.
  setLimit(m, scopeEnd);
  // -1 is the tag of fields already marked as found, so it must not match.
  if (tag == -1) return notFound(m, at);
  for (;;) {
    const int64_t tagOffset = alignUp4(at);
    const uint32_t word = wordAt(m, at, scopeEnd);
    if (word == 0) return notFound(m, at);
    int64_t size = word & kSizeMask;
    if (size == 0) {
      if (at + 4 > scopeEnd) return notFound(m, scopeEnd);
      // Kept in 64 bits so that a huge length cannot wrap and pass the bounds check below.
      size = wordAt(m, at, scopeEnd);
    }
    const bool fits = at + size <= scopeEnd;
    if (static_cast<int32_t>(word) >> 8 == tag) {
      const bool isString = (word & kKindMask) == (STP_BKIND_STRING & kKindMask);
      // Only a warning: a zero length is still found, as an empty window.
      if (!isString && static_cast<int32_t>(size) <= 0) gen_warning("findTag: Length is %d\n", static_cast<int32_t>(size));
      if (!fits) return notFound(m, scopeEnd);
      return takeField(m, tagOffset, word, at, size, inOrder);
    }
    if (!fits) return notFound(m, scopeEnd);
    at += size;
    inOrder = false;
  }
}

void bmsgSeekTag(STPIncomingMessage& m, int32_t tag) { findTag(m, tag); }

char* bmsgGetString(STPIncomingMessage& m, int32_t tag) {
  if (!findTag(m, tag)) return nullptr;
  int offset = m.buffer.readOffset();
  const uint32_t n = m.buffer.getInt32At(offset);
  const int64_t left = m.buffer.dataSize() - int64_t{offset};
  toWindowEnd(m);
  if (n == 0 || n > left) return nullptr;
  // The extra zeroed byte terminates the text; widening first keeps the addition from wrapping.
  char* text = static_cast<char*>(gen_hook_zalloc(uint64_t{n} + 1, 1));
  std::memcpy(text, m.buffer.data() + offset, n);
  return text;
}

const char* bmsgGetStringRef(STPIncomingMessage& m, int32_t tag) {
  if (!findTag(m, tag)) return nullptr;
  const char* text = m.buffer.getStringRef();
  toWindowEnd(m);
  return text;
}

// The scalar getters don't compare the kind in the tag word, so the caller must choose the one
// matching the writer.
uint8_t bmsgGetU8(STPIncomingMessage& m, int32_t tag) { return findTag(m, tag) ? m.buffer.getInt8() : 0; }
uint16_t bmsgGetU16(STPIncomingMessage& m, int32_t tag) { return findTag(m, tag) ? m.buffer.getInt16() : 0; }
uint32_t bmsgGetU32(STPIncomingMessage& m, int32_t tag) { return findTag(m, tag) ? m.buffer.getInt32() : 0; }
uint64_t bmsgGetU64(STPIncomingMessage& m, int32_t tag) { return findTag(m, tag) ? m.buffer.getInt64() : 0; }
float bmsgGetFloat(STPIncomingMessage& m, int32_t tag) { return findTag(m, tag) ? m.buffer.getFloat() : 0.0f; }
double bmsgGetDouble(STPIncomingMessage& m, int32_t tag) { return findTag(m, tag) ? m.buffer.getDouble() : 0.0; }

void bmsgEnterStruct(STPIncomingMessage& m, STPBmsgWindow& saved, int32_t tag) { enter(m, saved, tag); }
void bmsgEnterUntaggedStruct(STPIncomingMessage& m, STPBmsgWindow& saved) { enter(m, saved, 0); }
void bmsgLeaveStruct(STPIncomingMessage& m, STPBmsgWindow saved) { leave(m, saved); }
void bmsgEnterArray(STPIncomingMessage& m, STPBmsgWindow& saved, int32_t tag) { enter(m, saved, tag); }
void bmsgEnterUntaggedArray(STPIncomingMessage& m, STPBmsgWindow& saved) { enter(m, saved, 0); }
void bmsgLeaveArray(STPIncomingMessage& m, STPBmsgWindow saved) { leave(m, saved); }

void bmsgGetNumberArray(STPIncomingMessage& m, int32_t tag, void* values, int32_t count, int32_t size) {
  // The result is not needed: after a miss getArray runs on an empty window.
  findTag(m, tag);
  m.buffer.getArray(values, count, size);
  toWindowEnd(m);
}

void* bmsgGetCountedArray(STPIncomingMessage& m, int32_t tag, int32_t& count, int32_t size) {
  count = 0;
  if (!findTag(m, tag)) return nullptr;
  int n = 0;
  void* values = m.buffer.getCountedArray(n, size);
  toWindowEnd(m);
  count = n;
  return values;
}
