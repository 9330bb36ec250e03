#pragma once
// The field codecs that generated interface code is written in.
//
// A generated interface describes each message row and each record by a
// table of STPFieldDef, in the order of its format string. One codec walks
// those tables to write a body, read it back, log it and free what reading
// took, in either body kind:
//   ascii (type 14)   fields by name: numbers "name:0x%x ", 64-bit numbers
//                     "0x%x%08x", texts quoted, addresses and records in
//                     braces, arrays counted in brackets;
//   binary (type 15)  tagged fields under the writer's own field number;
//                     the reader looks a field up under the peer's number
//                     from the tag map (-1 when the peer lacks the name).
//                     The contents of *(count)[T] arrays are the exception
//                     on both sides: an element count under the fixed tag
//                     22, then each element under the fixed tag 23.
// The values of a row live in the caller's variables (a handler's locals,
// a stub's parameters); the codec reaches them through an array of
// pointers in field order. A record reaches its members through its
// definition's bind function.
//
// Log forms, each field "name:" and its value, fields of a line separated
// by ", " and fields of a record by " ": numbers "0x" and lower-case hex
// digits; texts between double quotes (null as the empty text); addresses
// as 16 hex digits; records and arrays as their print form.
//
// Readers follow the body readers' rules: a missing field reads as 0, null,
// an empty record or address 0. An array's announced element count is
// bounded by the bytes that could hold it before anything is allocated,
// and a record's count field is clamped to the elements stored, so that a
// user who copies count elements stays inside the storage.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "gadr.h"
#include "stp_ascii.h"
#include "stp_log.h"
#include "stp_message.h"

// What a field is: its token in the format, and the C++ type that holds it.
enum STPFieldKind : uint8_t {
  STP_FIELD_NUM,      // %num%: int32_t
  STP_FIELD_NUM_U8,   // %num% held as uint8_t (its low bits)
  STP_FIELD_NUM_U16,  // %num% held as uint16_t
  STP_FIELD_NUM_U32,  // %num% held as uint32_t
  STP_FIELD_FLAG,     // %num% held as uint8_t, read as 0 or 1
  STP_FIELD_LNUM,     // %lnum%: uint64_t
  STP_FIELD_U1,       // %u1%: bool
  STP_FIELD_U4,       // %u4%: int32_t (uint32_t as an array element)
  STP_FIELD_U8,       // %u8%: uint64_t
  STP_FIELD_STR,      // %str%: char*, or null
  STP_FIELD_FN,       // %fn%: a path text, made absolute when it is sent
  STP_FIELD_ADDR,     // {}: GAdr
  STP_FIELD_RECORD,   // {...}: a record
  // In records only; countField names the record's count field.
  STP_FIELD_ARRAY,  // *(count)[T]: count elements of kind `element`
  STP_FIELD_DAR,    // %dar%(count, T): a counted array field of numbers
};

// The fields of a row that one side writes: request fields by the sender,
// reply fields by the handler. Record fields carry both.
enum STPFieldRole : uint8_t {
  STP_ROLE_REQUEST = 1,
  STP_ROLE_REPLY = 2,
  STP_ROLE_ALL = 3,
};

// The fixed field numbers of array contents (count and elements).
constexpr int32_t STP_FIELD_COUNT_TAG = 22;
constexpr int32_t STP_FIELD_ELEMENTS_TAG = 23;

struct STPRecordDef;

struct STPFieldDef {
  const char* name;            // the ascii field name and log label
  uint8_t kind;                // STPFieldKind
  uint8_t element;             // arrays: the elements' kind
  uint8_t role;                // STPFieldRole
  int16_t tag;                 // the field number in binary bodies; -1 without a field-name table
  int16_t countField;          // arrays: the index of the record's count field
  const STPRecordDef* record;  // records, and arrays of records
};

// The most fields a generated record has.
constexpr int32_t STP_MAX_RECORD_FIELDS = 32;

struct STPRecordDef {
  const char* name;
  const STPFieldDef* fields;
  int32_t fieldCount;
  // The addresses of the record's members, in the order of fields.
  void (*bind)(const void* record, void** members);
  // A record class frees what it owns in its destructor; the codec then
  // never releases it, only deletes arrays of it.
  bool ownsByDestructor;
  // Arrays of this record (null when no array holds it): n constructed
  // elements, their deletion, and the size of one.
  void* (*newArray)(int32_t n);
  void (*deleteArray)(void* elements);
  size_t size;
};

// One message row: its fields and the packet flags its stub sends with.
struct STPRowDef {
  const STPFieldDef* fields;
  int32_t fieldCount;
  uint32_t headerFlags;
};

// ---- Rows --------------------------------------------------------------------------------
// values[i] points at the variable of fields[i]; only the fields whose role
// is in `roles` are touched. bodyType is STP_MSG_ASCII or STP_MSG_BINARY.
void stpEncodeFields(STPMessage& m, int32_t bodyType, const STPRowDef& row, uint8_t roles, const void* const* values);
void stpDecodeFields(STPIncomingMessage& m, int32_t bodyType, const int32_t* tagMap, const STPRowDef& row,
                     uint8_t roles, void* const* values);
// The fields' log forms separated by ", ".
void stpLogFields(STPLog& log, const STPRowDef& row, uint8_t roles, const void* const* values);
// Frees the texts, storage and records that reading (or a handler) left.
void stpReleaseFields(const STPRowDef& row, uint8_t roles, void* const* values);
// Empties the variables before a stub fills them: numbers 0, texts null,
// records cleared; addresses keep their values.
void stpClearFields(const STPRowDef& row, uint8_t roles, void* const* values);

// ---- Records -----------------------------------------------------------------------------
// The record's fields inside the braces (ascii) or the record field
// (binary) that the caller opens.
void stpRecordEncodeAscii(STPMessage& m, const STPRecordDef& def, const void* record);
void stpRecordDecodeAscii(STPIncomingMessage& m, const STPRecordDef& def, void* record);
void stpRecordEncodeBinary(STPMessage& m, const STPRecordDef& def, const void* record);
void stpRecordDecodeBinary(STPIncomingMessage& m, const STPRecordDef& def, void* record, const int32_t* tagMap);
// "{" and the fields separated by " ", then "}".
void stpRecordPrint(STPLog& log, const STPRecordDef& def, const void* record);
// Numbers 0, texts and storage null, addresses kept; frees nothing.
void stpRecordClear(const STPRecordDef& def, void* record);
// Frees the texts and storage; the members keep their values.
void stpRecordDestroy(const STPRecordDef& def, void* record);

// A target address in a {} field.
struct AddressField {
  // "%.8x%.8x" of the high and the low word.
  static void print(STPLog& log, const GAdr& address);
  // "%x%x" of the low and the high word.
  static void printShort(STPLog& log, const GAdr& address);
  // The number as one unnamed element "0x%x%08x ".
  static void encodeAscii(STPMessage& m, const GAdr& address);
  // One 64-bit number at the read position; 0 when there is none.
  static GAdr decodeAscii(STPIncomingMessage& m);
  // Two 32-bit words, the low word first.
  static void encodeBinary(ByteBuffer& buffer, const GAdr& address);
  // Two 32-bit words at the read position, the low word first; missing
  // words read as 0.
  static GAdr decodeBinary(ByteBuffer& buffer);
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

// A decoded record's count: the count field as read, but never below 0 nor
// above the elements stored.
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

// The field definitions that generated tables are written with.
constexpr STPFieldDef stpField(const char* name, uint8_t kind, uint8_t role, int16_t tag = -1,
                               const STPRecordDef* record = nullptr) {
  return {name, kind, 0, role, tag, -1, record};
}
constexpr STPFieldDef stpArrayField(const char* name, uint8_t kind, uint8_t element, int16_t countField, int16_t tag,
                                    const STPRecordDef* record = nullptr) {
  return {name, kind, element, STP_ROLE_ALL, tag, countField, record};
}

// The bind function of a record: the addresses of the members named, in
// order.
template <class T>
struct STPMemberOwner;
template <class C, class M>
struct STPMemberOwner<M C::*> {
  using type = C;
};
template <auto First, auto... Rest>
void stpBindMembers(const void* record, void** members) {
  auto& r = *static_cast<typename STPMemberOwner<decltype(First)>::type*>(const_cast<void*>(record));
  size_t i = 0;
  members[i++] = &(r.*First);
  ((members[i++] = &(r.*Rest)), ...);
}
