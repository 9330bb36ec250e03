// Ascii message bodies: every reader of stp_ascii on a received body of
// arbitrary bytes, in an order that a script chooses, with and without the
// zero word that ends a sent body; then a walk over every field, and the
// promise that what the writers write reads back. The first byte is the
// script's length; the second chooses the packet's form (bit 0: the zero
// word follows the body; bit 1: a header of 128 bytes instead of 44); the
// script's bytes follow, and the rest is the body. Every position, word and
// count a reader gives must lie within the body, and the readers of a
// field's number or string must leave the reader where finding the field
// and then parsing its value leaves it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "indgen.h"
#include "stp_ascii.h"

namespace {

const char* const kNames[] = {"", "a", "id", "str", "einfo", "ti", "data", "__action"};

struct Body {
  const char* start;
  const char* end;  // the data end
  bool holds(const char* p) const { return p >= start && p <= end; }
};

Body bodyOf(const STPIncomingMessage& m) {
  const char* data = reinterpret_cast<const char*>(m.buffer.data());
  return Body{data + m.header.headerLength, data + m.buffer.dataSize()};
}

std::unique_ptr<STPIncomingMessage> received(std::string_view body, bool zeroWord, int32_t headerLength) {
  std::string packet(static_cast<size_t>(headerLength), '\0');
  std::string content(body);
  if (zeroWord) content.append(4, '\0');
  const int32_t lengths[2] = {headerLength, static_cast<int32_t>(content.size())};
  std::memcpy(packet.data(), lengths, sizeof lengths);
  packet += content;
  return std::make_unique<STPIncomingMessage>(packet.data(), headerLength, lengths[1]);
}

void checkPositions(const STPIncomingMessage& m) {
  const Body b = bodyOf(m);
  FUZZ_CHECK("stp_ascii.position_in_body", b.holds(stpReadPosition(m)));
  FUZZ_CHECK("stp_ascii.position_in_body", b.holds(m.asciiNext));
}

void checkText(const STPIncomingMessage& m, const char* text, int32_t length) {
  const Body b = bodyOf(m);
  FUZZ_CHECK("stp_ascii.text_length", length >= 0);
  if (length == 0) return;
  FUZZ_CHECK("stp_ascii.text_in_body", b.holds(text) && b.holds(text + length));
  FUZZ_CHECK("stp_ascii.text_before_zero", std::memchr(text, 0, static_cast<size_t>(length)) == nullptr);
}

void checkString(const STPIncomingMessage& m, char* text) {
  if (text) FUZZ_CHECK("stp_ascii.string_fits_body", std::strlen(text) <= static_cast<size_t>(bodyOf(m).end - bodyOf(m).start));
  gen_hook_free(text);
}

void checkCount(const STPIncomingMessage& m, uint32_t count) {
  const Body b = bodyOf(m);
  FUZZ_CHECK("stp_ascii.count_bounded_by_body", uint64_t{count} * 2 <= static_cast<uint64_t>(b.end - b.start) + 1);
}

void checkValue(const STPIncomingMessage& m, const char* value) {
  if (value) FUZZ_CHECK("stp_ascii.position_in_body", bodyOf(m).holds(value));
}

// A copy of the message with its readers at the same places.
std::unique_ptr<STPIncomingMessage> copyOf(const STPIncomingMessage& m) {
  const int32_t headerLength = m.header.headerLength;
  auto copy = std::make_unique<STPIncomingMessage>(m.buffer.data(), headerLength, m.buffer.dataSize() - headerLength);
  copy->buffer.seekRead(m.buffer.readOffset());
  copy->asciiNext = reinterpret_cast<const char*>(copy->buffer.data()) +
                    (m.asciiNext - reinterpret_cast<const char*>(m.buffer.data()));
  return copy;
}

// The readers of a field's number or string leave both positions where
// finding the field and then parsing its value leaves them.
void checkSamePlaces(const STPIncomingMessage& got, const STPIncomingMessage& want) {
  FUZZ_CHECK("stp_ascii.get_is_find_then_parse", got.buffer.readOffset() == want.buffer.readOffset());
  const char* gotData = reinterpret_cast<const char*>(got.buffer.data());
  const char* wantData = reinterpret_cast<const char*>(want.buffer.data());
  FUZZ_CHECK("stp_ascii.get_is_find_then_parse", got.asciiNext - gotData == want.asciiNext - wantData);
}

void getAgainstFind(STPIncomingMessage& m, int code, const char* name) {
  std::unique_ptr<STPIncomingMessage> plain = copyOf(m);
  const bool found = asciiFindField(*plain, name) != nullptr;
  if (code == 1) {
    const uint32_t want = found ? asciiParseInt(*plain) : 0;
    FUZZ_CHECK("stp_ascii.get_is_find_then_parse", asciiGetInt(m, name) == want);
  } else if (code == 2) {
    const uint64_t want = found ? asciiParseInt64(*plain) : 0;
    FUZZ_CHECK("stp_ascii.get_is_find_then_parse", asciiGetInt64(m, name) == want);
  } else {
    char* want = found ? asciiParseString(*plain) : nullptr;
    char* got = asciiGetString(m, name);
    FUZZ_CHECK("stp_ascii.get_is_find_then_parse", (got == nullptr) == (want == nullptr));
    FUZZ_CHECK("stp_ascii.get_is_find_then_parse", !got || std::strcmp(got, want) == 0);
    checkString(m, got);
    gen_hook_free(want);
  }
  checkSamePlaces(m, *plain);
}

void step(STPIncomingMessage& m, uint8_t op, std::vector<const char*>& saved) {
  // The low five bits choose the reader, the high three the field name.
  const int code = (op & 0x1F) % 22;
  const char* name = kNames[op >> 5];
  int32_t length = -1;
  const char* text = nullptr;
  const char* keep = nullptr;
  switch (code) {
    case 0: checkValue(m, asciiFindField(m, name)); break;
    case 1:
    case 2:
    case 5: getAgainstFind(m, code, name); break;
    case 3: asciiParseInt(m); break;
    case 4: asciiParseInt64(m); break;
    case 6: checkString(m, asciiParseString(m)); break;
    case 7: text = asciiGetWord(m, name, length); break;
    case 8: text = asciiNextWord(m, length); break;
    case 9: text = asciiPeekWord(m, length); break;
    case 10: text = asciiGetQuoted(m, name, length); break;
    case 11: text = asciiNextQuoted(m, length); break;
    case 12: checkCount(m, asciiEnterArray(m, keep, name)); saved.push_back(keep); break;
    case 13: checkCount(m, asciiEnterArrayElement(m, keep)); saved.push_back(keep); break;
    case 15: asciiEnterStruct(m, keep, name); saved.push_back(keep); break;
    case 16: asciiEnterStructElement(m, keep); saved.push_back(keep); break;
    case 14:
    case 17:
      keep = saved.empty() ? m.asciiNext : saved.back();
      if (!saved.empty()) saved.pop_back();
      if (code == 14)
        asciiLeaveArray(m, keep);
      else
        asciiLeaveStruct(m, keep);
      break;
    case 18: checkValue(m, asciiNextField(m, text, length)); break;
    case 19: checkValue(m, asciiNextValue(m)); break;
    case 20:
      checkValue(m, asciiSkipValue(m, stpReadPosition(m)));
      checkValue(m, asciiSkipSpaces(m, stpReadPosition(m)));
      checkValue(m, asciiSkipPastColon(m, stpReadPosition(m)));
      break;
    default: asciiEnterBrace(m); break;
  }
  if (text && length >= 0) checkText(m, text, length);
  checkPositions(m);
}

// Every field at the top level, each one further on than the last.
void walk(STPIncomingMessage& m) {
  const Body b = bodyOf(m);
  const char* name = nullptr;
  int32_t length = 0;
  const char* before = m.asciiNext;
  for (ptrdiff_t i = 0; i <= b.end - b.start + 1; ++i) {
    const char* value = asciiNextField(m, name, length);
    checkPositions(m);
    if (!value) return;
    checkText(m, name, length);
    FUZZ_CHECK("stp_ascii.walk_advances", m.asciiNext > before);
    before = m.asciiNext;
  }
  FUZZ_CHECK("stp_ascii.walk_ends", false);
}

// The text of the body up to its first zero byte written as every kind of
// value, and read back.
void checkWritersReadBack(std::string_view body, uint32_t number) {
  const std::string text(body.substr(0, std::min<size_t>(body.find('\0'), 256)));
  const uint64_t wide = uint64_t{number} << 31 | number;
  STPMessage out(1, 2, STP_MSG_ASCII, 0, 0, 0, 0, 0);
  asciiPutToken(out, "name");
  asciiPutString(out, "s", text.c_str());
  asciiPutInt(out, "n", number);
  asciiPutInt64(out, "v", wide);
  asciiBeginStruct(out, "r");
  asciiBeginArray(out, "a", 2);
  asciiPutStringElement(out, text.c_str());
  asciiPutStringElement(out, nullptr);
  asciiEndArray(out);
  asciiEndStruct(out);
  asciiPutString(out, "t", text.c_str());
  const char* data = reinterpret_cast<const char*>(out.buffer.data());
  std::unique_ptr<STPIncomingMessage> in(
      stpIncomingFromText(std::string(stpBodyStart(out), data + out.buffer.dataSize()).c_str()));
  int32_t length = 0;
  asciiNextWord(*in, length);
  FUZZ_CHECK("stp_ascii.reads_back", fuzz_take(asciiGetString(*in, "s")) == text);
  FUZZ_CHECK("stp_ascii.reads_back", asciiGetInt(*in, "n") == number);
  FUZZ_CHECK("stp_ascii.reads_back", asciiGetInt64(*in, "v") == wide);
  const char* outer = nullptr;
  const char* inner = nullptr;
  asciiEnterStruct(*in, outer, "r");
  FUZZ_CHECK("stp_ascii.reads_back", asciiEnterArray(*in, inner, "a") == 2);
  FUZZ_CHECK("stp_ascii.reads_back", fuzz_take(asciiParseString(*in)) == text);
  char* none = asciiParseString(*in);
  FUZZ_CHECK("stp_ascii.reads_back", none == nullptr);
  asciiLeaveArray(*in, inner);
  asciiLeaveStruct(*in, outer);
  FUZZ_CHECK("stp_ascii.reads_back", fuzz_take(asciiGetString(*in, "t")) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  FuzzBytes input(data, size);
  const std::string_view script = input.take(input.byte());
  const uint8_t form = input.byte();
  const std::string_view body = input.rest();
  const bool zeroWord = (form & 1) != 0;
  const int32_t headerLength = (form & 2) != 0 ? STP_MAX_HEADER_LENGTH : STP_HEADER_LENGTH;

  std::unique_ptr<STPIncomingMessage> m = received(body, zeroWord, headerLength);
  std::vector<const char*> saved;
  for (char op : script) step(*m, static_cast<uint8_t>(op), saved);
  walk(*received(body, zeroWord, headerLength));
  checkWritersReadBack(body, static_cast<uint32_t>(size * 2654435761u));
  return 0;
}
