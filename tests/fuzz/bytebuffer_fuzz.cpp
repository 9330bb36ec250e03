// ByteBuffer reads on arbitrary bytes: every get form at the cursor and at
// an offset, counted arrays and strings, lines, seeks and line-end
// conversion, driven by a script. The first byte is the script's length;
// the script's bytes follow, and the rest is the buffer's data. Each step
// checks that reads stay within the data and that counted arrays are never
// larger than the bytes that hold them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "indgen.h"
#include "ut_bytebuffer.h"

namespace {

// Element sizes of array reads: the plain ones, and some that are not.
int element_size(uint8_t b) {
  static const int kSizes[] = {1, 2, 4, 8, 3, 0, -1, 16};
  return kSizes[b & 7];
}

// A position or count: small values mostly, sometimes any 32-bit value.
int amount(FuzzBytes& script) {
  uint8_t b = script.byte();
  if (b < 0xF0) return static_cast<int>(b) - 16;
  return static_cast<int>(script.u32());
}

void check_string(const ByteBuffer& buffer, const char* text) {
  if (!text) return;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  FUZZ_CHECK("bytebuffer.string_ref_in_data", p >= buffer.data() && p < buffer.data() + buffer.dataSize());
  FUZZ_CHECK("bytebuffer.string_ref_in_data", p + std::strlen(text) < buffer.data() + buffer.dataSize());
}

void read_array(ByteBuffer& buffer, FuzzBytes& script, bool at) {
  const int size = element_size(script.byte());
  const int count = script.byte();
  std::vector<uint8_t> room(static_cast<size_t>(count) * static_cast<size_t>(size > 0 ? size : 1) + 1);
  if (at) {
    int offset = amount(script);
    buffer.getArrayAt(offset, room.data(), count, size);
    FUZZ_CHECK("bytebuffer.offset_in_data", offset <= buffer.dataSize());
  } else {
    buffer.getArray(room.data(), count, size);
  }
}

void read_counted(ByteBuffer& buffer, FuzzBytes& script, bool at) {
  const int size = element_size(script.byte());
  int offset = at ? amount(script) : buffer.readOffset();
  const int left = std::max(0, buffer.dataSize() - std::max(offset, 0));
  int count = -1;
  void* elements = at ? buffer.getCountedArrayAt(offset, count, size) : buffer.getCountedArray(count, size);
  // With the word order set the element width on the wire comes from the
  // data; without it, it is the size asked for.
  FUZZ_CHECK("bytebuffer.counted_array_bounded",
             count >= 0 && (buffer.wordOrder() || size <= 0 || int64_t(count) * size <= left));
  FUZZ_CHECK("bytebuffer.counted_array_bounded", (count > 0) == (elements != nullptr));
  if (elements && size > 0) std::memset(elements, 0xA5, static_cast<size_t>(count) * static_cast<size_t>(size));
  gen_hook_free(elements);
  if (at) FUZZ_CHECK("bytebuffer.offset_in_data", offset <= buffer.dataSize());
}

void read_at(ByteBuffer& buffer, FuzzBytes& script, uint8_t kind) {
  int offset = amount(script);
  switch (kind % 7) {
    case 0: buffer.getInt8At(offset); break;
    case 1: buffer.getInt16At(offset); break;
    case 2: buffer.getInt32At(offset); break;
    case 3: buffer.getInt64At(offset); break;
    case 4: buffer.getDoubleAt(offset); break;
    case 5: gen_hook_free(buffer.getStringAt(offset)); break;
    default: check_string(buffer, buffer.getStringRefAt(offset)); break;
  }
  FUZZ_CHECK("bytebuffer.offset_in_data", offset <= buffer.dataSize());
}

void step(ByteBuffer& buffer, FuzzBytes& script) {
  const uint8_t op = script.byte();
  switch (op % 24) {
    case 0: buffer.getInt8(); break;
    case 1: buffer.getInt16(); break;
    case 2: buffer.getInt32(); break;
    case 3: buffer.getInt64(); break;
    case 4: buffer.getFloat(); break;
    case 5: buffer.getDouble(); break;
    case 6: gen_hook_free(buffer.getString()); break;
    case 7: check_string(buffer, buffer.getStringRef()); break;
    case 8: read_array(buffer, script, false); break;
    case 9: read_array(buffer, script, true); break;
    case 10: read_counted(buffer, script, false); break;
    case 11: read_counted(buffer, script, true); break;
    case 12: gen_hook_free(buffer.getLine((op & 0x80) != 0)); break;
    case 13: read_at(buffer, script, script.byte()); break;
    case 14: buffer.seekRead(amount(script)); break;
    case 15: buffer.skip(amount(script)); break;
    case 16: buffer.seekReadFromEnd(amount(script)); break;
    case 17: buffer.limitFromCursor(amount(script)); break;
    case 18: buffer.setWordOrder((op & 0x80) != 0); break;
    case 19: buffer.compact(); break;
    case 20: buffer.crlfToLf(amount(script)); break;
    case 21: buffer.lfToCrlf(amount(script)); break;
    case 22: buffer.seekWrite(script.byte()); break;
    default: {
      static const char kOutput[] = "out\r\n\r";
      buffer.appendOutput(kOutput, script.byte() % sizeof kOutput);
      break;
    }
  }
  FUZZ_CHECK("bytebuffer.data_within_capacity", buffer.dataSize() >= 0 && buffer.dataSize() <= buffer.capacity());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  FuzzBytes input(data, size);
  const std::string_view script_bytes = input.take(input.byte());
  const std::string_view bytes = input.rest();
  ByteBuffer buffer(bytes.data(), static_cast<int>(bytes.size()));
  FuzzBytes script(reinterpret_cast<const uint8_t*>(script_bytes.data()), script_bytes.size());
  for (int i = 0; i < 256 && !script.empty(); ++i) step(buffer, script);
  // What is left is read in every plain form from the start.
  buffer.seekRead(0);
  while (buffer.remaining() > 0) {
    int count = 0;
    gen_hook_free(buffer.getCountedArray(count, 4));
    gen_hook_free(buffer.getString());
    gen_hook_free(buffer.getLine(true));
  }
  return 0;
}
