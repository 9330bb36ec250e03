#pragma once
// The field codecs that the generated FlashDriver code is written in: target
// addresses (AddressField), 8-bit flags, records and arrays in ascii bodies,
// and the log forms of every field type.
//
// Ascii forms: an address is the field's braces around one 64-bit number,
// high word above the low word ("name:{ 0x%x%08x  } "); a record is the
// field's braces around its own fields; an array is a counted array of
// "0x%x " elements. Readers follow the ascii reader's rules: a missing field
// reads as 0, null, an empty record or address 0.
//
// Log forms, each appended as "name:" and the value, then ", " when more
// fields follow: numbers "0x" and lower-case hex digits; texts between
// double quotes (null as the empty text); addresses as 16 hex digits;
// records as their print form.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "gadr.h"
#include "stp_ascii.h"
#include "stp_log.h"
#include "stp_message.h"

// A target address in a {} field.
struct AddressField {
  // "%.8x%.8x" of the high and the low word.
  static void print(STPLog& log, const GAdr& address);
  // The number as one unnamed element "0x%x%08x ".
  static void encodeAscii(STPMessage& m, const GAdr& address);
  // One 64-bit number at the read position; 0 when there is none.
  static GAdr decodeAscii(STPIncomingMessage& m);
};

// ---- Ascii fields ---------------------------------------------------------------

// A %num% field read as an 8-bit flag: any number but 0 is 1.
uint8_t asciiGetFlag(STPIncomingMessage& m, const char* name);
GAdr asciiGetAddress(STPIncomingMessage& m, const char* name);
void asciiPutAddress(STPMessage& m, const char* name, const GAdr& address);

// A record field: the record's own fields between the field's braces.
template <class Record>
void asciiGetRecord(STPIncomingMessage& m, const char* name, Record& record) {
  const char* saved = nullptr;
  asciiEnterStruct(m, saved, name);
  record.decodeAscii(m);
  asciiLeaveStruct(m, saved);
}

template <class Record>
void asciiPutRecord(STPMessage& m, const char* name, const Record& record) {
  asciiBeginStruct(m, name);
  record.encodeAscii(m);
  asciiEndStruct(m);
}

// The array field: new zeroed storage from the runtime heap (calloc) for as
// many elements as the array announces, each the low bits of the number
// read (0 where a number is missing). The reader bounds the announced count
// by what the rest of the body can hold before anything is allocated. The
// result is the number of elements stored: 0, with data null, for an empty
// array or when no storage can be had.
template <class T>
uint32_t asciiGetArray(STPIncomingMessage& m, const char* name, T*& data) {
  const char* saved = nullptr;
  const uint32_t n = asciiEnterArray(m, saved, name);
  data = n ? static_cast<T*>(std::calloc(n, sizeof(T))) : nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t value = asciiParseInt(m);
    if (data) data[i] = static_cast<T>(value);
  }
  asciiLeaveArray(m, saved);
  return data ? n : 0;
}

// The array announcing count and holding the first count elements; a count
// below 0 announces none and holds none.
template <class T>
void asciiPutArray(STPMessage& m, const char* name, const T* data, int32_t count) {
  asciiBeginArray(m, name, count);
  for (int32_t i = 0; i < count; ++i) asciiPutIntElement(m, static_cast<uint32_t>(data[i]));
  asciiEndArray(m);
}

// A decoded record's count: the count field as read, but never below 0 nor
// above the elements stored, so that a user who copies min(wanted, count)
// elements stays inside the storage.
inline int32_t clampCount(int32_t count, uint32_t stored) {
  return static_cast<int32_t>(std::clamp<int64_t>(count, 0, stored));
}

// ---- Log forms ---------------------------------------------------------------------

void logNumField(STPLog& log, const char* name, uint32_t value, bool more);
void logLnumField(STPLog& log, const char* name, uint64_t value, bool more);
void logStrField(STPLog& log, const char* name, const char* text, bool more);
void logAddressField(STPLog& log, const char* name, const GAdr& address, bool more);

template <class Record>
void logRecordField(STPLog& log, const char* name, const Record& record, bool more) {
  log.append(name);
  log.append(":");
  record.print(log);
  if (more) log.append(", ");
}

// An array inside a record's print form: "name:" and each of the first
// count elements as "0x%x, ".
template <class T>
void logArrayField(STPLog& log, const char* name, const T* data, int32_t count) {
  log.append(name);
  log.append(":");
  for (int32_t i = 0; i < count; ++i) log.appendHex32(static_cast<uint32_t>(data[i]), true);
}
