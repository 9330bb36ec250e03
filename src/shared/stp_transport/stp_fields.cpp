/*
 * Encodes, decodes, logs, releases and clears message values from tables of field definitions. The
 * row functions take an array of value pointers parallel to the row's fields and handle those
 * whose role matches. The record functions have the definition bind a record to member pointers
 * and then use the same per-field helpers, which call back into them for nested records. Within a
 * record an array's length lives in a separate count member, which decoding corrects once the
 * array has been read.
 */
#include "stp_fields.h"

#include "gen_progenv.h"
#include "indgen.h"
#include "stp_bmsg.h"

namespace {

// ---- Values --------------------------------------------------------------------------------

bool isWide(uint8_t kind) { return kind == STP_FIELD_LNUM || kind == STP_FIELD_U8; }

// Both kinds are char* members. They differ when encoded: a STP_FIELD_FN text is first made an
// absolute path.
bool isText(uint8_t kind) { return kind == STP_FIELD_STR || kind == STP_FIELD_FN; }

// Both kinds are pointer members with a separate count. They differ in who allocates the storage
// and in the binary form, where STP_FIELD_DAR is one counted array field.
bool isArray(uint8_t kind) { return kind == STP_FIELD_ARRAY || kind == STP_FIELD_DAR; }

// Reads the member at its own width and widens it as unsigned, so a 32-bit member holding -1 gives
// 0xFFFFFFFF without sign extension. Kinds without a case are taken as 32 bits wide.
uint64_t loadNumber(uint8_t kind, const void* p) {
  switch (kind) {
    case STP_FIELD_NUM_U8:
    case STP_FIELD_FLAG:
      return *static_cast<const uint8_t*>(p);
    case STP_FIELD_NUM_U16:
      return *static_cast<const uint16_t*>(p);
    case STP_FIELD_U1:
      return *static_cast<const bool*>(p) ? 1 : 0;
    case STP_FIELD_LNUM:
    case STP_FIELD_U8:
      return *static_cast<const uint64_t*>(p);
    default:
      return *static_cast<const uint32_t*>(p);
  }
}

// The reverse of loadNumber. Plain numbers lose their high bits, so 0x1FF stored as
// STP_FIELD_NUM_U8 becomes 0xFF, while STP_FIELD_FLAG and STP_FIELD_U1 turn any nonzero value into
// 1, so 0x100 becomes 1 and not 0.
void storeNumber(uint8_t kind, void* p, uint64_t value) {
  switch (kind) {
    case STP_FIELD_NUM_U8:
      *static_cast<uint8_t*>(p) = static_cast<uint8_t>(value);
      break;
    case STP_FIELD_FLAG:
      *static_cast<uint8_t*>(p) = value != 0 ? 1 : 0;
      break;
    case STP_FIELD_NUM_U16:
      *static_cast<uint16_t*>(p) = static_cast<uint16_t>(value);
      break;
    case STP_FIELD_U1:
      *static_cast<bool*>(p) = value != 0;
      break;
    case STP_FIELD_LNUM:
    case STP_FIELD_U8:
      *static_cast<uint64_t*>(p) = value;
      break;
    default:
      *static_cast<uint32_t*>(p) = static_cast<uint32_t>(value);
  }
}

// Members are passed around by address, so a text or an array is one more pointer away from p.
const char* textOf(const void* p) { return *static_cast<char* const*>(p); }

void* storageOf(const void* p) { return *static_cast<void* const*>(p); }

const GAdr& addressOf(const void* p) { return *static_cast<const GAdr*>(p); }

// Bytes one element of an array takes in memory.
size_t elementSize(const STPFieldDef& f) {
  // The result is both the allocation size and the step from one element to the next, and for
  // STP_FIELD_DAR also the element size given to the binary array functions. It has to agree with
  // the width loadNumber and storeNumber use.
  switch (f.element) {
    case STP_FIELD_NUM_U8:
    case STP_FIELD_FLAG:
    case STP_FIELD_U1:
      return 1;
    case STP_FIELD_NUM_U16:
      return 2;
    case STP_FIELD_LNUM:
    case STP_FIELD_U8:
      return 8;
    case STP_FIELD_STR:
    case STP_FIELD_FN:
      return sizeof(char*);
    case STP_FIELD_RECORD:
      return f.record->size;
    default:
      return 4;
  }
}

void* elementAt(const STPFieldDef& f, void* elements, int64_t i) {
  return static_cast<char*>(elements) + static_cast<size_t>(i) * elementSize(f);
}

// The members of a record, in the order of its fields.
struct Members {
  // The definition fills one slot per field, so a record may not have more than
  // STP_MAX_RECORD_FIELDS of them. The pointers are not const even for a const record; the
  // encoders and the log only read through them.
  Members(const STPRecordDef& def, const void* record) { def.bind(record, at); }
  void* at[STP_MAX_RECORD_FIELDS] = {};
};

int32_t countOf(const STPFieldDef& f, void* const* members) {
  // countField is the index of another field of the same record, whose member must be an int32_t;
  // a negative index means that there is no count, and 0 is used.
  return f.countField >= 0 ? *static_cast<const int32_t*>(members[f.countField]) : 0;
}

// A path made absolute for sending; null stays null.
class AbsolutePath {
 public:
  explicit AbsolutePath(const char* path) : m_path(path ? gen_fullpath(path) : nullptr) {}
  ~AbsolutePath() { gen_hook_free(m_path); }
  AbsolutePath(const AbsolutePath&) = delete;
  AbsolutePath& operator=(const AbsolutePath&) = delete;
  const char* get() const { return m_path; }

 private:
  char* m_path;
};

// ---- Array storage ------------------------------------------------------------------------------
// Numbers live in runtime-heap storage, except the counted arrays that the
// binary reader allocates through the allocation hooks; texts in an array
// of pointers from the global object allocation; records in the record's
// own arrays.

void* newElements(const STPFieldDef& f, uint32_t n) {
  // Text and number storage starts zeroed, so elements that are never decoded read as null or 0.
  // The caller has to expect null both for n = 0 and for a failed allocation.
  if (n == 0) return nullptr;
  if (f.kind == STP_FIELD_DAR) return gen_hook_zalloc(n, elementSize(f));
  if (isText(f.element)) return new char*[n]();
  if (f.element == STP_FIELD_RECORD) return f.record->newArray(static_cast<int32_t>(n));
  return std::calloc(n, elementSize(f));
}

void releaseElement(const STPFieldDef& f, void* element) {
  // The pointer is cleared because settleCount releases single elements while the array lives on,
  // and a later pass must not find the freed text there. Records that own their contents by
  // destructor are left to deleteArray.
  if (isText(f.element)) {
    gen_hook_free(*static_cast<char**>(element));
    *static_cast<char**>(element) = nullptr;
  } else if (f.element == STP_FIELD_RECORD && !f.record->ownsByDestructor) {
    stpRecordDestroy(*f.record, element);
  }
}

void deleteElements(const STPFieldDef& f, void* elements, int32_t count) {
  if (!elements) return;
  // Leaves before the element loop: this storage came from the allocation hooks and is freed as
  // one block.
  if (f.kind == STP_FIELD_DAR) return gen_hook_free(elements);
  // Contents go first, then the array itself through the counterpart of the call in newElements.
  // Only the first count elements are released, so the count must cover every element that owns
  // something.
  for (int32_t i = 0; i < count; ++i) releaseElement(f, elementAt(f, elements, i));
  if (isText(f.element)) {
    delete[] static_cast<char**>(elements);
  } else if (f.element == STP_FIELD_RECORD) {
    f.record->deleteArray(elements);
  } else {
    std::free(elements);
  }
}

// After reading: the count field clamped to the elements stored, and the
// stored elements beyond it released, so that count says what data holds.
void settleCount(const STPFieldDef& f, void* const* members, uint32_t stored, void* p) {
  int32_t& count = *static_cast<int32_t*>(members[f.countField]);
  // With 3 elements stored, a count of 5 becomes 3. A count of 2 stays, and the third element is
  // released below because nobody would reach it through the count again. The field needs a valid
  // countField here.
  count = clampCount(count, stored);
  void* elements = storageOf(p);
  if (!elements || f.kind == STP_FIELD_DAR) return;
  for (uint32_t i = static_cast<uint32_t>(count); i < stored; ++i) releaseElement(f, elementAt(f, elements, i));
}

// ---- Ascii bodies -----------------------------------------------------------------------------

void encodeAsciiField(STPMessage& m, const STPFieldDef& f, const void* p, int32_t count);

void encodeAsciiElement(STPMessage& m, const STPFieldDef& f, const void* e) {
  if (isText(f.element)) {
    asciiPutStringElement(m, textOf(e));
  } else if (f.element == STP_FIELD_RECORD) {
    asciiBeginStructElement(m);
    stpRecordEncodeAscii(m, *f.record, e);
    asciiEndStruct(m);
  } else if (isWide(f.element)) {
    asciiPutInt64Element(m, loadNumber(f.element, e));
  } else {
    asciiPutIntElement(m, static_cast<uint32_t>(loadNumber(f.element, e)));
  }
}

void encodeAsciiArray(STPMessage& m, const STPFieldDef& f, const void* p, int32_t count) {
  asciiBeginArray(m, f.name, count);
  void* elements = storageOf(p);
  for (int32_t i = 0; i < count && elements; ++i) encodeAsciiElement(m, f, elementAt(f, elements, i));
  asciiEndArray(m);
}

void encodeAsciiField(STPMessage& m, const STPFieldDef& f, const void* p, int32_t count) {
  switch (f.kind) {
    case STP_FIELD_STR:
      return asciiPutString(m, f.name, textOf(p));
    case STP_FIELD_FN:
      // The temporary lives until the end of the full expression, so the path is still allocated
      // while asciiPutString reads it.
      return asciiPutString(m, f.name, AbsolutePath(textOf(p)).get());
    case STP_FIELD_ADDR:
      return asciiPutAddress(m, f.name, addressOf(p));
    case STP_FIELD_RECORD:
      asciiBeginStruct(m, f.name);
      // The record's fields are written between the begin and end marks, and nested records repeat
      // this at their own level.
      stpRecordEncodeAscii(m, *f.record, p);
      return asciiEndStruct(m);
    case STP_FIELD_ARRAY:
    case STP_FIELD_DAR:
      return encodeAsciiArray(m, f, p, count);
    default:
      // Number kinds differ only in width here: 8- and 16-bit members are widened and written like
      // 32-bit ones.
      if (isWide(f.kind)) return asciiPutInt64(m, f.name, loadNumber(f.kind, p));
      return asciiPutInt(m, f.name, static_cast<uint32_t>(loadNumber(f.kind, p)));
  }
}

void decodeAsciiElement(STPIncomingMessage& m, const STPFieldDef& f, void* e) {
  if (isText(f.element)) {
    // Parsed even without storage, so that the reader moves on to the next element; the copy is
    // then freed here, as nobody else would own it.
    char* text = asciiParseString(m);
    if (e) {
      *static_cast<char**>(e) = text;
    } else {
      gen_hook_free(text);
    }
  } else if (f.element == STP_FIELD_RECORD) {
    const char* saved = nullptr;
    asciiEnterStructElement(m, saved);
    if (e) stpRecordDecodeAscii(m, *f.record, e);
    asciiLeaveStruct(m, saved);
  } else {
    const uint64_t value = isWide(f.element) ? asciiParseInt64(m) : asciiParseInt(m);
    // The value has been read by now in either case; without storage it is dropped.
    if (e) storeNumber(f.element, e, value);
  }
}

// The elements stored: 0, with the storage null, for an empty array or
// when no storage can be had.
uint32_t decodeAsciiArray(STPIncomingMessage& m, const STPFieldDef& f, void* p) {
  const char* saved = nullptr;
  const uint32_t n = asciiEnterArray(m, saved, f.name);
  void* elements = newElements(f, n);
  // Runs over the announced number even when newElements gave null, so the body is still read past
  // the array and the fields behind it can be found.
  for (uint32_t i = 0; i < n; ++i) decodeAsciiElement(m, f, elements ? elementAt(f, elements, i) : nullptr);
  asciiLeaveArray(m, saved);
  *static_cast<void**>(p) = elements;
  return elements ? n : 0;
}

// The result matters for arrays only: it is the number of elements stored, which the record
// decoders hand to settleCount. Other kinds return 0.
uint32_t decodeAsciiField(STPIncomingMessage& m, const STPFieldDef& f, void* p) {
  switch (f.kind) {
    case STP_FIELD_STR:
    case STP_FIELD_FN:
      *static_cast<char**>(p) = asciiGetString(m, f.name);
      return 0;
    case STP_FIELD_ADDR:
      *static_cast<GAdr*>(p) = asciiGetAddress(m, f.name);
      return 0;
    case STP_FIELD_RECORD: {
      const char* saved = nullptr;
      asciiEnterStruct(m, saved, f.name);
      stpRecordDecodeAscii(m, *f.record, p);
      asciiLeaveStruct(m, saved);
      return 0;
    }
    case STP_FIELD_ARRAY:
    case STP_FIELD_DAR:
      return decodeAsciiArray(m, f, p);
    default:
      storeNumber(f.kind, p, isWide(f.kind) ? asciiGetInt64(m, f.name) : asciiGetInt(m, f.name));
      return 0;
  }
}

// ---- Binary bodies ----------------------------------------------------------------------------

void putBinaryNumber(STPMessage& m, uint8_t kind, int32_t tag, const void* p) {
  // Only STP_FIELD_U1 goes out as a single byte; other 8-bit and 16-bit kinds travel as 32-bit
  // values and the wide ones as 64-bit values. getBinaryNumber must choose the same widths, or the
  // two sides disagree about a field.
  const uint64_t value = loadNumber(kind, p);
  if (kind == STP_FIELD_U1) return bmsgPutU8(m, tag, static_cast<uint8_t>(value));
  if (isWide(kind)) return bmsgPutU64(m, tag, value);
  bmsgPutU32(m, tag, static_cast<uint32_t>(value));
}

void encodeBinaryElement(STPMessage& m, const STPFieldDef& f, const void* e) {
  // Each element is a field of its own under the same fixed number, so the reader gets them one by
  // one by asking for that number again.
  if (isText(f.element)) return bmsgPutString(m, STP_FIELD_ELEMENTS_TAG, textOf(e));
  if (f.element != STP_FIELD_RECORD) return putBinaryNumber(m, f.element, STP_FIELD_ELEMENTS_TAG, e);
  int32_t mark = 0;
  bmsgBeginStruct(m, mark, STP_FIELD_ELEMENTS_TAG);
  stpRecordEncodeBinary(m, *f.record, e);
  bmsgEndStruct(m, mark);
}

void encodeBinaryArray(STPMessage& m, const STPFieldDef& f, const void* p, int32_t count) {
  // A negative count is written as an empty array.
  const int32_t n = std::max(count, 0);
  void* elements = storageOf(p);
  if (f.kind == STP_FIELD_DAR) {
    // A single field under the array's own number holds count and elements. Null storage is
    // written with count 0, whatever the count member says.
    return bmsgPutCountedArray(m, f.tag, elements, elements ? n : 0, static_cast<int32_t>(elementSize(f)));
  }
  // The array's own number is not written: count and elements go under fixed numbers straight into
  // the enclosing scope. Several arrays in one record are therefore told apart by order alone, and
  // both sides must handle them in the same order.
  bmsgPutU32(m, STP_FIELD_COUNT_TAG, static_cast<uint32_t>(elements ? n : 0));
  for (int32_t i = 0; i < n && elements; ++i) encodeBinaryElement(m, f, elementAt(f, elements, i));
}

void encodeBinaryField(STPMessage& m, const STPFieldDef& f, const void* p, int32_t count) {
  switch (f.kind) {
    case STP_FIELD_STR:
      return bmsgPutString(m, f.tag, textOf(p));
    case STP_FIELD_FN:
      return bmsgPutString(m, f.tag, AbsolutePath(textOf(p)).get());
    case STP_FIELD_ADDR:
      // Tagged as a 64-bit value but written by hand, because an address is put low word first,
      // whereas bmsgPutU64 follows the message's word order.
      m.buffer.putInt32(stpTagWord(f.tag, STP_BKIND_U64));
      return AddressField::encodeBinary(m.buffer, addressOf(p));
    case STP_FIELD_RECORD: {
      int32_t mark = 0;
      // The mark belongs to this level of nesting; bmsgEndStruct uses it to fill in the length
      // once the record's fields have been written.
      bmsgBeginStruct(m, mark, f.tag);
      stpRecordEncodeBinary(m, *f.record, p);
      return bmsgEndStruct(m, mark);
    }
    case STP_FIELD_ARRAY:
    case STP_FIELD_DAR:
      return encodeBinaryArray(m, f, p, count);
    default:
      return putBinaryNumber(m, f.kind, f.tag, p);
  }
}

uint64_t getBinaryNumber(STPIncomingMessage& m, uint8_t kind, int32_t tag) {
  // Mirrors the widths chosen in putBinaryNumber.
  if (kind == STP_FIELD_U1) return bmsgGetU8(m, tag);
  if (isWide(kind)) return bmsgGetU64(m, tag);
  return bmsgGetU32(m, tag);
}

void decodeBinaryElement(STPIncomingMessage& m, const STPFieldDef& f, void* e, const int32_t* tagMap) {
  if (isText(f.element)) {
    *static_cast<char**>(e) = bmsgGetString(m, STP_FIELD_ELEMENTS_TAG);
  } else if (f.element == STP_FIELD_RECORD) {
    STPBmsgWindow saved = 0;
    // The element's own length bounds the nested reads, so fields the element lacks come out empty
    // instead of being taken from the next element. Leaving puts the reader behind it.
    bmsgEnterStruct(m, saved, STP_FIELD_ELEMENTS_TAG);
    stpRecordDecodeBinary(m, *f.record, e, tagMap);
    bmsgLeaveStruct(m, saved);
  } else {
    storeNumber(f.element, e, getBinaryNumber(m, f.element, STP_FIELD_ELEMENTS_TAG));
  }
}

// Whether a field follows in the current scope: a tag word that is not the
// zero word ending the body.
// (The scope lies inside the packet; the reader's readable limit may be
// narrower, so the word is read from the storage directly.)
bool anotherField(const STPIncomingMessage& m) {
  // Tag words are 4-byte aligned, so the next position is rounded up: 13 becomes 16, and 16 stays.
  // Done in 64 bits so that the addition cannot overflow.
  const int64_t offset = (int64_t{m.nextFieldPos} + 3) & ~int64_t{3};
  if (offset < 0 || offset + 4 > m.scopeEnd) return false;
  const uint8_t* word = m.buffer.data() + offset;
  // Only compared with zero, so the byte order of the word does not matter.
  return (word[0] | word[1] | word[2] | word[3]) != 0;
}

// The smallest field: a tag word and a 32-bit value (or length word).
constexpr int64_t kSmallestField = 8;

uint32_t decodeBinaryArray(STPIncomingMessage& m, const STPFieldDef& f, void* p, int32_t tag, const int32_t* tagMap) {
  if (f.kind == STP_FIELD_DAR) {
    int32_t n = 0;
    *static_cast<void**>(p) = bmsgGetCountedArray(m, tag, n, static_cast<int32_t>(elementSize(f)));
    return static_cast<uint32_t>(n);
  }
  const uint32_t announced = bmsgGetU32(m, STP_FIELD_COUNT_TAG);
  // Limits the allocation by the bytes left in the scope. With 40 bytes left and an announced
  // count of 1000, the array is sized for 40 / 8 = 5 elements.
  const int64_t room = std::max<int64_t>(m.scopeEnd - m.nextFieldPos, 0) / kSmallestField;
  const auto n = static_cast<uint32_t>(std::min<int64_t>(announced, room));
  void* elements = newElements(f, n);
  uint32_t stored = 0;
  // Stops early when the scope runs out of fields, so the storage may be larger than the number
  // returned. The surplus elements keep the state newElements gave them.
  while (elements && stored < n && anotherField(m)) {
    decodeBinaryElement(m, f, elementAt(f, elements, stored++), tagMap);
  }
  *static_cast<void**>(p) = elements;
  return stored;
}

// Translates the local field number into the writer's. Without a map, or for a field without a
// number, the result is -1, which no search finds, so the field reads as missing. The map needs an
// entry for each number the definitions use.
int32_t peerTag(const STPFieldDef& f, const int32_t* tagMap) { return tagMap && f.tag >= 0 ? tagMap[f.tag] : -1; }

uint32_t decodeBinaryField(STPIncomingMessage& m, const STPFieldDef& f, void* p, const int32_t* tagMap) {
  const int32_t tag = peerTag(f, tagMap);
  switch (f.kind) {
    case STP_FIELD_STR:
    case STP_FIELD_FN:
      *static_cast<char**>(p) = bmsgGetString(m, tag);
      return 0;
    case STP_FIELD_ADDR:
      *static_cast<GAdr*>(p) = findTag(m, tag) ? AddressField::decodeBinary(m.buffer) : GAdr{0, 0};
      return 0;
    case STP_FIELD_RECORD: {
      STPBmsgWindow saved = 0;
      bmsgEnterStruct(m, saved, tag);
      // The same map serves at each level: field numbers inside a nested record are translated
      // like those of the message itself.
      stpRecordDecodeBinary(m, *f.record, p, tagMap);
      bmsgLeaveStruct(m, saved);
      return 0;
    }
    case STP_FIELD_ARRAY:
    case STP_FIELD_DAR:
      return decodeBinaryArray(m, f, p, tag, tagMap);
    default:
      storeNumber(f.kind, p, getBinaryNumber(m, f.kind, tag));
      return 0;
  }
}

// ---- Log forms ------------------------------------------------------------------------------

void beginField(STPLog& log, const char* name) {
  log.append(name);
  log.append(":");
}

void endField(STPLog& log, bool more) {
  if (more) log.append(", ");
}

void logQuoted(STPLog& log, const char* text) {
  log.append("\"");
  log.append(text);
  log.append("\"");
}

void logNumber(STPLog& log, uint8_t kind, const void* p, bool more) {
  // The hex functions take the more flag themselves, which is why logField returns here without
  // calling endField.
  if (isWide(kind)) return log.appendHex64(loadNumber(kind, p), more);
  log.appendHex32(static_cast<uint32_t>(loadNumber(kind, p)), more);
}

// Elements stop once the log is full: nothing more would be kept.
void logElements(STPLog& log, const STPFieldDef& f, const void* p, int32_t count) {
  void* elements = storageOf(p);
  // Every element is followed by a separator, the last one included. Null storage logs nothing,
  // whatever the count.
  for (int32_t i = 0; i < count && elements && !log.isFull(); ++i) {
    const void* e = elementAt(f, elements, i);
    if (isText(f.element)) {
      logQuoted(log, textOf(e));
      log.append(", ");
    } else if (f.element == STP_FIELD_RECORD) {
      stpRecordPrint(log, *f.record, e);
      log.append(", ");
    } else {
      logNumber(log, f.element, e, true);
    }
  }
}

void logField(STPLog& log, const STPFieldDef& f, const void* p, bool more, int32_t count) {
  beginField(log, f.name);
  switch (f.kind) {
    case STP_FIELD_STR:
    case STP_FIELD_FN:
      logQuoted(log, textOf(p));
      return endField(log, more);
    case STP_FIELD_ADDR:
      AddressField::print(log, addressOf(p));
      return endField(log, more);
    case STP_FIELD_RECORD:
      // The record puts its own fields inside braces, separated by blanks; the comma after it
      // belongs to the enclosing row.
      stpRecordPrint(log, *f.record, p);
      return endField(log, more);
    case STP_FIELD_ARRAY:
    case STP_FIELD_DAR:
      logElements(log, f, p, count);
      return endField(log, more);
    default:
      return logNumber(log, f.kind, p, more);
  }
}

// ---- Releasing and clearing ---------------------------------------------------------------------

void releaseField(const STPFieldDef& f, void* p, int32_t count) {
  // Frees what the member points to but leaves the pointer in place, so the member must be cleared
  // or filled again before anyone reads it. Numbers and addresses own nothing and are passed over.
  if (isText(f.kind)) {
    gen_hook_free(*static_cast<char**>(p));
  } else if (f.kind == STP_FIELD_RECORD && !f.record->ownsByDestructor) {
    stpRecordDestroy(*f.record, p);
  } else if (isArray(f.kind)) {
    deleteElements(f, storageOf(p), count);
  }
}

void clearField(const STPFieldDef& f, void* p) {
  // An address member keeps the value it has.
  if (f.kind == STP_FIELD_ADDR) return;
  if (f.kind == STP_FIELD_RECORD) {
    // A record that cleans up in its destructor may already own contents, so these are released
    // before the pointers are reset.
    if (f.record->ownsByDestructor) stpRecordDestroy(*f.record, p);
    return stpRecordClear(*f.record, p);
  }
  // The old pointer is overwritten without being freed. Clearing is therefore meant for members
  // that own nothing yet or have just been released.
  if (isText(f.kind) || isArray(f.kind)) {
    *static_cast<void**>(p) = nullptr;
  } else {
    storeNumber(f.kind, p, 0);
  }
}

bool hasLaterField(const STPRowDef& row, int32_t i, uint8_t roles) {
  // Looks only at fields the same roles select. If fields 0 and 2 of four match, field 0 is
  // followed by a comma and field 2 is not, although field 3 exists.
  for (int32_t j = i + 1; j < row.fieldCount; ++j) {
    if (row.fields[j].role & roles) return true;
  }
  return false;
}

}  // namespace

// ---- Rows ----------------------------------------------------------------------------------------

void stpEncodeFields(STPMessage& m, int32_t bodyType, const STPRowDef& row, uint8_t roles, const void* const* values) {
  for (int32_t i = 0; i < row.fieldCount; ++i) {
    const STPFieldDef& f = row.fields[i];
    // The values are indexed by field position, not by match, so skipped fields still need a slot
    // in the array, though it is not read.
    if (!(f.role & roles)) continue;
    if (bodyType == STP_MSG_BINARY) {
      // A row has no count members, so 0 is passed; arrays with contents are carried inside
      // records, where countOf finds their length.
      encodeBinaryField(m, f, values[i], 0);
    } else {
      encodeAsciiField(m, f, values[i], 0);
    }
  }
}

void stpDecodeFields(STPIncomingMessage& m, int32_t bodyType, const int32_t* tagMap, const STPRowDef& row,
                     uint8_t roles, void* const* values) {
  for (int32_t i = 0; i < row.fieldCount; ++i) {
    const STPFieldDef& f = row.fields[i];
    if (!(f.role & roles)) continue;
    if (bodyType == STP_MSG_BINARY) {
      // The number of stored elements is ignored, as a row has no count member to settle.
      decodeBinaryField(m, f, values[i], tagMap);
    } else {
      decodeAsciiField(m, f, values[i]);
    }
  }
}

void stpLogFields(STPLog& log, const STPRowDef& row, uint8_t roles, const void* const* values) {
  for (int32_t i = 0; i < row.fieldCount; ++i) {
    // The separator depends on whether another selected field follows, so it is worked out for
    // each field before it is logged.
    if (row.fields[i].role & roles) logField(log, row.fields[i], values[i], hasLaterField(row, i, roles), 0);
  }
}

void stpReleaseFields(const STPRowDef& row, uint8_t roles, void* const* values) {
  for (int32_t i = 0; i < row.fieldCount; ++i) {
    if (row.fields[i].role & roles) releaseField(row.fields[i], values[i], 0);
  }
}

void stpClearFields(const STPRowDef& row, uint8_t roles, void* const* values) {
  for (int32_t i = 0; i < row.fieldCount; ++i) {
    // Slots of fields outside the roles stay untouched, so input and output values can be cleared
    // at different times.
    if (row.fields[i].role & roles) clearField(row.fields[i], values[i]);
  }
}

// ---- Records -------------------------------------------------------------------------------------

void stpRecordEncodeAscii(STPMessage& m, const STPRecordDef& def, const void* record) {
  const Members members(def, record);
  for (int32_t i = 0; i < def.fieldCount; ++i) {
    // The count comes from the record itself, so the count member has to be right before encoding
    // starts.
    encodeAsciiField(m, def.fields[i], members.at[i], countOf(def.fields[i], members.at));
  }
}

void stpRecordDecodeAscii(STPIncomingMessage& m, const STPRecordDef& def, void* record) {
  const Members members(def, record);
  for (int32_t i = 0; i < def.fieldCount; ++i) {
    const STPFieldDef& f = def.fields[i];
    const uint32_t stored = decodeAsciiField(m, f, members.at[i]);
    // Runs right after the array is read, so the count field has to stand before its array in the
    // definition: a count decoded later would overwrite the settled one.
    if (isArray(f.kind)) settleCount(f, members.at, stored, members.at[i]);
  }
}

void stpRecordEncodeBinary(STPMessage& m, const STPRecordDef& def, const void* record) {
  const Members members(def, record);
  for (int32_t i = 0; i < def.fieldCount; ++i) {
    encodeBinaryField(m, def.fields[i], members.at[i], countOf(def.fields[i], members.at));
  }
}

void stpRecordDecodeBinary(STPIncomingMessage& m, const STPRecordDef& def, void* record, const int32_t* tagMap) {
  const Members members(def, record);
  for (int32_t i = 0; i < def.fieldCount; ++i) {
    const STPFieldDef& f = def.fields[i];
    // Reading in definition order matches the writing order. For the arrays under fixed numbers
    // this is what connects each count with its own elements.
    const uint32_t stored = decodeBinaryField(m, f, members.at[i], tagMap);
    if (isArray(f.kind)) settleCount(f, members.at, stored, members.at[i]);
  }
}

void stpRecordPrint(STPLog& log, const STPRecordDef& def, const void* record) {
  const Members members(def, record);
  log.append("{");
  for (int32_t i = 0; i < def.fieldCount; ++i) {
    if (i) log.append(" ");
    // The more flag is false because the blank before each later field already separates them.
    logField(log, def.fields[i], members.at[i], false, countOf(def.fields[i], members.at));
  }
  log.append("}");
}

void stpRecordClear(const STPRecordDef& def, void* record) {
  const Members members(def, record);
  // Counts are numbers and so go to 0 together with the array pointers, which leaves the record
  // describing empty arrays.
  for (int32_t i = 0; i < def.fieldCount; ++i) clearField(def.fields[i], members.at[i]);
}

void stpRecordDestroy(const STPRecordDef& def, void* record) {
  const Members members(def, record);
  for (int32_t i = 0; i < def.fieldCount; ++i) {
    // The count member is read while the fields are being released. This works in any field order,
    // since releasing leaves number members as they are; a count changed beforehand would leave
    // elements unreleased.
    releaseField(def.fields[i], members.at[i], countOf(def.fields[i], members.at));
  }
}

// ---- Addresses, ascii helpers and log forms ------------------------------------------------------

void AddressField::print(STPLog& log, const GAdr& address) { log.appendf("%.8x%.8x", address.high, address.low); }

// Low word first and without padding, so it suits logs only: low 0x1 with high 0x23 and low 0x12
// with high 0x3 both print as 123.
void AddressField::printShort(STPLog& log, const GAdr& address) { log.appendf("%x%x", address.low, address.high); }

// In ascii bodies an address is one 64-bit number, whereas binary bodies hold its two words.
void AddressField::encodeAscii(STPMessage& m, const GAdr& address) { asciiPutInt64Element(m, gadr_to_u64(&address)); }

GAdr AddressField::decodeAscii(STPIncomingMessage& m) {
  GAdr address;
  gadr_from_u64(&address, asciiParseInt64(m));
  return address;
}

void AddressField::encodeBinary(ByteBuffer& buffer, const GAdr& address) {
  // Low word first, whatever word order the buffer uses for 64-bit values; decodeBinary reads the
  // words in the same order.
  buffer.putInt32(address.low);
  buffer.putInt32(address.high);
}

GAdr AddressField::decodeBinary(ByteBuffer& buffer) {
  GAdr address;
  address.low = buffer.getInt32();
  address.high = buffer.getInt32();
  return address;
}

uint8_t asciiGetFlag(STPIncomingMessage& m, const char* name) { return asciiGetInt(m, name) != 0 ? 1 : 0; }

GAdr asciiGetAddress(STPIncomingMessage& m, const char* name) {
  const char* saved = nullptr;
  // The address is an unnamed number inside a named structure, the form asciiPutAddress writes, so
  // the scope must be entered before the number is parsed and left again afterwards.
  asciiEnterStruct(m, saved, name);
  const GAdr address = AddressField::decodeAscii(m);
  asciiLeaveStruct(m, saved);
  return address;
}

void asciiPutAddress(STPMessage& m, const char* name, const GAdr& address) {
  asciiBeginStruct(m, name);
  AddressField::encodeAscii(m, address);
  asciiEndStruct(m);
}

// This and the helpers after it log a single value without a field definition, in the form
// logField gives it.
void logNumField(STPLog& log, const char* name, uint32_t value, bool more) {
  beginField(log, name);
  log.appendHex32(value, more);
}

void logLnumField(STPLog& log, const char* name, uint64_t value, bool more) {
  beginField(log, name);
  log.appendHex64(value, more);
}

void logStrField(STPLog& log, const char* name, const char* text, bool more) {
  beginField(log, name);
  logQuoted(log, text);
  endField(log, more);
}

void logAddressField(STPLog& log, const char* name, const GAdr& address, bool more) {
  beginField(log, name);
  AddressField::print(log, address);
  endField(log, more);
}
