// The serial NOR flash on its own: what each command does, the
// write-enable and busy rules, page wrap, and the faults it can show.
#include "nor_flash.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using target_sim::FaultSet;
using target_sim::FlashConfig;
using target_sim::never;
using target_sim::NorFlash;
using Bytes = std::vector<uint8_t>;

// The tests drive the flash model through its commands on a simulated clock that the fixture holds
// as a nanosecond count. A program or erase starts at the current time, and its effect appears
// when the clock is moved to the operation's end and the flash is synced to it. A write enable has
// to come before each of them, because the end of an operation clears it. The cells are read
// directly, so a check does not depend on a read command.
class NorFlashTest : public ::testing::Test {
 protected:
  // Sixteen blocks of 64 KiB, with short and different times for program and erase so that tests
  // can state exact end times.
  static FlashConfig small() {
    FlashConfig c;
    c.size = 1u << 20;
    c.block_size = 64u << 10;
    c.page_program_ns = 700;
    c.block_erase_ns = 5000;
    return c;
  }
  explicit NorFlashTest(FaultSet faults = {}) : m_flash(small(), faults) {}

  // Asks with the command at the fixture's current time. The flash's own status() sends no command
  // and shows the state as of the last sync.
  uint8_t status() {
    Bytes answer(1);
    m_flash.command(m_now, NorFlash::cmd_read_status, 0, {}, answer);
    return answer[0];
  }
  void write_enable() { m_flash.command(m_now, NorFlash::cmd_write_enable, 0, {}, {}); }
  void program(uint32_t address, const Bytes& data) {
    m_flash.command(m_now, NorFlash::cmd_page_program, address, data, {});
  }
  void erase(uint32_t address) { m_flash.command(m_now, NorFlash::cmd_block_erase, address, {}, {}); }
  // Moves time to the end of the running operation.
  void finish() {
    // Call this only while an operation that will end is running. When idle, next_event() is
    // never, and the clock would jump to that value.
    m_now = m_flash.next_event();
    m_flash.sync(m_now);
  }
  // Returns a copy, so a later operation does not change bytes already taken. The range must lie
  // within the flash.
  Bytes cells(uint32_t offset, size_t n) const {
    auto c = m_flash.contents();
    return Bytes(c.begin() + offset, c.begin() + offset + n);
  }

  NorFlash m_flash;
  uint64_t m_now = 1000;
};

TEST_F(NorFlashTest, ProgramNeedsWriteEnableAndClearsItWhenDone) {
  program(0, {0x12});
  // Without a write enable the program is dropped at once: the flash does not become busy and the
  // cell stays erased.
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(cells(0, 1), Bytes{0xFF});

  write_enable();
  EXPECT_EQ(status(), NorFlash::status_wel);
  program(0, {0x12});
  EXPECT_EQ(status(), NorFlash::status_wel | NorFlash::status_wip);
  // The clock stands at 1000, so the program ends at 1700.
  EXPECT_EQ(m_flash.next_event(), m_now + 700);
  finish();
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(cells(0, 1), Bytes{0x12});
}

TEST_F(NorFlashTest, OperationTakesEffectExactlyAtItsEnd) {
  write_enable();
  program(0x100, {0x00});
  m_flash.sync(m_now + 699);
  EXPECT_EQ(cells(0x100, 1), Bytes{0xFF});
  // The flash has been synced past the fixture's clock, which still stands at 1000, so its state
  // is read directly and not through the helper that would ask at the old time.
  EXPECT_EQ(m_flash.status() & NorFlash::status_wip, NorFlash::status_wip);
  m_flash.sync(m_now + 700);
  EXPECT_EQ(cells(0x100, 1), Bytes{0x00});
  EXPECT_EQ(m_flash.status(), 0);
  EXPECT_EQ(m_flash.next_event(), never);
}

TEST_F(NorFlashTest, ProgrammingOnlyClearsBits) {
  write_enable();
  program(0, {0x0F, 0xAA});
  finish();
  write_enable();
  // New data is combined with the old by a bitwise AND: 0x0F and 0xF0 leave 0x00, while 0xAA and
  // 0xFF leave 0xAA.
  program(0, {0xF0, 0xFF});
  finish();
  EXPECT_EQ(cells(0, 2), (Bytes{0x00, 0xAA}));
}

TEST_F(NorFlashTest, ProgramWrapsWithinItsPage) {
  write_enable();
  // The page ends at 0x2FF, six bytes on. Values 1 to 6 fill it up, and 7 to 10 continue at its
  // start, 0x200, instead of in the next page.
  program(0x2FA, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  finish();
  EXPECT_EQ(cells(0x2FA, 6), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(cells(0x200, 4), (Bytes{7, 8, 9, 10}));
  EXPECT_EQ(cells(0x300, 1), Bytes{0xFF});
  EXPECT_EQ(cells(0x1FF, 1), Bytes{0xFF});
}

TEST_F(NorFlashTest, OfMoreThanAPageOnlyTheLast256BytesCount) {
  Bytes data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  write_enable();
  program(0x400, data);
  finish();
  Bytes expected(256);
  // Byte i of the data belongs at i modulo 256. The 44 bytes from 256 to 299 therefore take
  // positions 0 to 43, and the rest of the page comes from bytes 44 to 255.
  for (size_t j = 0; j < 256; ++j) expected[j] = j < 44 ? data[j + 256] : data[j];
  EXPECT_EQ(cells(0x400, 256), expected);
}

TEST_F(NorFlashTest, CommandsWhileBusyAreIgnoredButStatusAndIdAnswer) {
  write_enable();
  program(0, {0x55});
  write_enable();
  erase(0x10000);
  program(0x10, {0x00});
  EXPECT_EQ(status(), NorFlash::status_wel | NorFlash::status_wip);
  Bytes id(3);
  m_flash.command(m_now, NorFlash::cmd_read_id, 0, {}, id);
  EXPECT_EQ(id, (Bytes{0x01, 0x02, 0x16}));
  finish();
  // A status of 0 also shows that neither the erase nor the second program was queued to run after
  // the first.
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(cells(0, 1), Bytes{0x55});
  EXPECT_EQ(cells(0x10, 1), Bytes{0xFF});
}

TEST_F(NorFlashTest, EraseClearsTheWholeBlockOfItsAddressOnly) {
  auto c = m_flash.contents();
  // Erased cells read 0xFF, so the flash is filled with zeros through its contents first;
  // otherwise an erase would leave no trace.
  std::fill(c.begin(), c.end(), uint8_t{0x00});
  write_enable();
  // The address lies inside the block from 0x10000 to 0x1FFFF. The whole block is erased, and the
  // bytes on either side of it keep their zeros.
  erase(0x1ABCD);
  EXPECT_EQ(m_flash.next_event(), m_now + 5000);
  EXPECT_EQ(cells(0x10000, 1), Bytes{0x00});
  finish();
  EXPECT_EQ(cells(0x10000, 0x10000), Bytes(0x10000, 0xFF));
  EXPECT_EQ(cells(0xFFFF, 1), Bytes{0x00});
  EXPECT_EQ(cells(0x20000, 1), Bytes{0x00});
}

TEST_F(NorFlashTest, EraseWithoutWriteEnableDoesNothing) {
  auto c = m_flash.contents();
  std::fill(c.begin(), c.end(), uint8_t{0x00});
  erase(0);
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(m_flash.next_event(), never);
  EXPECT_EQ(cells(0, 1), Bytes{0x00});
}

TEST_F(NorFlashTest, AnswersRepeatStatusAndPadTheId) {
  write_enable();
  Bytes status_bytes(3);
  m_flash.command(m_now, NorFlash::cmd_read_status, 0, {}, status_bytes);
  // The one status byte is repeated for as many bytes as the caller asks for.
  EXPECT_EQ(status_bytes, Bytes(3, NorFlash::status_wel));
  Bytes id(8);
  m_flash.command(m_now, NorFlash::cmd_read_id, 0, {}, id);
  EXPECT_EQ(id, (Bytes{0x01, 0x02, 0x16, 0x4D, 0x00, 0x80, 0x00, 0x00}));
}

TEST_F(NorFlashTest, UnknownOpcodeAnswersFFAndChangesNothing) {
  write_enable();
  uint64_t version = m_flash.version();
  Bytes answer(2);
  m_flash.command(m_now, 0x03, 0, {}, answer);
  EXPECT_EQ(answer, (Bytes{0xFF, 0xFF}));
  // The version is compared to show that the unknown command changed nothing, and the write enable
  // given before it stays in force.
  EXPECT_EQ(m_flash.version(), version);
  EXPECT_EQ(status(), NorFlash::status_wel);
}

TEST_F(NorFlashTest, AddressesWrapAtTheSize) {
  write_enable();
  // 0x100100 is 0x100 past the end of the 1 MiB flash, so the byte lands at 0x100.
  program((1u << 20) + 0x100, {0x42});
  finish();
  EXPECT_EQ(cells(0x100, 1), Bytes{0x42});
}

// A flash showing the one fault F.
template <target_sim::Fault F>
class FaultyFlash : public NorFlashTest {
 protected:
  // Static, because it is called for the base class's constructor argument, before this object's
  // own part exists.
  static FaultSet only() {
    FaultSet f;
    f.add(F);
    return f;
  }
  FaultyFlash() : NorFlashTest(only()) {}
};
using NotReadyFlash = FaultyFlash<target_sim::Fault::flash_not_ready>;
using HangingErase = FaultyFlash<target_sim::Fault::erase_timeout>;

TEST_F(NotReadyFlash, StaysBusyAndIgnoresWork) {
  EXPECT_EQ(status(), NorFlash::status_wip);
  write_enable();
  program(0, {0x00});
  erase(0);
  m_now += 1'000'000'000;
  m_flash.sync(m_now);
  // Only the busy bit is set, even after a full second, so the write enable was ignored along with
  // the program and the erase.
  EXPECT_EQ(status(), NorFlash::status_wip);
  EXPECT_EQ(cells(0, 1), Bytes{0xFF});
}

TEST_F(HangingErase, EraseNeverEndsAndKeepsTheBlock) {
  auto c = m_flash.contents();
  std::fill(c.begin(), c.end(), uint8_t{0x00});
  write_enable();
  erase(0);
  // With no end to wait for, finish() cannot be used here, and the test moves the clock by hand.
  EXPECT_EQ(m_flash.next_event(), never);
  m_now += 100'000'000'000;
  m_flash.sync(m_now);
  // The write enable is cleared only when an operation ends, so it stays set together with the
  // busy bit.
  EXPECT_EQ(status(), NorFlash::status_wel | NorFlash::status_wip);
  EXPECT_EQ(cells(0, 1), Bytes{0x00});
}

TEST_F(HangingErase, ProgramStillWorksBeforeAnErase) {
  write_enable();
  program(0, {0x00});
  // The fault concerns erases only: a program still has an end for finish() to move to.
  finish();
  EXPECT_EQ(cells(0, 1), Bytes{0x00});
}

}  // namespace
