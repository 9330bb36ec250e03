#pragma once
// The MPC560xS driver's per-bank state. The driver keeps nothing between
// requests: the client stores the state for it as the bank's arch_info, 32
// words that the client keeps without interpreting them. Detection fills
// the state, the chip database refines it, erase and programming read it.
//
// Layout of the words (bit 0 the least significant bit of a word):
//   word 0    bits 0-15 part_number (MIDR1 bits 31..16), bits 16-23
//             midr2_sf (1 when MIDR2 bit 31 is set), bits 24-31
//             midr2_partnum (MIDR2 bits 15..8)
//   words 2,3 qspi_reg_base, the Quad-SPI register block (word 2 low half)
//   words 6,7 rx_data_addr, where the bytes received from the flash are
//             read (word 6 low half)
//   word 8    bits 0-7 jedec_mid, bits 16-31 jedec_did
//   word 9    bits 0-7 sector_arch, bits 8-15 fam_id
// Every other word and bit is unused and goes back to the client as it came.
#include <array>
#include <cstdint>

#include "host_services.h"

struct MPC560xS_SPIFlash_ArchInfo {
  static constexpr int32_t kWords = 32;

  uint16_t part_number() const { return static_cast<uint16_t>(words[0]); }
  uint8_t midr2_sf() const { return byte(0, 16); }
  uint8_t midr2_partnum() const { return byte(0, 24); }
  uint64_t qspi_reg_base() const { return pair(2); }
  uint64_t rx_data_addr() const { return pair(6); }
  uint8_t jedec_mid() const { return byte(8, 0); }
  uint16_t jedec_did() const { return static_cast<uint16_t>(words[8] >> 16); }
  uint8_t sector_arch() const { return byte(9, 0); }
  uint8_t fam_id() const { return byte(9, 8); }

  void set_part_number(uint16_t v) { put(0, 0, 0xFFFF, v); }
  void set_midr2_sf(uint8_t v) { put(0, 16, 0xFF, v); }
  void set_midr2_partnum(uint8_t v) { put(0, 24, 0xFF, v); }
  void set_qspi_reg_base(uint64_t v) { set_pair(2, v); }
  void set_rx_data_addr(uint64_t v) { set_pair(6, v); }
  void set_jedec_mid(uint8_t v) { put(8, 0, 0xFF, v); }
  void set_jedec_did(uint16_t v) { put(8, 16, 0xFFFF, v); }
  void set_sector_arch(uint8_t v) { put(9, 0, 0xFF, v); }
  void set_fam_id(uint8_t v) { put(9, 8, 0xFF, v); }

  std::array<uint32_t, kWords> words{};

 private:
  uint8_t byte(int word, int shift) const { return static_cast<uint8_t>(words[word] >> shift); }
  uint64_t pair(int low) const { return words[low] | static_cast<uint64_t>(words[low + 1]) << 32; }
  void put(int word, int shift, uint32_t mask, uint32_t v) {
    words[word] = (words[word] & ~(mask << shift)) | (v & mask) << shift;
  }
  void set_pair(int low, uint64_t v) {
    words[low] = static_cast<uint32_t>(v);
    words[low + 1] = static_cast<uint32_t>(v >> 32);
  }
};

// The bank's state: 32 zero words with the client's (at most 32) over them.
MPC560xS_SPIFlash_ArchInfo mpc560xs_read_state(BankHandle bi);
// All 32 words back to the client.
void mpc560xs_write_state(BankHandle bi, const MPC560xS_SPIFlash_ArchInfo& state);

// A 0x560x part: part numbers 0x5600 to 0x560F. These have their own
// Quad-SPI addresses and need the bank set-up.
bool is_mpc560xs_part(const MPC560xS_SPIFlash_ArchInfo& state);
