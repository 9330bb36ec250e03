/*
 * Gives driver code plain functions for the requests that go back to the FlashDriver client, so
 * that it needs no knowledge of message types. A call goes through currentFlashServer; when that
 * is null nothing is sent and the caller gets a default such as 0, false or the invalid address.
 * Addresses are split into GAdr on the way out and joined again on the way back, and input arrays
 * are copied for the length of the call. Requests that take an EInfoBuffer run inside an
 * EInfoExchange, whose destructor writes the outcome to the caller's buffer.
 */
#include "host_services.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "gadr.h"
#include "gen_format.h"

// The endpoint that the functions below send through. They read it afresh on entry and do not own
// it.
FlashDriver_server_Impl* currentFlashServer = nullptr;

namespace {

constexpr char kNoRequest[] = "no FlashDriver request is being handled";

GAdr toGAdr(uint64_t value) {
  GAdr address;
  gadr_from_u64(&address, value);
  return address;
}

// The starting value for address replies, so that a missing answer is not mistaken for address 0.
GAdr noAddress() {
  GAdr address;
  gadr_set_invalid(&address);
  return address;
}

// The error record of one request made for a caller's EInfoBuffer: the
// einfo_set flag to send, the reply's record and the request's status,
// stored into the buffer (and the reply's text freed) when the call ends.
class EInfoExchange {
 public:
  EInfoExchange(const char* request, EInfoBuffer* buffer) : m_request(request), m_buffer(buffer) {
    // No send will follow in this case, so the failure is recorded up front and the destructor
    // reports it like that of any failed request.
    if (!currentFlashServer) m_status.set(STP_STATUS_INVALID, kNoRequest);
  }
  ~EInfoExchange() {
    // The text must be copied out before destroy() releases the reply that holds it.
    store();
    m_reply.destroy();
  }
  EInfoExchange(const EInfoExchange&) = delete;
  EInfoExchange& operator=(const EInfoExchange&) = delete;

  // Tells the service whether an error record is wanted; it follows from the caller having passed
  // a buffer.
  uint8_t flag() const { return m_buffer ? 1 : 0; }
  EInfo* reply() { return &m_reply; }
  STPStatus* status() { return &m_status; }

 private:
  // Leaves one of two results in the buffer. A failed status gives HOST_EINFO_REQUEST_FAILED and a
  // text such as "target_read failed: no FlashDriver request is being handled"; otherwise the
  // reply's own id and text are copied, with a null text stored as the empty string.
  void store() {
    if (!m_buffer) return;
    // The status is tested before the reply, since a request that failed has no answer to pass on.
    if (!m_status.ok()) {
      m_buffer->id = HOST_EINFO_REQUEST_FAILED;
      gen_snprintf(m_buffer->text, sizeof m_buffer->text, "%s failed: %s", m_request, m_status.text);
      return;
    }
    m_buffer->id = m_reply.id;
    gen_snprintf(m_buffer->text, sizeof m_buffer->text, "%s", m_reply.str ? m_reply.str : "");
  }

  const char* m_request;
  EInfoBuffer* m_buffer;
  // Zeroed, so that storing and destroying it work the same when no reply was ever received.
  EInfo m_reply{};
  STPStatus m_status;
};

// Copies min(max, count) elements of a reply's array.
template <class T>
void copyOut(void* to, int32_t max, const T* from, int32_t count) {
  // Both limits count elements, not bytes. A max of 4 against a count of 10 copies 4 elements,
  // which is 16 bytes for uint32_t; a negative max counts as 0.
  const int32_t n = std::min(std::max(max, 0), count);
  // The test keeps a negative count from turning into a huge size_t, and keeps memcpy away from
  // the null pointers that come with empty replies.
  if (n > 0) std::memcpy(to, from, static_cast<size_t>(n) * sizeof(T));
}

// The caller's count elements as a new array for a request.
template <class Array, class T>
Array sentCopy(std::vector<T>& copy, const T* data, int32_t count) {
  // Null data or a count of 0 or less leaves the vector empty, and the request then carries an
  // array of count 0 with a null pointer.
  if (data && count > 0) copy.assign(data, data + count);
  // The array points into copy and owns nothing, so the caller must keep the vector alive and
  // unchanged until the send has returned.
  return Array{static_cast<int32_t>(copy.size()), copy.empty() ? nullptr : copy.data()};
}

// A request with one reply field: the field, or `none` without a server.
template <class V>
V ask(void (FlashDriver_server_Impl::*send)(uint64_t, V*, RetryHandler*, STPStatus*), uint64_t handle, V none = V{}) {
  // Starting from none makes it the answer when there is no server. No status is collected, so
  // callers of ask cannot tell a failed request from a real answer of the same value.
  V value = none;
  if (FlashDriver_server_Impl* s = currentFlashServer) (s->*send)(handle, &value, nullptr, nullptr);
  return value;
}

// The two block reads: the reply's bytes into the caller's buffer (at most
// max), and the count the service says it copied.
void readBlock(void (FlashDriver_server_Impl::*send)(uint64_t, int32_t, FlashDriverArray8*, int32_t*, RetryHandler*,
                                                      STPStatus*),
               BankHandle bi, int32_t block, void* buf, int32_t max, int32_t* bytes_copied) {
  FlashDriverArray8 reply{};
  int32_t copied = 0;
  if (FlashDriver_server_Impl* s = currentFlashServer) (s->*send)(bi, block, &reply, &copied, nullptr, nullptr);
  // buf is limited by max, but the count handed back is the service's own. If 1024 bytes arrive,
  // are reported as 1024 and max is 256, then 256 bytes are stored and bytes_copied still receives
  // 1024.
  copyOut(buf, max, reply.data, reply.count);
  reply.destroy();
  if (bytes_copied) *bytes_copied = copied;
}

// The three target_writearray requests: the caller's elements as a copy.
template <class Array, class T>
void writeArray(void (FlashDriver_server_Impl::*send)(uint64_t, GAdr, Array, uint8_t, uint8_t, uint8_t, EInfo*,
                                                       RetryHandler*, STPStatus*),
                const char* request, TargetHandle ti, uint64_t address, const T* data, int32_t count,
                bool instructions, bool blockwrite, EInfoBuffer* einfo) {
  // Declared first so that it is destroyed last: the error record is stored after the send, and
  // also when there was no server to send to.
  EInfoExchange x(request, einfo);
  std::vector<T> copy;
  // copy has to outlive the send below, because sent only points into it.
  const Array sent = sentCopy<Array>(copy, data, count);
  if (FlashDriver_server_Impl* s = currentFlashServer) {
    (s->*send)(ti, toGAdr(address), sent, instructions ? 1 : 0, blockwrite ? 1 : 0, x.flag(), x.reply(), nullptr,
               x.status());
  }
}

}  // namespace

// ---- Handles and bank state ---------------------------------------------------------

TargetHandle host_get_ti(BankHandle bi) {
  return ask<uint64_t>(&FlashDriver_server_Impl::send_get_ti, bi);
}

BankHandle host_get_bi(TargetHandle ti, int32_t bank) {
  // This request takes a bank besides the handle, so it does not fit the signature ask expects and
  // is written out; the block queries further down do the same.
  uint64_t bi = 0;
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_get_bi(ti, bank, &bi);
  return bi;
}

void host_get_arch_info(BankHandle bi, uint32_t* words, int32_t max_words) {
  FlashDriverArray32 reply{};
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_get_arch_info(bi, &reply);
  // Words past the end of the reply are left as they were, so a caller that expects max_words of
  // them must initialise the buffer first.
  copyOut(words, max_words, reply.data, reply.count);
  reply.destroy();
}

void host_set_arch_info(BankHandle bi, const uint32_t* words, int32_t count) {
  std::vector<uint32_t> copy;
  // The request type takes a pointer to non-const data, hence a copy rather than the caller's
  // array.
  const FlashDriverArray32 sent = sentCopy<FlashDriverArray32>(copy, words, count);
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_set_arch_info(bi, sent);
}

void host_set_device_ports(BankHandle bi, int32_t device_width, int32_t chip_width) {
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_set_device_ports(bi, device_width, chip_width);
}

uint64_t host_get_base_address(BankHandle bi) {
  // The default is the invalid address instead of 0, because 0 can be a real bank base.
  const GAdr address = ask<GAdr>(&FlashDriver_server_Impl::send_get_base_address, bi, noAddress());
  return gadr_to_u64(&address);
}

int32_t host_get_device_bits(BankHandle bi) {
  return ask<int32_t>(&FlashDriver_server_Impl::send_get_device_bits, bi);
}

int32_t host_get_chip_bits(BankHandle bi) {
  return ask<int32_t>(&FlashDriver_server_Impl::send_get_chip_bits, bi);
}

void host_mark_bank_setup(BankHandle bi) {
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_mark_bank_setup(bi);
}

bool host_is_bank_setup(BankHandle bi) {
  // Flags travel as 8-bit numbers; any value but 0 counts as true, and a missing server reads as
  // false.
  return ask<uint8_t>(&FlashDriver_server_Impl::send_is_bank_setup, bi) != 0;
}

int32_t host_get_block_erase_timeout_s(BankHandle bi) {
  return ask<int32_t>(&FlashDriver_server_Impl::send_get_block_erase_timeout_s, bi);
}

void host_set_block_erase_timeout_s(BankHandle bi, int32_t timeout_s) {
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_set_block_erase_timeout_s(bi, timeout_s);
}

int32_t host_get_timed_block(BankHandle bi) {
  return ask<int32_t>(&FlashDriver_server_Impl::send_get_timed_block, bi);
}

void host_start_block_timer(BankHandle bi, int32_t block) {
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_start_block_timer(bi, block);
}

int32_t host_block_erase_elapsed_s(BankHandle bi, int32_t block) {
  // Stays 0 without a server, which looks the same as a timer that has just started.
  int32_t elapsed = 0;
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_block_erase_elapsed_s(bi, block, &elapsed);
  return elapsed;
}

void host_set_ebr(BankHandle bi, int32_t i, int32_t offset, int32_t first_block, int32_t block_count,
                  int32_t block_size, bool valid, int32_t page_bytes) {
  if (FlashDriver_server_Impl* s = currentFlashServer) {
    // The region numbers pass through unchecked; the caller is responsible for their order and for
    // ranges that fit 32 bits.
    s->send_set_ebr(bi, i, offset, first_block, block_count, block_size, valid ? 1 : 0, page_bytes);
  }
}

bool host_unlock_blocks_enabled(BankHandle bi) {
  return ask<uint8_t>(&FlashDriver_server_Impl::send_unlock_blocks_enabled, bi) != 0;
}

void host_bank_clear(BankHandle bi) {
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_bank_clear(bi);
}

bool host_block_touched(BankHandle bi, int32_t block) {
  uint8_t touched = 0;
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_block_touched(bi, block, &touched);
  return touched != 0;
}

bool host_is_shadow_bank(BankHandle bi) {
  return ask<uint8_t>(&FlashDriver_server_Impl::send_is_shadow_bank, bi) != 0;
}

void host_get_block_buffer(BankHandle bi, int32_t block, void* buf, int32_t max, int32_t* bytes_copied) {
  readBlock(&FlashDriver_server_Impl::send_get_block_buffer, bi, block, buf, max, bytes_copied);
}

void host_set_block_buffer(BankHandle bi, int32_t block, const void* data, int32_t count, int32_t* bytes_copied) {
  std::vector<uint8_t> copy;
  const FlashDriverArray8 sent = sentCopy<FlashDriverArray8>(copy, static_cast<const uint8_t*>(data), count);
  // Initialised so that bytes_copied reports 0 when nothing was sent.
  int32_t copied = 0;
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_set_block_buffer(bi, block, sent, &copied);
  if (bytes_copied) *bytes_copied = copied;
}

void host_set_erased_val(BankHandle bi, uint8_t e_val) {
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_set_erased_val(bi, e_val);
}

void host_get_blank_map(BankHandle bi, int32_t block, void* buf, int32_t max, int32_t* bytes_copied) {
  readBlock(&FlashDriver_server_Impl::send_get_blank_map, bi, block, buf, max, bytes_copied);
}

// ---- Target -------------------------------------------------------------------------------

int32_t host_get_block_alignment(TargetHandle ti) {
  return ask<int32_t>(&FlashDriver_server_Impl::send_get_block_alignment, ti);
}

uint64_t host_get_agent_start_addr(TargetHandle ti) {
  // As with the bank base, an unanswered query yields the 64-bit form of the invalid address.
  const GAdr address = ask<GAdr>(&FlashDriver_server_Impl::send_get_agent_start_addr, ti, noAddress());
  return gadr_to_u64(&address);
}

int32_t host_get_target_ram_bytes(TargetHandle ti) {
  return ask<int32_t>(&FlashDriver_server_Impl::send_get_target_ram_bytes, ti);
}

void host_get_cpu_string(TargetHandle ti, char* buf, int32_t len) {
  char* text = nullptr;
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_get_cpu_string(ti, &text);
  if (buf && len > 0) {
    // strncpy adds no terminator when the text fills the buffer, so the last byte is set by hand:
    // with len 8, "MPC5604B" is stored as "MPC5604". A null text becomes the empty string.
    std::strncpy(buf, text ? text : "", static_cast<size_t>(len));
    buf[len - 1] = '\0';
  }
  // The reply's text belongs to this function and is released even when the caller gave no usable
  // buffer.
  gen_hook_free(text);
}

void host_set_big_endian(TargetHandle ti, bool big_endian) {
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_set_big_endian(ti, big_endian ? 1 : 0);
}

bool host_is_big_endian(TargetHandle ti) {
  return ask<uint8_t>(&FlashDriver_server_Impl::send_is_big_endian, ti) != 0;
}

int32_t host_svc_flash_version() {
  int32_t version = 0;
  STPStatus status;
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_svc_flash_version(&version, nullptr, &status);
  // A client that does not know this request answers "unsupported", and that is taken as version
  // 1. Otherwise the reply's number is returned, or 0 when there is no server.
  return status.code == STP_STATUS_UNSUPPORTED ? 1 : version;
}

uint64_t host_target_read(TargetHandle ti, uint64_t address, uint8_t bits, EInfoBuffer* einfo) {
  EInfoExchange x("target_read", einfo);
  uint64_t value = 0;
  if (FlashDriver_server_Impl* s = currentFlashServer) {
    s->send_target_read(ti, toGAdr(address), bits, x.flag(), x.reply(), &value, nullptr, x.status());
  }
  // A returned 0 may be real data or the default, so only einfo shows whether the read worked. It
  // is filled as x is destroyed, after this value has been taken.
  return value;
}

void host_target_readarray8(TargetHandle ti, uint64_t address, void* buf, int32_t size, EInfoBuffer* einfo,
                            int32_t* bytes_copied) {
  EInfoExchange x("target_readarray8", einfo);
  FlashDriverArray8 reply{};
  if (FlashDriver_server_Impl* s = currentFlashServer) {
    // size is both the length asked of the target and the limit for the copy into buf.
    s->send_target_readarray8(ti, toGAdr(address), size, &reply, x.flag(), x.reply(), nullptr, x.status());
  }
  copyOut(buf, size, reply.data, reply.count);
  // Must come before destroy(), and reports the number of bytes in the reply.
  if (bytes_copied) *bytes_copied = reply.count;
  reply.destroy();
}

void host_target_write(TargetHandle ti, uint64_t address, uint8_t bits, uint64_t data, EInfoBuffer* einfo) {
  // The function returns nothing, so a caller that passes a null einfo gets no sign of failure.
  EInfoExchange x("target_write", einfo);
  if (FlashDriver_server_Impl* s = currentFlashServer) {
    s->send_target_write(ti, toGAdr(address), bits, data, x.flag(), x.reply(), nullptr, x.status());
  }
}

void host_target_writearray8(TargetHandle ti, uint64_t address, const uint8_t* data, int32_t count,
                             bool instructions, bool blockwrite, EInfoBuffer* einfo) {
  // Only the message array type is named; the element type follows from data. count is in
  // elements, so the 16-bit and 32-bit forms below send two and four bytes for each one.
  writeArray<FlashDriverArray8>(&FlashDriver_server_Impl::send_target_writearray8, "target_writearray8", ti, address,
                                data, count, instructions, blockwrite, einfo);
}

void host_target_writearray16(TargetHandle ti, uint64_t address, const uint16_t* data, int32_t count,
                              bool instructions, bool blockwrite, EInfoBuffer* einfo) {
  writeArray<FlashDriverArray16>(&FlashDriver_server_Impl::send_target_writearray16, "target_writearray16", ti,
                                 address, data, count, instructions, blockwrite, einfo);
}

void host_target_writearray32(TargetHandle ti, uint64_t address, const uint32_t* data, int32_t count,
                              bool instructions, bool blockwrite, EInfoBuffer* einfo) {
  writeArray<FlashDriverArray32>(&FlashDriver_server_Impl::send_target_writearray32, "target_writearray32", ti,
                                 address, data, count, instructions, blockwrite, einfo);
}

uint64_t host_target_regread(TargetHandle ti, const char* regname, EInfoBuffer* einfo) {
  EInfoExchange x("target_regread", einfo);
  // The same rule as for memory reads: 0 is also the answer without a server, so einfo decides.
  uint64_t value = 0;
  if (FlashDriver_server_Impl* s = currentFlashServer) {
    s->send_target_regread(ti, regname, x.flag(), x.reply(), &value, nullptr, x.status());
  }
  return value;
}

void host_target_regwrite(TargetHandle ti, const char* regname, uint64_t data, bool is_addr, EInfoBuffer* einfo) {
  EInfoExchange x("target_regwrite", einfo);
  // is_addr goes to the service as a flag beside the 64-bit data; the value itself is not
  // converted here.
  if (FlashDriver_server_Impl* s = currentFlashServer) {
    s->send_target_regwrite(ti, regname, data, is_addr ? 1 : 0, x.flag(), x.reply(), nullptr, x.status());
  }
}

int32_t host_target_set_bp(TargetHandle ti, uint64_t address, uint8_t bits, EInfoBuffer* einfo) {
  EInfoExchange x("target_set_bp", einfo);
  // Without a server the id stays 0 and einfo, if given, carries the failure.
  int32_t id = 0;
  if (FlashDriver_server_Impl* s = currentFlashServer) {
    s->send_target_set_bp(ti, toGAdr(address), bits, x.flag(), x.reply(), &id, nullptr, x.status());
  }
  return id;
}

void host_target_clear_bp(TargetHandle ti, int32_t bpid) {
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_target_clear_bp(ti, bpid);
}

uint64_t host_target_pad_addr32(TargetHandle ti, uint64_t address) {
  GAdr padded = noAddress();
  if (FlashDriver_server_Impl* s = currentFlashServer) {
    // The request takes a signed 32-bit number. Going through uint32_t first keeps just the low
    // word, so 0x80001000 is sent as -2147479552 with its bits unchanged.
    s->send_target_pad_addr32(ti, static_cast<int32_t>(static_cast<uint32_t>(address)), &padded);
  }
  // The reply is used only if the input fits in 32 bits and the padded high word is all ones. So
  // 0x80001000 answered by 0xFFFFFFFF80001000 returns the latter, an answer with high word 0
  // returns the input, and 0x180001000 comes back as it was whatever the reply.
  return address < (uint64_t{1} << 32) && padded.high == 0xFFFFFFFFu ? gadr_to_u64(&padded) : address;
}

void host_target_run(TargetHandle ti, const DriverAgentDescriptor* agent, EInfoBuffer* einfo) {
  EInfoExchange x("target_run", einfo);
  // Translates the driver's descriptor into the message form: the three addresses are split into
  // GAdr, while sizes, offsets and the timeout are copied unchanged. agent is read before the
  // server is checked, so it must not be null even outside a request.
  AgentDescriptor sent{};
  sent.start_addr = toGAdr(agent->start_addr);
  sent.finish_addr = toGAdr(agent->finish_addr);
  sent.agent_size = agent->agent_size;
  sent.safe_begin = toGAdr(agent->safe_begin);
  sent.safe_length = agent->safe_length;
  sent.wait_cycle_begin_off = agent->wait_cycle_begin_off;
  sent.wait_cycle_size = agent->wait_cycle_size;
  sent.timeout_ms = agent->timeout_ms;
  if (FlashDriver_server_Impl* s = currentFlashServer) {
    s->send_target_run(ti, sent, x.flag(), x.reply(), nullptr, x.status());
  }
}

int32_t host_target_ptr_bits(TargetHandle ti, EInfoBuffer* einfo) {
  EInfoExchange x("target_ptr_bits", einfo);
  // A result of 0 means that no pointer width was obtained.
  int32_t bits = 0;
  if (FlashDriver_server_Impl* s = currentFlashServer) {
    s->send_target_ptr_bits(ti, x.flag(), x.reply(), &bits, nullptr, x.status());
  }
  return bits;
}

// ---- Erase-block regions ----------------------------------------------------------------

int32_t host_f2_block_offset(BankHandle bi, int32_t block) {
  // An offset of 0 is also what the first block may have, so this default does not mark a failure.
  int32_t offset = 0;
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_f2_block_offset(bi, block, &offset);
  return offset;
}

uint64_t host_f2_block_address(BankHandle bi, int32_t block) {
  // Unlike the offset query, this one can show a missing answer, through the invalid address.
  GAdr address = noAddress();
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_f2_block_address(bi, block, &address);
  return gadr_to_u64(&address);
}

int32_t host_f2_block_size(BankHandle bi, int32_t block) {
  int32_t size = 0;
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_f2_block_size(bi, block, &size);
  return size;
}

bool host_f2_block_valid(BankHandle bi, int32_t block) {
  // A block counts as invalid unless the service says otherwise.
  uint8_t valid = 0;
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_f2_block_valid(bi, block, &valid);
  return valid != 0;
}

uint16_t host_f2_block_count(BankHandle bi) {
  return ask<uint16_t>(&FlashDriver_server_Impl::send_f2_block_count, bi);
}

uint32_t host_f2_device_size(BankHandle bi) {
  // The size travels as a signed number; the cast restores large ones, so a device of 0x80000000
  // bytes reads as 2147483648 and not as a negative size.
  return static_cast<uint32_t>(ask<int32_t>(&FlashDriver_server_Impl::send_f2_device_size, bi));
}

uint16_t host_get_page_bytes(BankHandle bi, int32_t block) {
  int32_t bytes = 0;
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_get_page_bytes(bi, block, &bytes);
  return static_cast<uint16_t>(bytes);
}

// ---- Texts for the user -----------------------------------------------------------------

void host_print_string(TargetHandle ti, int32_t bank, const char* str, bool error, bool verbose_only) {
  if (FlashDriver_server_Impl* s = currentFlashServer) {
    s->send_print_string(ti, bank, str, error ? 1 : 0, verbose_only ? 1 : 0);
  }
}

void host_print_target_string(TargetHandle ti, bool error, const char* str, bool verbose_only) {
  // The text concerns the target as a whole, so -1 is passed where a bank number would go.
  host_print_string(ti, -1, str, error, verbose_only);
}

// Uses handle 0 and bank -1 because the text is tied to neither, and marks it as neither an error
// nor verbose-only.
void host_print_message(const char* str) { host_print_string(0, -1, str, false, false); }

void host_set_status_message(const char* status) {
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_set_status_message(status);
}

void host_log_message(TargetHandle ti, const char* str) {
  // Sent as a request of its own, apart from the print path, so it carries no bank, error or
  // verbose flag.
  if (FlashDriver_server_Impl* s = currentFlashServer) s->send_log_message(ti, str);
}
