#pragma once
// The host-services API: the flat functions through which the flash driver
// reaches the target and the bank state that the client keeps. Each
// function makes exactly one nested request to the client on the
// connection of currentFlashServer, waits for its reply without a time
// limit (the endpoint's default retry handler: the wait ends when the reply
// arrives or the transport fails), and turns the reply into plain values.
//
// Failures: a function reports nothing of its own. Outputs start cleared
// (numbers 0, flags false, texts empty, addresses all ones), so a failed or
// refused request answers those. Where the caller passes an EInfoBuffer,
// the request carries einfo_set 1 and the buffer receives the reply's error
// record (its text cut to 255 characters), overwriting what it held; a
// request that failed on the way (connection down, message refused by the
// client, no request being handled) fills it with id -1 and the reason, so
// that a failed target access is never taken for a successful one.
//
// Addresses are unsigned 64-bit numbers here; handles are the client's and
// pass through unchanged.
#include <cstdint>

#include "flashdriver_server_impl.h"

using TargetHandle = uint64_t;
using BankHandle = uint64_t;

// The driver's error record: id 0 for none, else 4 caller error, 5 not
// implemented, -1 failure on the target, in the Quad-SPI module or in the
// flash chip; the text is always NUL-terminated.
struct EInfoBuffer {
  static constexpr int kTextBytes = 256;
  int32_t id;
  char text[kTextBytes];
};

// The error record of a failed nested request.
constexpr int32_t HOST_EINFO_REQUEST_FAILED = -1;

// The driver's form of the agent record of target_run. addresses_given is
// not sent: it tells the agent runner that the caller set start_addr and
// finish_addr.
struct DriverAgentDescriptor {
  uint64_t start_addr;
  uint64_t finish_addr;
  int32_t agent_size;
  uint64_t safe_begin;
  int32_t safe_length;
  int32_t wait_cycle_begin_off;
  int32_t wait_cycle_size;
  int32_t timeout_ms;
  uint8_t addresses_given;
};

// The server whose connection the host functions use: set by the driver's
// request handlers around each driver routine, null outside them.
extern FlashDriver_server_Impl* currentFlashServer;

// ---- Handles and bank state ---------------------------------------------------------
TargetHandle host_get_ti(BankHandle bi);
BankHandle host_get_bi(TargetHandle ti, int32_t bank);
// Copies min(max_words, reply count) words; the rest of words stays as it was.
void host_get_arch_info(BankHandle bi, uint32_t* words, int32_t max_words);
void host_set_arch_info(BankHandle bi, const uint32_t* words, int32_t count);
void host_set_device_ports(BankHandle bi, int32_t device_width, int32_t chip_width);
uint64_t host_get_base_address(BankHandle bi);
int32_t host_get_device_bits(BankHandle bi);
int32_t host_get_chip_bits(BankHandle bi);
void host_mark_bank_setup(BankHandle bi);
bool host_is_bank_setup(BankHandle bi);
int32_t host_get_block_erase_timeout_s(BankHandle bi);
void host_set_block_erase_timeout_s(BankHandle bi, int32_t timeout_s);
int32_t host_get_timed_block(BankHandle bi);
void host_start_block_timer(BankHandle bi, int32_t block);
int32_t host_block_erase_elapsed_s(BankHandle bi, int32_t block);
void host_set_ebr(BankHandle bi, int32_t i, int32_t offset, int32_t first_block, int32_t block_count,
                  int32_t block_size, bool valid, int32_t page_bytes);
bool host_unlock_blocks_enabled(BankHandle bi);
void host_bank_clear(BankHandle bi);
bool host_block_touched(BankHandle bi, int32_t block);
bool host_is_shadow_bank(BankHandle bi);
// Copy min(max, reply count) bytes into buf; *bytes_copied is the reply's
// (0 after a failed request).
void host_get_block_buffer(BankHandle bi, int32_t block, void* buf, int32_t max, int32_t* bytes_copied);
void host_set_block_buffer(BankHandle bi, int32_t block, const void* data, int32_t count, int32_t* bytes_copied);
void host_set_erased_val(BankHandle bi, uint8_t e_val);
void host_get_blank_map(BankHandle bi, int32_t block, void* buf, int32_t max, int32_t* bytes_copied);

// ---- Target -------------------------------------------------------------------------------
int32_t host_get_block_alignment(TargetHandle ti);
uint64_t host_get_agent_start_addr(TargetHandle ti);
int32_t host_get_target_ram_bytes(TargetHandle ti);
// At most len - 1 characters, the rest of the len bytes zero; nothing for a
// len below 1.
void host_get_cpu_string(TargetHandle ti, char* buf, int32_t len);
void host_set_big_endian(TargetHandle ti, bool big_endian);
bool host_is_big_endian(TargetHandle ti);
// The client's version; 1 when the client does not know the request.
int32_t host_svc_flash_version();
uint64_t host_target_read(TargetHandle ti, uint64_t address, uint8_t bits, EInfoBuffer* einfo);
// Copies min(size, reply count) bytes into buf; *bytes_copied, when
// asked for, is the reply's count (0 after a failed request), so that a
// caller can tell a short reply from a whole one.
void host_target_readarray8(TargetHandle ti, uint64_t address, void* buf, int32_t size, EInfoBuffer* einfo,
                            int32_t* bytes_copied = nullptr);
void host_target_write(TargetHandle ti, uint64_t address, uint8_t bits, uint64_t data, EInfoBuffer* einfo);
void host_target_writearray8(TargetHandle ti, uint64_t address, const uint8_t* data, int32_t count,
                             bool instructions, bool blockwrite, EInfoBuffer* einfo);
void host_target_writearray16(TargetHandle ti, uint64_t address, const uint16_t* data, int32_t count,
                              bool instructions, bool blockwrite, EInfoBuffer* einfo);
void host_target_writearray32(TargetHandle ti, uint64_t address, const uint32_t* data, int32_t count,
                              bool instructions, bool blockwrite, EInfoBuffer* einfo);
uint64_t host_target_regread(TargetHandle ti, const char* regname, EInfoBuffer* einfo);
void host_target_regwrite(TargetHandle ti, const char* regname, uint64_t data, bool is_addr, EInfoBuffer* einfo);
int32_t host_target_set_bp(TargetHandle ti, uint64_t address, uint8_t bits, EInfoBuffer* einfo);
void host_target_clear_bp(TargetHandle ti, int32_t bpid);
// Sends the low 32 bits; the reply only for an address below 2^32 whose
// reply has its high word all ones, else the address unchanged.
uint64_t host_target_pad_addr32(TargetHandle ti, uint64_t address);
void host_target_run(TargetHandle ti, const DriverAgentDescriptor* agent, EInfoBuffer* einfo);
int32_t host_target_ptr_bits(TargetHandle ti, EInfoBuffer* einfo);

// ---- Erase-block regions ----------------------------------------------------------------
int32_t host_f2_block_offset(BankHandle bi, int32_t block);
uint64_t host_f2_block_address(BankHandle bi, int32_t block);
int32_t host_f2_block_size(BankHandle bi, int32_t block);
bool host_f2_block_valid(BankHandle bi, int32_t block);
uint16_t host_f2_block_count(BankHandle bi);
uint32_t host_f2_device_size(BankHandle bi);
// The low 16 bits of the reply.
uint16_t host_get_page_bytes(BankHandle bi, int32_t block);

// ---- Texts for the user -----------------------------------------------------------------
void host_print_string(TargetHandle ti, int32_t bank, const char* str, bool error, bool verbose_only);
// host_print_string(ti, -1, str, error, verbose_only).
void host_print_target_string(TargetHandle ti, bool error, const char* str, bool verbose_only);
// host_print_string(0, -1, str, false, false).
void host_print_message(const char* str);
void host_set_status_message(const char* status);
void host_log_message(TargetHandle ti, const char* str);
