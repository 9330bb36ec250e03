/*
 * Reads the field format language into trees of fields, plans a value for each field, and turns
 * values into body text or C++ message types and back, so that both sides of a call compare as one
 * model. Position relative to the bar, with a table of exceptions, splits a format into request
 * and reply. Fields and values then run in parallel lists matched by position, not by name.
 * Planned values draw on a counter held by the caller, made ones on the Maker's own. The width
 * recorded for a decoded number decides how much of a planned one is compared.
 */
#include "flashdriver_values.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "gen_string.h"

namespace flash_test {

// ---- Formats ------------------------------------------------------------------------

namespace {

class FormatReader {
 public:
  explicit FormatReader(const std::string& s) : m_s(s) {}

  std::vector<FormatField> top() {
    std::vector<FormatField> fields;
    bool afterBar = false;
    for (;;) {
      blanks();
      if (m_i == m_s.size()) return fields;
      if (take("| ") || take("|")) {
        afterBar = true;
        continue;
      }
      fields.push_back(field());
      // Once a bar has been read, each later top-level field gets the mark; fields nested in a
      // record keep false, so the split into request and reply works on whole top-level fields.
      fields.back().afterBar = afterBar;
    }
  }

 private:
  FormatField field() {
    FormatField f;
    while (m_i < m_s.size() && m_s[m_i] != ':') f.name += m_s[m_i++];
    EXPECT_TRUE(take(":")) << m_s;
    type(f);
    return f;
  }

  void type(FormatField& f) {
    using K = FormatField::Kind;
    if (take("%num%")) {
      f.kind = K::Num;
    } else if (take("%lnum%")) {
      f.kind = K::Lnum;
    } else if (take("%str%")) {
      f.kind = K::Str;
    } else if (take("{}")) {
      // The empty braces are tried before the single brace; in the other order an address would
      // parse as a record without fields.
      f.kind = K::Addr;
    } else if (take("{")) {
      f.kind = K::Record;
      for (blanks(); !take("}"); blanks()) {
        // At the end of the text take("}") can no longer succeed, so without this check an unended
        // record would keep the loop running.
        if (m_i >= m_s.size()) {
          ADD_FAILURE() << "unended record in " << m_s;
          return;
        }
        f.fields.push_back(field());
      }
    } else if (take("*(")) {
      // The length expression between the parentheses is skipped, not kept. The bracketed type
      // becomes the single, unnamed entry of fields: "data:*(count)[%num%]" gives an Array whose
      // one element is a Num.
      f.kind = K::Array;
      while (m_i < m_s.size() && m_s[m_i] != ')') ++m_i;
      EXPECT_TRUE(take(")[")) << m_s;
      FormatField element;
      type(element);
      f.fields.push_back(element);
      EXPECT_TRUE(take("]")) << m_s;
    } else {
      ADD_FAILURE() << "no type at " << m_i << " of " << m_s;
      // Jumping to the end stops the parse after an unknown type: top() returns at its next check,
      // and a record still open reports itself unended.
      m_i = m_s.size();
    }
  }

  void blanks() {
    while (m_i < m_s.size() && m_s[m_i] == ' ') ++m_i;
  }
  // Advances only on a full match, so alternatives can be tried in turn from the same position,
  // and m_i never passes the end of the string.
  bool take(const char* piece) {
    if (m_s.compare(m_i, std::strlen(piece), piece) != 0) return false;
    m_i += std::strlen(piece);
    return true;
  }

  // A reference, not a copy: the string must outlive the reader. parseFormat() uses the reader up
  // within one expression.
  const std::string& m_s;
  size_t m_i = 0;
};

}  // namespace

std::vector<FormatField> parseFormat(const std::string& format) { return FormatReader(format).top(); }

bool isRequestAfterBar(const std::string& message, const std::string& field) {
  static const std::map<std::string, std::set<std::string>> afterBar = {
      {"detect", {"option"}},
      {"find_chip_in_db", {"algorithms_in", "geometry_in", "userdir", "sitedir", "sitedefaultdir"}},
      {"driver_version", {"size", "einfo_set"}},
      {"blank_map", {"map_bytes", "einfo_set"}},
      {"read_array", {"einfo_set"}},
      {"target_readarray8", {"einfo_set"}},
  };
  auto found = afterBar.find(message);
  return found != afterBar.end() && found->second.count(field) != 0;
}

// Complements replyFields(): each top-level field lands in exactly one of the two lists, in format
// order. The einfo_set of read_array, for example, stands after the bar and is still returned
// here.
std::vector<FormatField> requestFields(const std::string& message, const std::string& format) {
  std::vector<FormatField> out;
  for (const FormatField& f : parseFormat(format))
    if (!f.afterBar || isRequestAfterBar(message, f.name)) out.push_back(f);
  return out;
}

std::vector<FormatField> replyFields(const std::string& message, const std::string& format) {
  std::vector<FormatField> out;
  for (const FormatField& f : parseFormat(format))
    if (f.afterBar && !isRequestAfterBar(message, f.name)) out.push_back(f);
  return out;
}

// ---- Values ---------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Number:
      // The stream goes back to decimal before the width is printed, so 0x1ff of 16 bits reads
      // "0x1ff/16".
      return os << "0x" << std::hex << v.number << std::dec << "/" << v.bits;
    case Value::Kind::Text:
      return os << (v.text ? "\"" + *v.text + "\"" : "null");
    case Value::Kind::Record:
    case Value::Kind::Array:
      os << (v.kind == Value::Kind::Record ? "{" : "[");
      for (const Value& item : v.items) os << item << " ";
      return os << (v.kind == Value::Kind::Record ? "}" : "]");
  }
  return os;
}

bool sameThroughWidth(const Value& planned, const Value& decoded) {
  if (planned.kind != decoded.kind) return false;
  switch (planned.kind) {
    case Value::Kind::Number: {
      // Shifting a 64-bit one by 64 is undefined, hence the separate case. Only the planned side
      // is masked: a planned 0x80010101 matches 0x0101 decoded from 16 bits and 0x01 decoded from
      // 8.
      const uint64_t mask = decoded.bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << decoded.bits) - 1;
      return (planned.number & mask) == decoded.number;
    }
    case Value::Kind::Text:
      return planned.text == decoded.text;
    case Value::Kind::Record:
    case Value::Kind::Array:
      // The sizes are compared first because the loop indexes both lists with the same i.
      if (planned.items.size() != decoded.items.size()) return false;
      for (size_t i = 0; i < planned.items.size(); ++i)
        if (!sameThroughWidth(planned.items[i], decoded.items[i])) return false;
      return true;
  }
  return false;
}

namespace {

Value planned(const FormatField& f, int& counter);

// A record's fields; an array's count field takes the number of elements.
Value plannedRecord(const FormatField& f, int& counter) {
  Value v = Value::list(Value::Kind::Record, {});
  for (const FormatField& inner : f.fields) v.items.push_back(planned(inner, counter));
  for (size_t i = 0; i < f.fields.size(); ++i) {
    if (f.fields[i].kind != FormatField::Kind::Array) continue;
    // This runs after all the fields are planned, so the count may stand before or after its
    // array. The count's own planned number is replaced; with the arrays planned below it becomes
    // 3.
    for (size_t j = 0; j < f.fields.size(); ++j)
      if (f.fields[j].name == "count") v.items[j] = Value::num(v.items[i].items.size());
  }
  return v;
}

Value planned(const FormatField& f, int& counter) {
  using K = FormatField::Kind;
  // Records and arrays use up a number too, so a field's n depends on everything planned before
  // it, nested fields included.
  const uint64_t n = static_cast<uint64_t>(++counter);
  switch (f.kind) {
    case K::Num:
      // The shift binds tighter than the bitwise or: n = 2 gives 0x80020101. Results stay distinct
      // while n is below 0x8000, where it would reach the top bit.
      return Value::num(0x80000101u | n << 16);
    case K::Lnum:
      return Value::num(n << 36 | 0x89abcdefu);
    case K::Addr:
      return Value::num(0xfedc000000000000u | n << 32 | 0x1000u);
    case K::Str:
      return Value::str(("p" + std::to_string(n) + " \"q\"\n\\ \t\x7f").c_str());
    case K::Record:
      return plannedRecord(f, counter);
    case K::Array:
      // Seen through 8 bits the first two elements are 0x01 and 0xff, through 16 bits 0x0101 and
      // 0x01ff, so swapping them shows at either width.
      return Value::list(Value::Kind::Array, {Value::num(0x80000101u), Value::num(0x1ff), Value::num(n)});
  }
  return Value();
}

void writeField(wirepeer::AsciiWriter& w, const FormatField& f, const Value& v) {
  using K = FormatField::Kind;
  switch (f.kind) {
    case K::Num:
      w.putInt(f.name, static_cast<uint32_t>(v.number));
      return;
    case K::Lnum:
      w.putInt64(f.name, v.number);
      return;
    case K::Addr:
      w.beginStruct(f.name).int64Element(v.number).endStruct();
      return;
    case K::Str:
      // A missing text is passed as nullopt, which keeps null apart from an empty string.
      w.putString(f.name, v.text ? std::optional<std::string_view>(*v.text) : std::nullopt);
      return;
    case K::Record:
      w.beginStruct(f.name);
      writeFields(w, f.fields, v.items);
      w.endStruct();
      return;
    case K::Array:
      w.beginArray(f.name, static_cast<uint32_t>(v.items.size()));
      for (const Value& e : v.items) w.intElement(static_cast<uint32_t>(e.number));
      w.endArray();
      return;
  }
}

}  // namespace

std::vector<Value> planValues(const std::vector<FormatField>& fields, int& counter) {
  std::vector<Value> out;
  for (const FormatField& f : fields) out.push_back(planned(f, counter));
  return out;
}

void writeFields(wirepeer::AsciiWriter& w, const std::vector<FormatField>& fields, const std::vector<Value>& values) {
  // On a mismatch the assertion leaves just this function, before anything is written;
  // fieldsText() still returns whatever the writer holds.
  ASSERT_EQ(fields.size(), values.size());
  for (size_t i = 0; i < fields.size(); ++i) writeField(w, fields[i], values[i]);
}

std::string fieldsText(const std::vector<FormatField>& fields, const std::vector<Value>& values) {
  wirepeer::AsciiWriter w;
  writeFields(w, fields, values);
  return w.text();
}

// ---- C++ values --------------------------------------------------------------------------

Value valueOf(uint64_t v) { return Value::num(v, 64); }
// Going through uint32_t avoids sign extension: -1 becomes 0xffffffff, which sameThroughWidth()
// can match, and not 64 one bits.
Value valueOf(int32_t v) { return Value::num(static_cast<uint32_t>(v), 32); }
Value valueOf(uint16_t v) { return Value::num(v, 16); }
Value valueOf(uint8_t v) { return Value::num(v, 8); }
Value valueOf(const GAdr& v) { return Value::num(static_cast<uint64_t>(v.high) << 32 | v.low, 64); }
Value valueOf(const char* v) { return Value::str(v); }
Value valueOf(const EInfo& v) { return Value::list(Value::Kind::Record, {valueOf(v.id), valueOf(v.str)}); }

Value valueOf(const AgentDescriptor& v) {
  return Value::list(
      Value::Kind::Record,
      {valueOf(v.start_addr), valueOf(v.finish_addr), valueOf(v.agent_size), valueOf(v.safe_begin),
       valueOf(v.safe_length), valueOf(v.wait_cycle_begin_off), valueOf(v.wait_cycle_size), valueOf(v.timeout_ms)});
}

namespace {

template <class A>
Value arrayValue(const A& a) {
  Value elements = Value::list(Value::Kind::Array, {});
  // The width comes from the element type, so uint16_t elements are recorded with 16 bits. A zero
  // or negative count gives an empty list and data is not read.
  for (int32_t i = 0; i < a.count; ++i) elements.items.push_back(Value::num(a.data[i], 8 * sizeof a.data[i]));
  return Value::list(Value::Kind::Record, {valueOf(a.count), elements});
}

template <class A, class T>
A madeArray(std::initializer_list<T> elements) {
  A a{static_cast<int32_t>(elements.size()), static_cast<T*>(std::calloc(elements.size(), sizeof(T)))};
  std::copy(elements.begin(), elements.end(), a.data);
  return a;
}

}  // namespace

Value valueOf(const FlashDriverArray8& v) { return arrayValue(v); }
Value valueOf(const FlashDriverArray16& v) { return arrayValue(v); }
Value valueOf(const FlashDriverArray32& v) { return arrayValue(v); }

namespace {

template <class A>
void arrayFrom(const Value& v, A& out) {
  using T = std::remove_pointer_t<decltype(out.data)>;
  // Expects the shape that arrayValue() builds: the count first, then the array. The storage is
  // sized by the elements actually present, not by the count.
  const std::vector<Value>& elements = v.items[1].items;
  out.count = static_cast<int32_t>(v.items[0].number);
  out.data = elements.empty() ? nullptr : static_cast<T*>(std::calloc(elements.size(), sizeof(T)));
  for (size_t i = 0; i < elements.size(); ++i) out.data[i] = static_cast<T>(elements[i].number);
}

}  // namespace

void fromValue(const Value& v, uint64_t& out) { out = v.number; }
void fromValue(const Value& v, int32_t& out) { out = static_cast<int32_t>(static_cast<uint32_t>(v.number)); }
void fromValue(const Value& v, uint16_t& out) { out = static_cast<uint16_t>(v.number); }
void fromValue(const Value& v, uint8_t& out) { out = static_cast<uint8_t>(v.number); }
void fromValue(const Value& v, GAdr& out) { gadr_from_u64(&out, v.number); }
void fromValue(const Value& v, char*& out) { out = v.text ? gen_strdup(v.text->c_str()) : nullptr; }
void fromValue(const Value& v, EInfo& out) {
  fromValue(v.items[0], out.id);
  fromValue(v.items[1], out.str);
}
void fromValue(const Value& v, FlashDriverArray8& out) { arrayFrom(v, out); }
void fromValue(const Value& v, FlashDriverArray16& out) { arrayFrom(v, out); }
void fromValue(const Value& v, FlashDriverArray32& out) { arrayFrom(v, out); }

// ---- Made values ------------------------------------------------------------------------------

Maker::~Maker() = default;

// The count sits above bit 32, so a value cut to its low half loses it: the first is
// 0x10076543210.
uint64_t Maker::u64() { return static_cast<uint64_t>(next()) << 40 | 0x76543210u; }
int32_t Maker::i32() { return static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(next())); }
uint16_t Maker::u16() { return static_cast<uint16_t>(0xf000 | next()); }
// A constant that leaves the counter alone, so bytes from one maker are all equal.
uint8_t Maker::u8() { return 0x7f; }

GAdr Maker::address() {
  GAdr a;
  gadr_from_u64(&a, 0xabcd000000000000u | static_cast<uint64_t>(next()) << 32 | 0x2000u);
  return a;
}

const char* Maker::text() {
  // A deque does not move its elements when it grows at the end, so pointers handed out earlier
  // stay valid; in a vector, reallocation could invalidate them.
  m_texts.push_back("m" + std::to_string(next()) + " \"q\"\n\\ \t");
  return m_texts.back().c_str();
}

char* Maker::heapText() { return gen_strdup(text()); }

EInfo Maker::einfo() { return EInfo{i32(), heapText()}; }

AgentDescriptor Maker::agent() {
  // Braces evaluate their initialisers from left to right, so the eight fields take consecutive
  // numbers and a swapped pair shows up.
  return AgentDescriptor{address(), address(), i32(), address(), i32(), i32(), i32(), i32()};
}

FlashDriverArray8 Maker::array8() {
  // The first two elements lie on either side of the sign bit, here and in the wider arrays, so a
  // signed conversion on the way shows; the third carries the count.
  return madeArray<FlashDriverArray8, uint8_t>({0x80, 0x7f, static_cast<uint8_t>(next())});
}
FlashDriverArray16 Maker::array16() {
  return madeArray<FlashDriverArray16, uint16_t>({0x8000, 0x7fff, static_cast<uint16_t>(next())});
}
FlashDriverArray32 Maker::array32() {
  return madeArray<FlashDriverArray32, uint32_t>({0x80000000u, 0x7fffffffu, static_cast<uint32_t>(next())});
}

}  // namespace flash_test
