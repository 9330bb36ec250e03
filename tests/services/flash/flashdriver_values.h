#pragma once
// A model of FlashDriver messages for the tests, written from the field
// format language alone: the fields of a format string, values of any field
// type, the body text that the independent peer writes for them, values
// planned for a format, and the C++ values of the generated code turned
// into model values (with the width of their C++ type).
//
// A stub or a handler slot is driven generically: every parameter of a
// generated function is an Arg, which is made from a plan (a request
// field: a distinct value whose model value is recorded) or receives a
// result (a reply field, recorded after the call). So one loop checks every
// row of the tables against its format string.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "flashdriver_records.h"
#include "stp_retry.h"
#include "stp_status.h"
#include "wirepeer_ascii.h"

namespace flash_test {

// ---- Formats ------------------------------------------------------------------------

struct FormatField {
  enum class Kind { Num, Lnum, Str, Addr, Record, Array };
  std::string name;
  Kind kind = Kind::Num;
  std::vector<FormatField> fields;  // a record's fields; an array's element
  bool afterBar = false;
};

// The top-level fields of a format string; fails the test on text that is
// not in the language.
std::vector<FormatField> parseFormat(const std::string& format);

// The request fields that stand after the bar, by message: the interface
// declares them after a reply field, and they still travel in the request.
bool isRequestAfterBar(const std::string& message, const std::string& field);
std::vector<FormatField> requestFields(const std::string& message, const std::string& format);
std::vector<FormatField> replyFields(const std::string& message, const std::string& format);

// ---- Values ---------------------------------------------------------------------------

struct Value {
  enum class Kind { Number, Text, Record, Array };
  Kind kind = Kind::Number;
  uint64_t number = 0;
  int bits = 64;  // of a decoded number: the width of its C++ type
  std::optional<std::string> text;
  std::vector<Value> items;  // record fields in format order, or array elements

  static Value num(uint64_t n, int bits = 64) {
    Value v;
    v.number = n;
    v.bits = bits;
    return v;
  }
  static Value str(const char* t) {
    Value v;
    v.kind = Kind::Text;
    if (t) v.text = t;
    return v;
  }
  static Value list(Kind kind, std::vector<Value> items) {
    Value v;
    v.kind = kind;
    v.items = std::move(items);
    return v;
  }
};

std::ostream& operator<<(std::ostream& os, const Value& v);

// Whether a decoded value is the planned one seen through its C++ type:
// numbers keep the low bits of their width.
bool sameThroughWidth(const Value& planned, const Value& decoded);

// Values for the fields of a format that the peer writes: numbers whose low
// byte is 1 (an 8-bit flag and an 8-bit value read the same), with the top
// bit set (signed fields read negative) and distinct above; 64-bit numbers
// and addresses with both halves set; texts with every escape; arrays of
// three elements that differ in their low 8 and 16 bits, counted by the
// record's count field.
std::vector<Value> planValues(const std::vector<FormatField>& fields, int& counter);

// The fields as the independent peer writes them.
void writeFields(wirepeer::AsciiWriter& w, const std::vector<FormatField>& fields, const std::vector<Value>& values);
std::string fieldsText(const std::vector<FormatField>& fields, const std::vector<Value>& values);

// ---- C++ values of the generated code --------------------------------------------------

Value valueOf(uint64_t v);
Value valueOf(int32_t v);
Value valueOf(uint16_t v);
Value valueOf(uint8_t v);
Value valueOf(const GAdr& v);
Value valueOf(const char* v);
Value valueOf(const EInfo& v);
Value valueOf(const AgentDescriptor& v);
Value valueOf(const FlashDriverArray8& v);
Value valueOf(const FlashDriverArray16& v);
Value valueOf(const FlashDriverArray32& v);

// What a call recorded: the model values of its request fields as given and
// of its reply fields as received, in format order.
struct Record {
  std::vector<Value> inputs;
  std::vector<Value> outputs;
};

// Makes distinct C++ values for request fields (and for the replies that
// handler slots give) and keeps what they own until it is freed.
class Maker {
 public:
  ~Maker();
  uint64_t u64();
  int32_t i32();
  uint16_t u16();
  uint8_t u8();
  GAdr address();
  const char* text();  // owned by the maker
  char* heapText();    // new through the allocation hooks
  EInfo einfo();       // with a heap text
  AgentDescriptor agent();
  FlashDriverArray8 array8();  // storage from calloc
  FlashDriverArray16 array16();
  FlashDriverArray32 array32();

 private:
  int next() { return ++m_counter; }
  int m_counter = 0;
  std::deque<std::string> m_texts;
};

// Frees what a record or a text owns.
inline void release(char* text) { gen_hook_free(text); }
template <class T>
void release(T& v) {
  if constexpr (requires { v.destroy(); }) v.destroy();
}

template <class T>
T make(Maker& m) {
  if constexpr (std::is_same_v<T, uint64_t>) return m.u64();
  if constexpr (std::is_same_v<T, int32_t>) return m.i32();
  if constexpr (std::is_same_v<T, uint16_t>) return m.u16();
  if constexpr (std::is_same_v<T, uint8_t>) return m.u8();
  if constexpr (std::is_same_v<T, GAdr>) return m.address();
  if constexpr (std::is_same_v<T, const char*>) return m.text();
  if constexpr (std::is_same_v<T, char*>) return m.heapText();
  if constexpr (std::is_same_v<T, EInfo>) return m.einfo();
  if constexpr (std::is_same_v<T, AgentDescriptor>) return m.agent();
  if constexpr (std::is_same_v<T, FlashDriverArray8>) return m.array8();
  if constexpr (std::is_same_v<T, FlashDriverArray16>) return m.array16();
  if constexpr (std::is_same_v<T, FlashDriverArray32>) return m.array32();
}

// The C++ value of a model value (texts and storage new, as a handler hands
// them over).
void fromValue(const Value& v, uint64_t& out);
void fromValue(const Value& v, int32_t& out);
void fromValue(const Value& v, uint16_t& out);
void fromValue(const Value& v, uint8_t& out);
void fromValue(const Value& v, GAdr& out);
void fromValue(const Value& v, char*& out);
void fromValue(const Value& v, EInfo& out);
void fromValue(const Value& v, FlashDriverArray8& out);
void fromValue(const Value& v, FlashDriverArray16& out);
void fromValue(const Value& v, FlashDriverArray32& out);

// ---- Driving a stub ---------------------------------------------------------------------

// A stub parameter. A pointer to a mutable value is a reply field: the stub
// fills it and the value is recorded after the call, then freed. Anything
// else is a request field: made, recorded, passed and freed afterwards.
// The trailing retry handler is null; the status is the call's.
template <class P>
struct StubArg {
  StubArg(Maker& maker, Record& record, STPStatus&) : value(make<P>(maker)) { record.inputs.push_back(valueOf(value)); }
  P get() { return value; }
  void collect(Record&) { release(value); }
  P value;
};

template <>
struct StubArg<const char*> {
  StubArg(Maker& maker, Record& record, STPStatus&) : value(maker.text()) { record.inputs.push_back(valueOf(value)); }
  const char* get() { return value; }
  void collect(Record&) {}
  const char* value;
};

template <class T>
struct StubArg<T*> {
  StubArg(Maker&, Record&, STPStatus&) {}
  T* get() { return &value; }
  void collect(Record& record) {
    record.outputs.push_back(valueOf(value));
    release(value);
  }
  T value{};
};

template <>
struct StubArg<RetryHandler*> {
  StubArg(Maker&, Record&, STPStatus&) {}
  RetryHandler* get() { return nullptr; }
  void collect(Record&) {}
};

template <>
struct StubArg<STPStatus*> {
  StubArg(Maker&, Record&, STPStatus& s) : status(s) {}
  STPStatus* get() { return &status; }
  void collect(Record&) {}
  STPStatus& status;
};

// Calls the stub with made request fields and records both sides.
template <class E, class... P>
void callStub(E& endpoint, void (E::*stub)(P...), Maker& maker, Record& record, STPStatus& status) {
  std::tuple<StubArg<P>...> args{StubArg<P>(maker, record, status)...};
  std::apply([&](auto&... a) { (endpoint.*stub)(a.get()...); }, args);
  std::apply([&](auto&... a) { (a.collect(record), ...); }, args);
}

// ---- Recording a handler slot -----------------------------------------------------------

// What a handler slot does with its reply fields: sets them to made values,
// to the given answers in order, or leaves them as the dispatcher preset
// them. Either way they are recorded as they leave the slot.
struct SlotReplies {
  enum class Mode { Make, Answer, Leave };
  Mode mode = Mode::Make;
  std::deque<Value> answers;
  Maker maker;

  template <class T>
  void fill(T& out) {
    if (mode == Mode::Make) {
      out = make<T>(maker);
    } else if (mode == Mode::Answer && !answers.empty()) {
      fromValue(answers.front(), out);
      answers.pop_front();
    }
  }
};

// A slot hands its parameters here: request fields (by value) are
// recorded; reply fields (passed as pointers) are filled, and recorded too.
template <class A>
void slotArg(SlotReplies& replies, Record& record, A value) {
  if constexpr (std::is_pointer_v<A> && !std::is_same_v<A, const char*>) {
    replies.fill(*value);
    record.outputs.push_back(valueOf(*value));
  } else {
    record.inputs.push_back(valueOf(value));
  }
}

}  // namespace flash_test
