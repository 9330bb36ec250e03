#include "mpc560xs_detect.h"

#include "gen_format.h"
#include "mpc560xs_qspi.h"
#include "mpc560xs_state.h"
#include "target_classifier.h"

namespace {

// The identification exchange with the flash behind the Quad-SPI module:
// the receive buffer cleared, SFAR = base, the read-identification command,
// then SR polled until the module is idle with data received. Its record is
// private and never examined (a failed read simply does not complete it).
class IdentExchange {
 public:
  IdentExchange(TargetHandle ti, uint64_t qspi_base) : m_record(nullptr), m_port(ti, qspi_base, m_record) {}

  bool run(uint32_t base) {
    m_mcr = m_port.read(QSPI_MCR) | QSPI_MCR_CLEAR_RX;
    m_port.write(QSPI_MCR, m_mcr);
    m_port.write(QSPI_SFAR, base);
    m_port.write(QSPI_ICR, FLASH_CMD_READ_ID);
    return poll_for_seconds([this] {
      const uint32_t sr = m_port.read(QSPI_SR);
      return (sr & QSPI_SR_BUSY) == 0 && (sr & QSPI_SR_RX_READY) != 0;
    });
  }
  // The receive buffer cleared again once the bytes are taken.
  void finish() { m_port.write(QSPI_MCR, m_mcr); }

 private:
  RoutineRecord m_record;
  QspiPort m_port;
  uint32_t m_mcr = 0;
};

uint8_t read8(TargetHandle ti, uint64_t address) { return static_cast<uint8_t>(host_target_read(ti, address, 8, nullptr)); }

// A 0x560x part: its flash at 0x80000000 only; the identification is kept
// when it came (one word: manufacturer in bits 31..24, device in 23..8),
// else both ids stay 0 and the bank set-up will bring the pins up.
bool identify_mpc560x_flash(TargetHandle ti, uint64_t base, MPC560xS_SPIFlash_ArchInfo& state) {
  if (base != MPC560XS_DETECT_BASE_HIGH) return false;
  state.set_qspi_reg_base(MPC560XS_QSPI_BASE);
  state.set_rx_data_addr(MPC560XS_RX_DATA_ADDR);
  state.set_jedec_mid(0);
  state.set_jedec_did(0);
  IdentExchange exchange(ti, MPC560XS_QSPI_BASE);
  if (exchange.run(static_cast<uint32_t>(base))) {
    const uint32_t word = static_cast<uint32_t>(host_target_read(ti, MPC560XS_RX_DATA_ADDR, 32, nullptr));
    state.set_jedec_mid(static_cast<uint8_t>(word >> 24));
    state.set_jedec_did(static_cast<uint16_t>(word >> 8));
  }
  exchange.finish();
  return true;
}

// Any other part: the flash must answer; bytes 0, 1, 2, 4 and 5 of its
// identification are kept.
bool identify_other_flash(TargetHandle ti, uint64_t base, MPC560xS_SPIFlash_ArchInfo& state) {
  state.set_qspi_reg_base(OTHER_QSPI_BASE);
  state.set_rx_data_addr(OTHER_RX_DATA_ADDR);
  IdentExchange exchange(ti, OTHER_QSPI_BASE);
  if (!exchange.run(static_cast<uint32_t>(base))) {
    char text[EInfoBuffer::kTextBytes];
    gen_snprintf(text, sizeof text, "SPI flash at 0x%08x did not respond to read ident command 0x%08x\n",
                 static_cast<uint32_t>(base), FLASH_CMD_READ_ID);
    host_print_target_string(ti, true, text, true);
    return false;
  }
  const uint64_t rx = OTHER_RX_DATA_ADDR;
  state.set_jedec_mid(read8(ti, rx));
  const uint8_t did_high = read8(ti, rx + 1);
  state.set_jedec_did(static_cast<uint16_t>(did_high << 8 | read8(ti, rx + 2)));
  state.set_sector_arch(read8(ti, rx + 4));
  state.set_fam_id(read8(ti, rx + 5));
  exchange.finish();
  return true;
}

struct SetupWrite {
  uint32_t address;
  uint8_t bits;
  uint32_t value;
};

// The clock, pad and pin registers of a 0x560x part, in the order written;
// the Quad-SPI configuration follows them.
constexpr SetupWrite kSetupWrites[] = {
    {0xC3FE00A0, 32, 0x01400100}, {0xC3FE00C0, 32, 0x01300100}, {0xC3FDC080, 32, 0x000000FE},
    {0xC3FE037C, 8, 0x80},        {0xC3FE037D, 8, 0x83},        {0xC3FE037E, 8, 0x80},
    {0xC3FE0380, 32, 0x00000000}, {0xC3FE0388, 32, 0x03000000}, {0xC3FE038C, 32, 0x80000000},
    {0xC3FE0390, 32, 0x03000000}, {0xC3FE0394, 32, 0x80000000}, {0xC3FE0398, 32, 0x01000000},
    {0xC3F900E0, 16, 0x0A00},     {0xC3F900E2, 16, 0x0203},     {0xC3F90651, 8, 0x01},
    {0xC3F900E4, 16, 0x0203},     {0xC3F90652, 8, 0x01},        {0xC3F900E6, 16, 0x0703},
    {0xC3F900E8, 16, 0x0703},     {0xC3F900EA, 16, 0x0603},
};
constexpr uint32_t kSetupMcr = 0x00000C88;

// False at the first write that fails.
bool write_setup(TargetHandle ti, const MPC560xS_SPIFlash_ArchInfo& state, RoutineRecord& record) {
  for (const SetupWrite& w : kSetupWrites) {
    host_target_write(ti, w.address, w.bits, w.value, record.call());
    if (record.failed()) return false;
  }
  host_target_write(ti, state.qspi_reg_base() + QSPI_MCR, 32, kSetupMcr, record.call());
  return !record.failed();
}

}  // namespace

bool mpc560xs_detect(uint64_t base, BankHandle bi, uint8_t& algorithms_selected, uint8_t& geometry_selected) {
  if (base < MPC560XS_DETECT_BASE_LOW || base > MPC560XS_DETECT_BASE_HIGH) return false;
  const TargetHandle ti = host_get_ti(bi);
  TargetArchClass arch_class = TARGET_ARCH_UNKNOWN;
  int32_t sub = TARGET_SUB_UNKNOWN;
  classify_target(ti, arch_class, sub);
  if (arch_class != TARGET_ARCH_POWERPC_VLE) return false;

  const uint32_t midr1 = static_cast<uint32_t>(host_target_read(ti, MPC560XS_MIDR1, 32, nullptr));
  const uint32_t midr2 = static_cast<uint32_t>(host_target_read(ti, MPC560XS_MIDR2, 32, nullptr));
  MPC560xS_SPIFlash_ArchInfo state = mpc560xs_read_state(bi);
  state.set_part_number(static_cast<uint16_t>(midr1 >> 16));
  state.set_midr2_sf(midr2 >> 31);
  state.set_midr2_partnum(static_cast<uint8_t>(midr2 >> 8));

  const bool found = is_mpc560xs_part(state) ? identify_mpc560x_flash(ti, base, state)
                                             : identify_other_flash(ti, base, state);
  if (!found) return false;
  mpc560xs_write_state(bi, state);
  host_set_device_ports(bi, 0, 0);
  host_set_block_erase_timeout_s(bi, MPC560XS_ERASE_TIMEOUT_S);
  algorithms_selected = 1;
  geometry_selected = 0;
  return true;
}

bool mpc560xs_bank_setup(BankHandle bi, EInfoBuffer* einfo) {
  RoutineRecord record(einfo);
  const TargetHandle ti = host_get_ti(bi);
  const MPC560xS_SPIFlash_ArchInfo state = mpc560xs_read_state(bi);
  if (is_mpc560xs_part(state) && state.jedec_mid() == 0 && !write_setup(ti, state, record)) return false;
  host_mark_bank_setup(bi);
  return true;
}

bool mpc560xs_ensure_bank_setup(BankHandle bi, EInfoBuffer* einfo) {
  return host_is_bank_setup(bi) || mpc560xs_bank_setup(bi, einfo);
}
