// Binary message bodies: the readers of stp_bmsg on a received body of
// arbitrary bytes, in an order that a script chooses. The first byte is the
// script's length; the second chooses the packet's flags (bit 0: 0x200) and
// the switch "FixOutOfOrderSTPTagFinding" (bit 1 turns it off); the script
// follows, and the rest is the body. Every position a reader leaves must lie
// within the packet, scopes within their enclosing scope, and an array or a
// string no longer than the body. Then, for a body that the independent
// peer's strict reader accepts, the 32-bit fields read in the order written
// must give what the peer reads.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "gen_switch.h"
#include "indgen.h"
#include "stp_bmsg.h"
#include "wirepeer_binary.h"

namespace {

constexpr int32_t kHeader = STP_HEADER_LENGTH;

std::unique_ptr<STPIncomingMessage> received(std::string_view body, uint32_t flags) {
  std::vector<uint8_t> packet(kHeader, 0);
  const int32_t words[9] = {kHeader, static_cast<int32_t>(body.size()), 1, 2, 2, 0, STP_MSG_BINARY, 0,
                            static_cast<int32_t>(flags)};
  std::memcpy(packet.data(), words, sizeof words);
  packet.insert(packet.end(), body.begin(), body.end());
  return std::make_unique<STPIncomingMessage>(packet.data(), kHeader, static_cast<int32_t>(body.size()));
}

void checkPositions(const STPIncomingMessage& m, int32_t scopeLimit) {
  const int32_t end = kHeader + m.header.bodyLength;
  FUZZ_CHECK("stpbmsg.scope_inside_enclosing", m.scopeEnd <= scopeLimit && m.scopeEnd <= end);
  FUZZ_CHECK("stpbmsg.next_inside_packet", m.nextFieldPos >= kHeader && m.nextFieldPos <= end);
  FUZZ_CHECK("stpbmsg.cursor_inside_packet", m.buffer.readOffset() >= kHeader && m.buffer.readOffset() <= end);
  FUZZ_CHECK("stpbmsg.window_inside_packet", m.buffer.dataSize() >= 0 && m.buffer.dataSize() <= end);
}

int32_t tagOf(uint8_t b) { return static_cast<int32_t>(b % 33) - 1; }

void runScript(STPIncomingMessage& m, std::string_view script) {
  std::vector<std::pair<STPBmsgWindow, int32_t>> saved;  // window and the enclosing scope end
  int32_t scopeLimit = kHeader + m.header.bodyLength;
  const int64_t bodyBytes = m.header.bodyLength;
  for (size_t i = 0; i < script.size(); ++i) {
    const uint8_t op = static_cast<uint8_t>(script[i]);
    const int32_t tag = tagOf(static_cast<uint8_t>(op >> 3));
    switch (op & 7) {
      case 0:
        bmsgGetU8(m, tag);
        bmsgGetU16(m, tag);
        break;
      case 1:
        bmsgGetU32(m, tag);
        bmsgGetU64(m, tag);
        break;
      case 2: {
        char* text = bmsgGetString(m, tag);
        FUZZ_CHECK("stpbmsg.string_within_body", !text || static_cast<int64_t>(std::strlen(text)) <= bodyBytes);
        gen_hook_free(text);
        const char* ref = bmsgGetStringRef(m, tag);
        FUZZ_CHECK("stpbmsg.string_ref_inside",
                   !ref || (ref >= reinterpret_cast<const char*>(m.buffer.data()) + kHeader &&
                            ref + std::strlen(ref) < reinterpret_cast<const char*>(m.buffer.data()) + kHeader + bodyBytes));
        break;
      }
      case 3:
      case 4: {
        STPBmsgWindow window = 0;
        if ((op & 7) == 3) {
          bmsgEnterStruct(m, window, tag);
        } else {
          bmsgEnterArray(m, window, tag);
        }
        FUZZ_CHECK("stpbmsg.entered_scope_inside", m.scopeEnd <= scopeLimit);
        saved.emplace_back(window, scopeLimit);
        scopeLimit = m.scopeEnd;
        break;
      }
      case 5:
        if (!saved.empty()) {
          bmsgLeaveStruct(m, saved.back().first);
          scopeLimit = saved.back().second;
          saved.pop_back();
        }
        break;
      case 6: {
        for (int32_t size : {1, 2, 4, 8}) {
          int32_t count = -1;
          void* values = bmsgGetCountedArray(m, tag, count, size);
          FUZZ_CHECK("stpbmsg.counted_array_within_body", count >= 0 && int64_t{count} * size <= bodyBytes * 8);
          FUZZ_CHECK("stpbmsg.counted_array_null_iff_empty", (values == nullptr) == (count == 0));
          gen_hook_free(values);
        }
        break;
      }
      default: {
        uint32_t values[4];
        bmsgGetNumberArray(m, tag, values, 4, 4);
        findTag(m, tag);
        break;
      }
    }
    checkPositions(m, scopeLimit);
  }
}

// The 32-bit fields of the body, read in order, against the peer's reader.
void compareWithPeer(std::string_view body, uint32_t flags) {
  const wirepeer::Bytes bytes(body.begin(), body.end());
  wirepeer::BinaryReader peer(bytes, (flags & STP_FLAG_LOW_WORD_FIRST) != 0);
  if (!peer.ok()) return;
  const std::vector<wirepeer::BinaryField> fields = peer.fields();
  std::vector<int32_t> mixed;  // numbers that some field of another kind carries too
  for (const wirepeer::BinaryField& field : fields) {
    if (field.number() < 0) return;
    if (field.kind() != STP_BKIND_U32) mixed.push_back(field.number());
  }
  auto m = received(body, flags);
  for (const wirepeer::BinaryField& field : fields) {
    if (field.kind() != STP_BKIND_U32 || std::count(mixed.begin(), mixed.end(), field.number()) > 0) continue;
    const std::optional<uint32_t> theirs = peer.u32(field.number());
    FUZZ_CHECK("stpbmsg.same_values_as_the_peer", theirs && bmsgGetU32(*m, field.number()) == *theirs);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  FuzzBytes input(data, size);
  const size_t scriptLength = input.byte();
  const uint8_t mode = input.byte();
  const std::string_view script = input.take(scriptLength);
  const std::string_view body = input.rest();
  const uint32_t flags = (mode & 1) ? uint32_t{STP_FLAG_LOW_WORD_FIRST} : 0u;
  auto m = received(body, flags);
  GSwitch_RegisterSection();
  GSwitch* fix = GSwitch_Lookup("FixOutOfOrderSTPTagFinding");
  if (fix) GSwitch_Set(fix, (mode & 2) == 0);
  runScript(*m, script);
  if (fix) GSwitch_Set(fix, true);
  compareWithPeer(body, flags);
  return 0;
}
