#pragma once
// Ascii message bodies: the text of control, command and ascii messages.
//
// A body is a sequence of items, each followed by one blank. A field is
// name:value. Values: 32-bit numbers "0x%x"; 64-bit numbers "0x%x%08x"
// (high half, then the low half as eight digits); strings in double quotes
// with \n, \" and \\ as their escapes, or the bare word null; raw strings
// quoted without escapes; bare words; records "{ " fields " } "; arrays
// "[ " elements " ] ", optionally after a count "(0x%x )". The text ends at
// the first zero byte or at the end of the message's data.
//
// Writers append to an outgoing message. Readers find fields in a received
// message in place. They keep two positions: the read position (the
// buffer's read cursor) and the next-field position (asciiNext), where the
// next field written after the last one read in order is expected. Reading
// in the order written finds every field at once; a field out of order is
// searched for further on within the same nesting level, never behind the
// next-field position. Entering a record or an array hands the caller a
// saved position to give back when leaving it. A missing or malformed
// record or array parks the reader at the end of the text: every lookup
// inside finds nothing until the record or array is left.
//
// Readers never fail: a missing field reads as 0, null or the empty text,
// and no reader moves beyond the end of the text. Positions are pointers
// into the message's buffer; texts are not NUL-terminated unless said so.
#include <cstdint>

#include "stp_message.h"

// Writers. Names are written unchanged; a null name as the empty one.
void asciiPutToken(STPMessage& m, const char* text);  // the text (if any), " "
void asciiPutInt(STPMessage& m, const char* name, uint32_t value);
void asciiPutIntElement(STPMessage& m, uint32_t value);
void asciiPutInt64(STPMessage& m, const char* name, uint64_t value);
void asciiPutInt64Element(STPMessage& m, uint64_t value);
// A null text is written as the word null.
void asciiPutString(STPMessage& m, const char* name, const char* text);
void asciiPutStringElement(STPMessage& m, const char* text);
void asciiPutWord(STPMessage& m, const char* name, const char* text);
// Quoted without escapes; the text must hold no double quote.
void asciiPutRawString(STPMessage& m, const char* name, const char* text);
void asciiPutRawStringElement(STPMessage& m, const char* text);
// A count below 0 writes the array without one.
void asciiBeginArray(STPMessage& m, const char* name, int32_t count);
void asciiBeginArrayElement(STPMessage& m, int32_t count);
void asciiEndArray(STPMessage& m);
void asciiBeginStruct(STPMessage& m, const char* name);
void asciiBeginStructElement(STPMessage& m);
void asciiEndStruct(STPMessage& m);
// The text, or n bytes, unchanged; nothing for null, empty or a first byte 0.
void asciiPutText(STPMessage& m, const char* text);
void asciiPutBytes(STPMessage& m, const void* bytes, int32_t n);

// Finding fields. asciiFindField gives the position of the field's value
// and moves the read position there, or null.
const char* asciiFindField(STPIncomingMessage& m, const char* name);
// The position after the value at p and the blanks behind it.
const char* asciiSkipValue(const STPIncomingMessage& m, const char* p);

// Numbers: "0x" and hexadecimal digits or decimal digits, after an optional
// sign; wrapping on overflow. The parse forms read at the read position.
uint32_t asciiGetInt(STPIncomingMessage& m, const char* name);
uint64_t asciiGetInt64(STPIncomingMessage& m, const char* name);
uint32_t asciiParseInt(STPIncomingMessage& m);
uint64_t asciiParseInt64(STPIncomingMessage& m);

// Strings: a new NUL-terminated copy with the escapes undone, which the
// caller frees through the allocation hooks; null for the word null, a
// missing field or a value that is not quoted.
char* asciiGetString(STPIncomingMessage& m, const char* name);
char* asciiParseString(STPIncomingMessage& m);

// Words: the text up to the next blank and its length; "" and 0 when there
// is none. asciiNextWord moves both positions behind the word and its
// blanks; asciiPeekWord moves only the next-field position.
const char* asciiGetWord(STPIncomingMessage& m, const char* name, int32_t& length);
const char* asciiNextWord(STPIncomingMessage& m, int32_t& length);
const char* asciiPeekWord(STPIncomingMessage& m, int32_t& length);
// Quoted texts as written: the characters behind the opening quote up to
// the next quote, without escape processing; "" and 0 when the value is not
// quoted.
const char* asciiGetQuoted(STPIncomingMessage& m, const char* name, int32_t& length);
const char* asciiNextQuoted(STPIncomingMessage& m, int32_t& length);

// Arrays and records. Entering gives the element count (0 without one; no
// more than the rest of the text can hold, so that it may size an
// allocation) and fills saved; leaving skips what was not read and restores
// the next-field position from saved. An array without a count that holds
// elements is warned about.
uint32_t asciiEnterArray(STPIncomingMessage& m, const char*& saved, const char* name);
uint32_t asciiEnterArrayElement(STPIncomingMessage& m, const char*& saved);
void asciiLeaveArray(STPIncomingMessage& m, const char* saved);
void asciiEnterStruct(STPIncomingMessage& m, const char*& saved, const char* name);
void asciiEnterStructElement(STPIncomingMessage& m, const char*& saved);
void asciiLeaveStruct(STPIncomingMessage& m, const char* saved);

// Walking the fields at the next-field position: the value's position, the
// name's start and length; null (and a null name) at the end of the level.
const char* asciiNextField(STPIncomingMessage& m, const char*& name, int32_t& nameLength);
const char* asciiNextValue(STPIncomingMessage& m);

// Small steps: past the blanks at p; past the next colon and its blanks (or
// to the end of the text); into a record that starts at the read position.
const char* asciiSkipSpaces(const STPIncomingMessage& m, const char* p);
const char* asciiSkipPastColon(const STPIncomingMessage& m, const char* p);
void asciiEnterBrace(STPIncomingMessage& m);

// The message's body and the read position (STPMessage::bodyStart,
// STPIncomingMessage::readPosition), and the messages made from a body text
// (STPMessage::initFromText, STPIncomingMessage::initFromText).
const char* stpBodyStart(const STPMessage& m);
const char* stpReadPosition(const STPIncomingMessage& m);
STPMessage* stpMessageFromText(const char* text);
STPIncomingMessage* stpIncomingFromText(const char* text);
