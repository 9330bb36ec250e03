// The Quad-SPI module driven through the debugger's bus accesses, in the
// command sequences the flash driver uses: identification, write enable,
// status, block erase and page program; its buffers and flags; the set-up
// gate; and the faults of the module and the flash behind it.
#include "quad_spi.h"

#include <gtest/gtest.h>

#include <vector>

#include "target_sim.h"

namespace {

using namespace target_sim;
using Bytes = std::vector<uint8_t>;

// Exercises the module by hand: a test writes its registers through debugger accesses, moves
// simulated time itself, and then checks status flags, received bytes and flash cells. The base
// fixture builds a target from a configuration and remembers where the module and the receive
// window lie, so a derived fixture only has to change the configuration. Writing ICR starts a
// command, so the address and any buffer clearing come before it. Register accesses cost no time
// here, which means a command can end only after the clock has been advanced.
constexpr uint32_t mcr = QuadSpi::reg_mcr, sfar = QuadSpi::reg_sfar, icr = QuadSpi::reg_icr,
                   tbdr = QuadSpi::reg_tbdr, sr = QuadSpi::reg_sr, fr = QuadSpi::reg_fr;
// The low byte is the flash opcode and the bits from 16 up are the number of data bytes:
// 0x0006009F sends 0x9F and takes 6 bytes back, 0x00010005 sends 0x05 and takes one. Write enable
// and erase move no data, so their count is 0.
constexpr uint32_t icr_read_id = 0x0006009F, icr_write_enable = 0x00000006, icr_erase = 0x000000D8,
                   icr_status = 0x00010005;

class QspiTest : public ::testing::Test {
 protected:
  void make(Config config) {
    config.timing.debug_access_ns = 0;  // time moves only where a test moves it
    // Two simulated milliseconds keep an erase well inside the limit of wait_flash_ready(); the
    // erase test compares its elapsed time with this same number.
    config.flash.block_erase_ns = 2'000'000;
    m_target = SimTarget::create(config);
    ASSERT_NE(m_target, nullptr);
    m_base = config.qspi_base;
    m_rx = config.rx_window;
  }
  void SetUp() override { make(default_config()); }

  uint32_t reg(uint32_t offset) {
    uint32_t v = 0;
    Status s = m_target->read(m_base + offset, 32, v);
    EXPECT_TRUE(s.ok()) << s.error;
    return v;
  }
  void set(uint32_t offset, uint32_t value) {
    Status s = m_target->write(m_base + offset, 32, value);
    EXPECT_TRUE(s.ok()) << s.error;
  }
  uint32_t rx_word() {
    uint32_t v = 0;
    EXPECT_TRUE(m_target->read(m_rx, 32, v).ok());
    return v;
  }
  // Polls SR until the busy bit clears, a microsecond at a time; false
  // when it is still set after a second.
  bool wait_idle() {
    for (int i = 0; i < 1'000'000; ++i) {
      // The bit is tested before the clock moves, so a module that is already idle costs no
      // simulated time.
      if (!(reg(sr) & QuadSpi::sr_busy)) return true;
      m_target->advance_ns(1000);
    }
    return false;
  }
  // The driver's read of the status register: the status byte, or -1 when
  // no data came.
  int read_status() {
    set(mcr, reg(mcr) | QuadSpi::mcr_clear_rx);
    set(icr, icr_status);
    EXPECT_TRUE(wait_idle());
    // An empty receive buffer reads as 0, which would pass for the status of an idle flash, so the
    // ready flag has to be looked at before the word.
    if (!(reg(sr) & QuadSpi::sr_rx_ready)) return -1;
    // The first byte received is the most significant one of the window: a status of 0x02 arrives
    // as 0x02000000, and the shift by 24 brings it down.
    int status = static_cast<int>(rx_word() >> 24);
    set(fr, reg(fr) | QuadSpi::fr_rx_data);
    return status;
  }
  void command(uint32_t flash_address, uint32_t code) {
    set(sfar, flash_address);
    set(icr, code);
    // This is a non-fatal check: a module that stays busy fails the test, but the caller still
    // goes on. Tests that expect a stuck module therefore write ICR themselves.
    EXPECT_TRUE(wait_idle());
  }
  // Page program of whole words through TBDR, the words queued before the
  // command (they must fit the transmit buffer).
  void program_words(uint32_t flash_address, const std::vector<uint32_t>& words) {
    set(mcr, reg(mcr) | QuadSpi::mcr_clear_tx);
    // The write enable must have finished before the program command goes out, since a command
    // written to a busy module is dropped; command() waits for that.
    command(flash_address, icr_write_enable);
    for (uint32_t w : words) set(tbdr, w);
    // The count is in bytes, not words: two words give 8 << 16 | 0x02, that is 0x00080002.
    command(flash_address, static_cast<uint32_t>(words.size() * 4) << 16 | 0x02);
  }
  bool wait_flash_ready() {
    // At 10 us a round this gives up after at least one simulated second; the 2 ms erase needs
    // about 200 rounds. A missing answer (-1) counts as not ready.
    for (int i = 0; i < 100000; ++i) {
      int s = read_status();
      if (s >= 0 && !(s & NorFlash::status_wip)) return true;
      m_target->advance_ns(10'000);
    }
    return false;
  }
  // The offset counts from the start of the flash, not of the address space: address 0x80010000 is
  // offset 0x10000. The range must lie inside the flash, as nothing checks it here.
  Bytes flash(uint32_t offset, size_t n) {
    auto c = m_target->flash_contents();
    return Bytes(c.begin() + offset, c.begin() + offset + n);
  }

  std::unique_ptr<SimTarget> m_target;
  uint32_t m_base = 0, m_rx = 0;
};

// The identification exchange as detection runs it on a 0x560x part.
TEST_F(QspiTest, IdentificationAnswersInTheReceiveWindow) {
  set(mcr, reg(mcr) | QuadSpi::mcr_clear_rx);
  set(sfar, 0x80000000);
  set(icr, icr_read_id);
  EXPECT_TRUE(reg(sr) & QuadSpi::sr_busy);
  EXPECT_FALSE(reg(sr) & QuadSpi::sr_rx_ready);
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(reg(sr) & QuadSpi::sr_rx_ready);
  // Only the first four of the six bytes fit this word: 01 02 16 4D, the first one on top.
  EXPECT_EQ(rx_word(), 0x0102164Du);
  EXPECT_EQ(m_rx, 0x87FFFFFCu);
}

// Another part reads the answer byte by byte at 0x90000000.
TEST_F(QspiTest, OtherPartReadsTheIdentificationBytes) {
  // Replaces the target that SetUp() made, along with the remembered base and window, so it has to
  // come before any access.
  make(default_config(Part::other));
  EXPECT_EQ(m_base, 0xFFFA0000u);
  EXPECT_EQ(m_rx, 0x90000000u);
  command(0x80000000, icr_read_id);
  Bytes seen;
  for (uint32_t offset : {0u, 1u, 2u, 4u, 5u}) {
    uint32_t v = 0;
    ASSERT_TRUE(m_target->read(m_rx + offset, 8, v).ok());
    seen.push_back(static_cast<uint8_t>(v));
  }
  EXPECT_EQ(seen, (Bytes{0x01, 0x02, 0x16, 0x00, 0x80}));
}

TEST_F(QspiTest, CommandTakesItsBytesOnTheLine) {
  set(icr, icr_read_id);  // opcode and 6 bytes: 7 x 400 ns
  // All 7 bytes need 2800 ns, so one nanosecond earlier the command must still be running.
  m_target->advance_ns(2799);
  EXPECT_TRUE(reg(sr) & QuadSpi::sr_busy);
  m_target->advance_ns(1);
  // Both flags come from a single read: data ready is set and busy is clear.
  EXPECT_EQ(reg(sr) & (QuadSpi::sr_busy | QuadSpi::sr_rx_ready), QuadSpi::sr_rx_ready);
  EXPECT_TRUE(reg(fr) & QuadSpi::fr_done);
}

TEST_F(QspiTest, WriteEnableShowsInTheStatus) {
  EXPECT_EQ(read_status(), 0);
  command(0, icr_write_enable);
  EXPECT_EQ(read_status(), NorFlash::status_wel);
}

// The erase sequence of the driver, then its completion poll.
TEST_F(QspiTest, BlockEraseRunsForItsTimeAndClearsTheBlock) {
  // The zeros cover the blocks on both sides as well, so the last byte before the erased block and
  // the first one after it can show that the erase kept to its limits.
  ASSERT_TRUE(m_target->load_flash(Bytes(0x30000, 0x00)).ok());
  command(0x80010000, icr_write_enable);
  command(0x80010000, icr_erase);
  EXPECT_EQ(read_status(), NorFlash::status_wip | NorFlash::status_wel);
  uint64_t started = m_target->now_ns();
  ASSERT_TRUE(wait_flash_ready());
  // The clock was read only after the erase had started and a status read had used some time,
  // hence the allowance of 10 us.
  EXPECT_GE(m_target->now_ns() - started, 2'000'000u - 10'000);
  EXPECT_EQ(flash(0x10000, 0x10000), Bytes(0x10000, 0xFF));
  EXPECT_EQ(flash(0xFFFF, 1), Bytes{0x00});
  EXPECT_EQ(flash(0x20000, 1), Bytes{0x00});
  EXPECT_EQ(read_status(), 0);
}

TEST_F(QspiTest, EraseWithoutWriteEnableIsIgnored) {
  ASSERT_TRUE(m_target->load_flash(Bytes(0x10000, 0x00)).ok());
  command(0x80000000, icr_erase);
  EXPECT_EQ(read_status(), 0);
  EXPECT_EQ(flash(0, 1), Bytes{0x00});
}

TEST_F(QspiTest, PageProgramSendsTheWordsMostSignificantByteFirst) {
  program_words(0x80000100, {0x11223344, 0x55667788});
  ASSERT_TRUE(wait_flash_ready());
  // The ninth byte is still erased, so programming ended with the 8 bytes announced.
  EXPECT_EQ(flash(0x100, 9), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xFF}));
  // Memory-mapped reads of the flash window see the same cells.
  uint32_t v = 0;
  ASSERT_TRUE(m_target->read(0x80000104, 32, v).ok());
  EXPECT_EQ(v, 0x55667788u);
}

TEST_F(QspiTest, ProgramCommandWaitsForItsDataWithBusySet) {
  command(0x80000000, icr_write_enable);
  set(icr, (8u << 16) | 0x02);
  set(tbdr, 0xA1A2A3A4);
  // Even a dozen bytes at 400 ns each take only 4.8 us, so after 100 us only the missing data can
  // be holding the command.
  m_target->advance_ns(100'000);
  EXPECT_TRUE(reg(sr) & QuadSpi::sr_busy);  // 4 of its 8 bytes have come
  set(tbdr, 0xB1B2B3B4);
  ASSERT_TRUE(wait_idle());
  ASSERT_TRUE(wait_flash_ready());
  EXPECT_EQ(flash(0, 8), (Bytes{0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 0xB3, 0xB4}));
}

TEST_F(QspiTest, TransmitBufferFullFlagAndLostWord) {
  // No command is running, so nothing drains the buffer: 15 words leave room for one, the 16th
  // fills its 64 bytes and the 17th is lost.
  for (int i = 0; i < 15; ++i) set(tbdr, 0);
  EXPECT_FALSE(reg(sr) & QuadSpi::sr_tx_full);
  set(tbdr, 0);
  EXPECT_TRUE(reg(sr) & QuadSpi::sr_tx_full);
  EXPECT_FALSE(reg(fr) & QuadSpi::fr_tx_lost);
  set(tbdr, 0);
  EXPECT_TRUE(reg(fr) & QuadSpi::fr_tx_lost);
  set(mcr, reg(mcr) | QuadSpi::mcr_clear_tx);
  EXPECT_FALSE(reg(sr) & QuadSpi::sr_tx_full);
  set(fr, QuadSpi::fr_tx_lost);
  // Flags in FR are cleared by writing a one to their bit.
  EXPECT_FALSE(reg(fr) & QuadSpi::fr_tx_lost);
}

TEST_F(QspiTest, ReceiveBufferAppendsUntilCleared) {
  // With write enable set the status byte is 0x02, which can be told from the zeros of an empty
  // buffer.
  command(0, icr_write_enable);
  command(0, icr_status);
  command(0, icr_status);
  EXPECT_EQ(rx_word(), 0x02020000u);  // two status bytes, then nothing received
  EXPECT_EQ(m_target->qspi().rx_bytes_held(), 2u);
  // Taking the data (FR bit 16) clears SR bit 16; the bytes stay readable.
  set(fr, QuadSpi::fr_rx_data);
  EXPECT_FALSE(reg(sr) & QuadSpi::sr_rx_ready);
  EXPECT_EQ(rx_word(), 0x02020000u);
  set(mcr, reg(mcr) | QuadSpi::mcr_clear_rx);
  EXPECT_EQ(rx_word(), 0u);
  EXPECT_EQ(m_target->qspi().rx_bytes_held(), 0u);
}

TEST_F(QspiTest, ReceiveOverflowLosesTheRestAndFlagsIt) {
  command(0, (100u << 16) | 0x9F);  // more than the 64-byte buffer
  // Of the 100 bytes asked for, 64 are kept and the other 36 are lost.
  EXPECT_EQ(m_target->qspi().rx_bytes_held(), 64u);
  EXPECT_TRUE(reg(fr) & QuadSpi::fr_rx_lost);
}

TEST_F(QspiTest, ClearBitsReadAsZeroAndTheRestOfMcrIsKept) {
  set(mcr, 0x00000C88);
  // 0xC88 is 0xC00 plus 0x88: the two bits of 0xC00 act once and read back as zero, the others
  // stay.
  EXPECT_EQ(reg(mcr), 0x00000088u);
}

TEST_F(QspiTest, CommandWrittenWhileBusyIsDropped) {
  set(icr, icr_read_id);
  set(icr, icr_write_enable);
  EXPECT_TRUE(reg(fr) & QuadSpi::fr_dropped);
  ASSERT_TRUE(wait_idle());
  // The write enable was not queued for later either, or the status would show 0x02.
  EXPECT_EQ(read_status(), 0);
}

TEST_F(QspiTest, RegistersTakeOnly32BitAccesses) {
  uint32_t v;
  // The width is judged for any address inside a register, and the message names the address
  // accessed: 0xfffa815e is the middle of SR. An offset that belongs to no register gets the other
  // message.
  EXPECT_EQ(m_target->read(m_base + mcr, 8, v).error, "0xfffa8000 does not take 8-bit accesses");
  EXPECT_EQ(m_target->read(m_base + sr + 2, 16, v).error, "0xfffa815e does not take 16-bit accesses");
  EXPECT_EQ(m_target->read(m_base + 0x004, 32, v).error, "no memory or register at 0xfffa8004");
  EXPECT_EQ(m_target->write(m_base + sr, 32, 0).error, "0xfffa815c is read-only");
  EXPECT_EQ(m_target->write(m_rx, 32, 0).error, "0x87fffffc is read-only");
}

// --- the set-up gate ---------------------------------------------------------

class GatedQspi : public QspiTest {
 protected:
  // Takes the place of the base SetUp(), so only the gated target is built.
  void SetUp() override {
    Config config = default_config();
    config.needs_setup = true;
    make(config);
  }
  // Writes the first rows of the table in order; rows must not exceed its size. The table gives
  // widths in bytes while write() takes bits.
  void setup(size_t rows) {
    auto table = clock_pad_setup();
    for (size_t i = 0; i < rows; ++i) {
      Status s = m_target->write(table[i].address, table[i].bytes * 8, table[i].value);
      ASSERT_TRUE(s.ok()) << s.error;
    }
  }
};

TEST_F(GatedQspi, SilentUntilTheClockAndPadRegistersAreSet) {
  command(0x80000000, icr_read_id);
  EXPECT_FALSE(reg(sr) & QuadSpi::sr_rx_ready);
  EXPECT_EQ(rx_word(), 0u);
  command(0, icr_write_enable);  // reaches nothing
  // A single missing row must be enough to keep the gate closed.
  setup(clock_pad_setup().size() - 1);
  command(0x80000000, icr_read_id);
  EXPECT_FALSE(reg(sr) & QuadSpi::sr_rx_ready);

  setup(clock_pad_setup().size());
  EXPECT_TRUE(m_target->bus().setup_done());
  command(0x80000000, icr_read_id);
  EXPECT_TRUE(reg(sr) & QuadSpi::sr_rx_ready);
  EXPECT_EQ(rx_word(), 0x0102164Du);
  EXPECT_EQ(read_status(), 0);  // the write enable before the set-up did not reach the flash
}

TEST_F(GatedQspi, AWrongValueKeepsItClosed) {
  setup(clock_pad_setup().size());
  const SetupWrite& last = clock_pad_setup().back();
  // The gate was open before this write. Flipping one bit closes it, so it follows the present
  // register values and does not stay open once reached.
  ASSERT_TRUE(m_target->write(last.address, last.bytes * 8, last.value ^ 1).ok());
  command(0x80000000, icr_read_id);
  EXPECT_FALSE(reg(sr) & QuadSpi::sr_rx_ready);
}

TEST_F(GatedQspi, ResetClosesItAgain) {
  setup(clock_pad_setup().size());
  m_target->reset();
  command(0x80000000, icr_read_id);
  EXPECT_FALSE(reg(sr) & QuadSpi::sr_rx_ready);
}

TEST_F(QspiTest, WithoutTheGateTheSetupIsNotNeeded) {
  // Without needs_setup the bus still reports the set-up as not done, but the module answers
  // regardless.
  EXPECT_FALSE(m_target->bus().setup_done());
  command(0x80000000, icr_read_id);
  EXPECT_EQ(rx_word(), 0x0102164Du);
}

// --- faults ------------------------------------------------------------------

class FaultyQspi : public QspiTest {
 protected:
  // Builds a new target, so a test calls this before anything else.
  void with(Fault fault) {
    Config config = default_config();
    config.faults.add(fault);
    make(config);
  }
};

TEST_F(FaultyQspi, StuckBusyModuleCarriesOutNothing) {
  with(Fault::qspi_busy);
  EXPECT_TRUE(reg(sr) & QuadSpi::sr_busy);
  set(icr, icr_read_id);
  m_target->advance_ns(1'000'000'000);
  EXPECT_TRUE(reg(sr) & QuadSpi::sr_busy);
  EXPECT_FALSE(reg(sr) & QuadSpi::sr_rx_ready);
  EXPECT_TRUE(reg(fr) & QuadSpi::fr_dropped);
}

TEST_F(FaultyQspi, NotReadyFlashStaysBusyAndKeepsItsCells) {
  with(Fault::flash_not_ready);
  EXPECT_EQ(read_status(), NorFlash::status_wip);
  // Zero would clear every bit, so cells still at 0xFF prove that nothing was programmed.
  program_words(0x80000000, {0});
  m_target->advance_ns(1'000'000'000);
  EXPECT_EQ(read_status(), NorFlash::status_wip);
  EXPECT_EQ(flash(0, 4), Bytes(4, 0xFF));
  set(mcr, QuadSpi::mcr_clear_rx);
  command(0x80000000, icr_read_id);  // identification still answers
  // The shift drops the fourth byte, leaving 01 02 16.
  EXPECT_EQ(rx_word() >> 8, 0x010216u);
}

TEST_F(FaultyQspi, HangingEraseNeverFinishes) {
  with(Fault::erase_timeout);
  ASSERT_TRUE(m_target->load_flash(Bytes(0x20000, 0x00)).ok());
  command(0x80000000, icr_write_enable);
  command(0x80000000, icr_erase);
  // 60 s is 30,000 times the configured erase time.
  m_target->advance_ns(60'000'000'000);
  EXPECT_EQ(read_status(), NorFlash::status_wip | NorFlash::status_wel);
  EXPECT_EQ(flash(0, 0x20000), Bytes(0x20000, 0x00));
}

TEST_F(FaultyQspi, StalledProgramKeepsItsDataAndStaysBusy) {
  with(Fault::agent_stall);
  command(0x80000000, icr_write_enable);
  // Sixteen words fill the buffer exactly, so a single word taken by the command would clear the
  // full flag checked below.
  for (int i = 0; i < 16; ++i) set(tbdr, 0);
  set(icr, (64u << 16) | 0x02);
  m_target->advance_ns(1'000'000'000);
  EXPECT_TRUE(reg(sr) & QuadSpi::sr_busy);
  EXPECT_TRUE(reg(sr) & QuadSpi::sr_tx_full);
  // No event is pending, so no amount of simulated time can end this command.
  EXPECT_EQ(m_target->qspi().next_event(), never);
  EXPECT_EQ(flash(0, 64), Bytes(64, 0xFF));
}

}  // namespace
