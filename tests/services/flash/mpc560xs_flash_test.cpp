// Detection, the bank set-up and block erase of the MPC560xS driver, run
// through the server's detect, start_block_erase and block_erase_done
// requests against the simulated target with the wire peer as the host
// (SimHost). The driver's 5-second waits run on a fake clock that each
// target access moves on; the erase timer counts simulated time.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "driver_on_sim.h"
#include "mpc560xs_detect.h"

namespace {

using namespace flash_test;

// ---- Detection ----------------------------------------------------------------------

TEST_F(DriverOnSim, DetectsA560xPartAndStoresItsStateInPrescribedOrder) {
  start(target_sim::default_config());
  uint32_t mcr = 0;
  // This read goes straight to the target, so it leaves no step in the host's trace. Its value is
  // needed below because the driver is expected to write MCR back with 0x400 added, not with a
  // fixed constant.
  ASSERT_TRUE(host->target().read(0xFFFA8000, 32, mcr).ok());
  const Reply r = detect(0x80000000);
  EXPECT_EQ(r.flag("detected"), 1u);
  EXPECT_EQ(r.flag("algorithms_selected"), 1u);
  EXPECT_EQ(r.flag("geometry_selected"), 0u);

  // Comparing the whole vector also proves that the other 28 words stay 0. Word 2 is the module
  // base that the register addresses in the trace build on, and word 6 is the address the
  // command's result is read from.
  std::vector<uint32_t> words(32, 0);
  words[0] = 0x53005606;  // part 0x5606, midr2_sf 0, midr2_partnum 0x53
  words[2] = 0xFFFA8000;
  words[6] = 0x87FFFFFC;
  words[8] = 0x02160001;  // manufacturer 0x01, device 0x0216
  EXPECT_EQ(host->bank.arch_info, words);
  EXPECT_EQ(host->bank.erase_timeout_s, 5);
  EXPECT_EQ(host->bank.device_width, 0);
  EXPECT_EQ(host->bank.chip_width, 0);
  // The order matters: SFAR (0xFFFA8100) gets the flash address before the write to 0xFFFA8104
  // sends the ident command, and the status at 0xFFFA815C is polled before the result word is
  // read. MCR is written a second time after the read, and the bank's records are stored last,
  // once the target work is over.
  EXPECT_EQ(host->steps(), (std::vector<std::string>{
                               "get_ti", "get_cpu_string", rd(0xC3F90004), rd(0xC3F90008), "get_arch_info",
                               rd(0xFFFA8000), wr(0xFFFA8000, mcr | 0x400), wr(0xFFFA8100, 0x80000000),
                               wr(0xFFFA8104, 0x0006009F), rd(0xFFFA815C), rd(0x87FFFFFC),
                               wr(0xFFFA8000, mcr | 0x400), "set_arch_info", "set_device_ports",
                               "set_block_erase_timeout_s"}));
  EXPECT_TRUE(host->printed.empty());
}

TEST_F(DriverOnSim, DetectsAnotherPartBehindItsOwnModuleWithTheExtendedBytes) {
  start(target_sim::default_config(target_sim::Part::other));
  host->bank.arch_info.assign(32, 0);
  host->bank.arch_info[20] = 0xCAFE;  // unused words go back as they came
  const Reply r = detect(0x70000000);
  ASSERT_EQ(r.flag("detected"), 1u);
  ASSERT_EQ(host->bank.arch_info.size(), 32u);
  // Same layout as for the 0x560x part: 0x4D in the top byte and the part number 0x5634 in the low
  // half. The module base and the result address in words 2 and 6 differ, so later requests depend
  // on these stored words to reach the right module.
  EXPECT_EQ(host->bank.arch_info[0], 0x4D005634u);
  EXPECT_EQ(host->bank.arch_info[2], 0xFFFA0000u);
  EXPECT_EQ(host->bank.arch_info[6], 0x90000000u);
  EXPECT_EQ(host->bank.arch_info[8], 0x02160001u);
  EXPECT_EQ(host->bank.arch_info[9], 0x8000u);  // sector_arch 0x00, fam_id 0x80
  EXPECT_EQ(host->bank.arch_info[20], 0xCAFEu);
  // std::search wants the five byte reads as one unbroken run, so a read of byte 3 between bytes 2
  // and 4 would make the match fail.
  const std::vector<std::string> steps = host->steps();
  const std::vector<std::string> bytes = {rd(0x90000000, 8), rd(0x90000001, 8), rd(0x90000002, 8), rd(0x90000004, 8),
                                          rd(0x90000005, 8)};
  EXPECT_NE(std::search(steps.begin(), steps.end(), bytes.begin(), bytes.end()), steps.end())
      << "bytes 0, 1, 2, 4 and 5, in order, and not byte 3";
}

TEST_F(DriverOnSim, AnotherPartWhoseFlashIsSilentIsReportedAndNothingIsStored) {
  target_sim::Config config = target_sim::default_config(target_sim::Part::other);
  // The fault has to be in the configuration before start, which builds the target from it.
  config.faults.add(target_sim::Fault::qspi_busy);
  start(config);
  const Reply r = detect(0x70001000);
  EXPECT_EQ(r.flag("detected"), 0u);
  // For this part an answer from the flash is a condition of detection. The message names the base
  // that was asked for and the full command word, both as eight hex digits.
  EXPECT_EQ(host->printed,
            (std::vector<std::string>{"SPI flash at 0x70001000 did not respond to read ident command 0x0006009f\n"}));
  EXPECT_TRUE(host->requests("set_arch_info").empty());
  EXPECT_TRUE(host->requests("set_block_erase_timeout_s").empty());
}

TEST_F(DriverOnSim, A560xPartWhoseFlashIsSilentIsDetectedWithoutIds) {
  target_sim::Config config = target_sim::default_config();
  // With needs_setup the flash stays silent until the bank set-up writes have been made, which
  // detection does not do.
  config.needs_setup = true;
  start(config);
  ASSERT_EQ(detect(0x80000000).flag("detected"), 1u);
  // The part is recognised from its own registers, so word 0 is filled in although the flash gave
  // no ids. The 0 in word 8 records that silence, and the first erase then runs the set-up writes.
  EXPECT_EQ(host->bank.arch_info.at(8), 0u);
  EXPECT_EQ(host->bank.arch_info.at(0), 0x53005606u);
}

// One base address to try. The base is 64 bits wide so that values above 4 GiB can be sent;
// examined means that the driver made at least one request to the host, whatever it concluded
// afterwards.
struct BaseCase {
  const char* what;
  target_sim::Part part;
  uint64_t base;
  bool examined;
  bool detected;
};

// GoogleTest finds this overload by argument-dependent lookup, so SCOPED_TRACE shows the label
// instead of the raw bytes of the struct.
void PrintTo(const BaseCase& c, std::ostream* os) { *os << c.what; }

TEST_F(DriverOnSim, BasesAtTheEdgesOfTheAcceptedRange) {
  // The accepted range is 0x70000000 to 0x80000000, both ends included. The bases above 4 GiB
  // catch a check made after cutting to 32 bits: 0x180000000 would become 0x80000000 and pass. A
  // 0x560x part at 0x70000000 is in range, so it is examined, yet it is not detected there, while
  // the other part is detected at both ends.
  const BaseCase cases[] = {
      {"just below", target_sim::Part::mpc560x, 0x6FFFFFFF, false, false},
      {"just above", target_sim::Part::mpc560x, 0x80000001, false, false},
      {"above 4 GiB, low half in range", target_sim::Part::mpc560x, 0x180000000, false, false},
      {"above 4 GiB, low half lowest", target_sim::Part::other, 0x170000000, false, false},
      {"0x560x at the lowest", target_sim::Part::mpc560x, 0x70000000, true, false},
      {"0x560x at the highest", target_sim::Part::mpc560x, 0x80000000, true, true},
      {"other at the lowest", target_sim::Part::other, 0x70000000, true, true},
      {"other at the highest", target_sim::Part::other, 0x80000000, true, true},
  };
  for (const BaseCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    // A fresh peer and host for each case keep the trace and the bank free of what an earlier case
    // left behind. The fake clock is the fixture's, and negotiate has to come before the first
    // request.
    flash_test::Mpc560xsWithPeer peer;
    SimHost sim(peer.peer, target_sim::default_config(c.part));
    sim.clock = &clock;
    peer.negotiate();
    const Reply r{sendRequest(peer.peer, "detect", detectFields(c.base))};
    EXPECT_EQ(r.flag("detected"), c.detected ? 1u : 0u);
    // An out-of-range base must be turned down before any request at all, so the trace has to be
    // empty and not merely free of target reads.
    EXPECT_EQ(!sim.trace.empty(), c.examined);
    EXPECT_EQ(!sim.requests("set_arch_info").empty(), c.detected) << "stored only when detected";
    EXPECT_TRUE(sim.printed.empty());
  }
}

TEST_F(DriverOnSim, TargetsThatAreNotPowerPcVleAreRefused) {
  struct Cpu {
    const char* cpu;
    bool ram_vle_fails;
  };
  // The two rows with ram_vle_fails make the read of the RAM_VLE register fail. For ARM7TDMI and
  // the empty string no failure is planted, so the CPU string is all that differs from the default
  // configuration that is detected elsewhere.
  const Cpu cpus[] = {{"powerpc32", true}, {"ARM7TDMI", false}, {"id1048", true}, {"", false}};
  for (const Cpu& c : cpus) {
    SCOPED_TRACE(c.cpu);
    flash_test::Mpc560xsWithPeer peer;
    target_sim::Config config = target_sim::default_config();
    config.cpu_string = c.cpu;
    SimHost sim(peer.peer, config);
    if (c.ram_vle_fails) sim.failRegisters["RAM_VLE"] = "no such register";
    peer.negotiate();
    EXPECT_EQ(Reply{sendRequest(peer.peer, "detect", detectFields(0x80000000))}.flag("detected"), 0u);
    EXPECT_TRUE(sim.requests("target_read").empty()) << "no register of the part is read";
  }
}

// ---- Bank set-up --------------------------------------------------------------------

std::vector<std::string> setupWrites() {
  // The 21 writes in the exact order expected, with the access width in bits as the third argument
  // where it is not 32. The widths matter: 0xC3F900E0 and 0xC3F900E2 are two bytes apart, so a
  // 32-bit write to the first would run into the second. The write to the module's own MCR comes
  // last.
  return {wr(0xC3FE00A0, 0x01400100),     wr(0xC3FE00C0, 0x01300100), wr(0xC3FDC080, 0xFE),
          wr(0xC3FE037C, 0x80, 8),        wr(0xC3FE037D, 0x83, 8),    wr(0xC3FE037E, 0x80, 8),
          wr(0xC3FE0380, 0),              wr(0xC3FE0388, 0x03000000), wr(0xC3FE038C, 0x80000000),
          wr(0xC3FE0390, 0x03000000),     wr(0xC3FE0394, 0x80000000), wr(0xC3FE0398, 0x01000000),
          wr(0xC3F900E0, 0x0A00, 16),     wr(0xC3F900E2, 0x0203, 16), wr(0xC3F90651, 0x01, 8),
          wr(0xC3F900E4, 0x0203, 16),     wr(0xC3F90652, 0x01, 8),    wr(0xC3F900E6, 0x0703, 16),
          wr(0xC3F900E8, 0x0703, 16),     wr(0xC3F900EA, 0x0603, 16), wr(0xFFFA8000, 0x00000C88)};
}

TEST_F(DriverOnSim, ASilent560xFlashGetsTheSetUpWritesOnceBeforeItsFirstErase) {
  target_sim::Config config = target_sim::default_config();
  config.needs_setup = true;
  startWithFlashImage(config);
  // Detection has to run before an erase, because the erase takes the module base and result
  // address from the stored arch info.
  detected();
  const Reply first = startErase(3);
  EXPECT_EQ(first.einfoId(), 0) << first.einfoText();
  const std::vector<std::string> steps = host->steps();
  ASSERT_GE(steps.size(), 24u);
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 2),
            (std::vector<std::string>{"is_bank_setup", "get_ti"}));
  const std::vector<std::string> writes = setupWrites();
  // Steps 3 to 23 are the 21 writes with no other request between them, and the mark follows as
  // step 24. Marking the bank any earlier would leave it marked when a write fails.
  EXPECT_EQ(std::vector<std::string>(steps.begin() + 3, steps.begin() + 24), writes);
  EXPECT_EQ(steps[24], "mark_bank_setup");
  EXPECT_TRUE(host->bank.setup);
  EXPECT_EQ(pollUntilDone(3, 20'000'000, 50).flag("done"), 1u);
  EXPECT_TRUE(blockErased(3)) << "the flash answers once its pins are set up";

  // Emptying the trace makes the counts below belong to the second erase alone.
  host->trace.clear();
  EXPECT_EQ(startErase(4).einfoId(), 0);
  EXPECT_TRUE(host->requests("mark_bank_setup").empty()) << "set up once per bank";
  EXPECT_EQ(host->requests("target_write").size(), 3u) << "SFAR, write enable, erase";
}

TEST_F(DriverOnSim, AnAnswering560xFlashIsOnlyMarkedSetUp) {
  startWithFlashImage(target_sim::default_config());
  detected();
  EXPECT_EQ(startErase(0).einfoId(), 0);
  const std::vector<std::string> steps = host->steps();
  ASSERT_GE(steps.size(), 4u);
  // The mark follows get_arch_info directly, with no target access between them. The driver
  // therefore decides from the stored ids whether the flash answered, and does not ask the flash
  // again.
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 4),
            (std::vector<std::string>{"is_bank_setup", "get_ti", "get_arch_info", "mark_bank_setup"}));
}

TEST_F(DriverOnSim, AFailedSetUpWriteIsTheFailureReportedAndLeavesTheBankUnmarked) {
  target_sim::Config config = target_sim::default_config();
  config.needs_setup = true;
  startWithFlashImage(config);
  detected();
  // This is the fifth address in setupWrites(), which is why five target_write requests are
  // counted below: four that succeed and the one that fails.
  host->failWrites[0xC3FE037D] = "bus error at 0xc3fe037d";
  const Reply r = startErase(3);
  EXPECT_EQ(r.einfoId(), -1);
  EXPECT_EQ(r.einfoText(), "bus error at 0xc3fe037d") << "not the result of a later successful write";
  EXPECT_FALSE(host->bank.setup);
  EXPECT_TRUE(host->requests("mark_bank_setup").empty());
  EXPECT_EQ(host->requests("target_write").size(), 5u) << "the writes stop at the one that failed";
  EXPECT_TRUE(changedBlocks().empty()) << "no erase was started";

  // Both are cleared so that the retry meets a working target and its single mark is counted by
  // itself.
  host->failWrites.clear();
  host->trace.clear();
  EXPECT_EQ(startErase(3).einfoId(), 0);
  EXPECT_EQ(host->requests("mark_bank_setup").size(), 1u) << "the next erase runs the set-up again";
  EXPECT_EQ(pollUntilDone(3, 20'000'000, 50).flag("done"), 1u);
  EXPECT_EQ(changedBlocks(), std::vector<int>{3});
}

// ---- Erase --------------------------------------------------------------------------

TEST_F(DriverOnSim, ErasesOneBlockAndPollsUntilTheFlashIsDone) {
  startWithFlashImage(target_sim::default_config());
  detected();
  const Reply start = startErase(3);
  EXPECT_EQ(start.einfoId(), 0);
  EXPECT_EQ(start.einfoText(), "") << "einfo_set 1: the record's empty text";
  const std::vector<std::string> steps = host->steps();
  // Flash parts take an erase only after a write enable, so 0x06 goes out and is waited for before
  // 0xD8. SFAR is set once and serves both commands. The timer starts last, after get_timed_block
  // has shown that no other block is being timed, so an erase that fails to start leaves no timer
  // running.
  const std::vector<std::string> erase = {"get_ti",       "get_arch_info",
                                          "f2_block_address", wr(0xFFFA8100, 0x80000000 + 3 * kBlock),
                                          wr(0xFFFA8104, 0x06), rd(0xFFFA815C),
                                          wr(0xFFFA8104, 0xD8), rd(0xFFFA815C),
                                          "get_timed_block", "start_block_timer"};
  // The size check keeps begin() + 4 within the vector. The comparison then runs to the end of the
  // trace, so an extra request after the timer start would fail it too.
  ASSERT_GE(steps.size(), erase.size() + 4);
  EXPECT_EQ(std::vector<std::string>(steps.begin() + 4, steps.end()), erase) << "after the set-up mark";
  EXPECT_EQ(host->bank.timed_block, 3);

  // Read directly from the target just before the poll, since the driver is expected to write both
  // registers back with one bit added. The trace is emptied after that, leaving the poll's own
  // steps.
  uint32_t mcr = 0, fr = 0;
  ASSERT_TRUE(host->target().read(0xFFFA8000, 32, mcr).ok());
  ASSERT_TRUE(host->target().read(0xFFFA8160, 32, fr).ok());
  host->trace.clear();
  const Reply busy = eraseDone(3);
  EXPECT_EQ(busy.flag("done"), 0u);
  // One poll is a complete status read: 0x00010005 asks for one byte with command 0x05, and the
  // bit in FR is written after the result word has been taken. The three time-out requests come at
  // the end because they matter only while the flash still reports busy.
  EXPECT_EQ(host->steps(), (std::vector<std::string>{
                               "get_ti", "get_arch_info", rd(0xFFFA8000), wr(0xFFFA8000, mcr | 0x400),
                               "f2_block_address", wr(0xFFFA8100, 0x80000000 + 3 * kBlock), wr(0xFFFA8104, 0x00010005),
                               rd(0xFFFA815C), rd(0x87FFFFFC), rd(0xFFFA8160), wr(0xFFFA8160, fr | 0x10000),
                               "get_block_erase_timeout_s", "get_timed_block", "block_erase_elapsed_s"}))
      << "MCR, SFAR, read status, SR polls, the status word, FR; still busy, time left";

  const Reply done = pollUntilDone(3, 20'000'000, 50);
  EXPECT_EQ(done.flag("done"), 1u);
  EXPECT_EQ(done.einfoId(), 0);
  EXPECT_EQ(changedBlocks(), std::vector<int>{3});
  EXPECT_TRUE(blockErased(3));
  EXPECT_EQ(host->bank.timed_block, -1) << "the finished block's timer is stopped, so the next block is timed";
}

TEST_F(DriverOnSim, TheEraseTimesOutOnlyOnceMoreThanTheBanksTimeOutHasPassed) {
  startEndlessErase(3);
  // The limit is passed only when the elapsed seconds exceed it: 5 against 5 goes on polling, and
  // one second more gives 6 against 5 and ends it.
  host->target().advance_ns(5'000'000'000);
  const Reply at_limit = eraseDone(3);
  EXPECT_EQ(at_limit.flag("done"), 0u) << "5 s elapsed of 5 is not yet a time-out";
  EXPECT_EQ(at_limit.einfoId(), 0);
  host->target().advance_ns(1'000'000'000);
  const Reply over = eraseDone(3);
  // Done tells the client to stop polling, not that the erase worked. Success or failure is in the
  // error record, here -1.
  EXPECT_EQ(over.flag("done"), 1u);
  EXPECT_EQ(over.einfoId(), -1);
  EXPECT_EQ(over.einfoText(), "Block 3 erase timed out");
  EXPECT_EQ(host->bank.timed_block, -1) << "the poll ends and the timer is stopped";
  EXPECT_TRUE(changedBlocks().empty());
}

TEST_F(DriverOnSim, WhenThePollChecksNoTimeOut) {
  startEndlessErase(3);
  // 100 s is far beyond the bank's 5 s, so any of the polls below that did compare the elapsed
  // time would report a time-out.
  host->target().advance_ns(100'000'000'000);

  // Pretends that the timer belongs to block 7. Its elapsed time says nothing about block 3, so
  // the poll must neither ask for it nor take the timer over.
  host->bank.timed_block = 7;
  host->trace.clear();
  EXPECT_EQ(eraseDone(3).flag("done"), 0u) << "another block is timed";
  EXPECT_TRUE(host->requests("block_erase_elapsed_s").empty());
  EXPECT_EQ(host->bank.timed_block, 7);

  // With a limit of 0 the poll stops after reading the limit and does not even ask which block is
  // timed.
  host->bank.erase_timeout_s = 0;
  host->trace.clear();
  EXPECT_EQ(eraseDone(3).flag("done"), 0u) << "a time-out of 0 is never reached";
  EXPECT_TRUE(host->requests("get_timed_block").empty());

  host->bank.erase_timeout_s = 5;
  // -1 means that no block is timed. The poll then starts the timer for its own block, so the 100
  // s already gone do not count against it.
  host->bank.timed_block = -1;
  EXPECT_EQ(eraseDone(3).flag("done"), 0u) << "no block timed: the timer starts now";
  EXPECT_EQ(host->bank.timed_block, 3);
}

TEST_F(DriverOnSim, AStatusThatCouldNotBeReadIsNotAFinishedErase) {
  startWithFlashImage(target_sim::default_config());
  detected();
  ASSERT_EQ(startErase(3).einfoId(), 0);
  host->target().advance_ns(1'000'000'000);  // the flash has finished
  // The status word is read from this address. If a failed read were taken as a status with the
  // busy bit clear, the client would believe an unfinished erase complete.
  host->failReads[0x87FFFFFC] = "the receive window could not be read";
  const Reply r = eraseDone(3);
  EXPECT_EQ(r.flag("done"), 0u);
  EXPECT_EQ(r.einfoId(), -1);
  EXPECT_EQ(r.einfoText(), "the receive window could not be read");
  // A failed poll does not end the erase: once the address can be read again, the next poll finds
  // the block finished.
  host->failReads.clear();
  EXPECT_EQ(eraseDone(3).flag("done"), 1u);
}

// One fault and the reply that reports it. start_fails tells whether the error comes from
// start_block_erase itself or only from the polling after a start that succeeded.
struct FaultCase {
  target_sim::Fault fault;
  bool start_fails;
  const char* text;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << target_sim::fault_name(c.fault); }

TEST_F(DriverOnSim, EachSimulatedFaultGivesItsErrorAndLeavesTheFlashUnchanged) {
  // A busy module is noticed while the start waits for its command, so no erase begins. The other
  // two faults let the start succeed and keep the flash from finishing, so they show up as the
  // block's time-out.
  const FaultCase cases[] = {
      {target_sim::Fault::qspi_busy, true, "The Quad SPI module did not finish a command within 5 seconds"},
      {target_sim::Fault::flash_not_ready, false, "Block 3 erase timed out"},
      {target_sim::Fault::erase_timeout, false, "Block 3 erase timed out"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    flash_test::Mpc560xsWithPeer peer;
    target_sim::Config config = target_sim::default_config();
    config.faults.add(c.fault);
    SimHost sim(peer.peer, config);
    sim.clock = &clock;
    peer.negotiate();
    // A fill of 0x5A differs from the erased value 0xFF, so even a partial erase would show in the
    // comparison at the end.
    std::vector<uint8_t> flash(config.flash.size, 0x5A);
    ASSERT_TRUE(sim.target().load_flash(flash).ok());
    auto send = [&](const std::string& name, const std::string& fields) {
      return Reply{sendRequest(peer.peer, name, fields)};
    };
    const std::string block3 = blockFields(3);
    // Detection succeeds even with the busy module, because a 0x560x part is detected without its
    // flash ids.
    ASSERT_EQ(send("detect", detectFields(0x80000000)).flag("detected"), 1u);
    const Reply start = send("start_block_erase", block3);
    // When the start itself fails, its reply is the one checked at the end and no poll is sent.
    Reply last = start;
    if (!c.start_fails) {
      EXPECT_EQ(start.einfoId(), 0) << start.einfoText();
      // Each pass adds one simulated second, so the 5 s limit is exceeded at about the sixth poll.
      // The bound of 10 keeps a poll that never finishes from hanging the test.
      for (int i = 0; i < 10 && last.flag("done") != 1; ++i) {
        sim.target().advance_ns(1'000'000'000);
        last = send("block_erase_done", block3);
      }
      EXPECT_EQ(last.flag("done"), 1u);
    }
    EXPECT_EQ(last.einfoId(), -1);
    EXPECT_EQ(last.einfoText(), c.text);
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), sim.target().flash_contents().begin()));
  }
}

TEST_F(DriverOnSim, WithEinfoSet0TheReplyKeepsThePresetRecordWhateverTheRoutineMet) {
  target_sim::Config config = target_sim::default_config();
  config.faults.add(target_sim::Fault::qspi_busy);
  startWithFlashImage(config);
  detected();
  const Reply r = startErase(3, false);
  // With einfo_set 0 the reply looks the same as a success, so the evidence has to come from the
  // trace and the timer. The timer is started last, and a timed_block of -1 shows that the routine
  // stopped before it.
  EXPECT_EQ(r.einfoId(), 0);
  EXPECT_EQ(r.einfoText(), "<null>");
  EXPECT_FALSE(host->requests("target_write").empty()) << "the routine ran and met the busy module";
  EXPECT_EQ(host->bank.timed_block, -1) << "and stopped there";
}

TEST_F(DriverOnSim, ABlockWithoutAnAddressInTheBankIsRefusedBeforeTheModuleIsTouched) {
  startWithFlashImage(target_sim::default_config());
  detected();
  ASSERT_EQ(startErase(0).einfoId(), 0);  // the set-up mark out of the way
  ASSERT_EQ(pollUntilDone(0, 20'000'000, 50).flag("done"), 1u);
  host->trace.clear();
  // The bank has 128 blocks, numbered 0 to 127, so block_count is the first number past the end.
  // The refusal carries id 4, where failures on the target in these tests carry -1.
  const Reply r = startErase(host->bank.block_count);
  EXPECT_EQ(r.einfoId(), 4);
  EXPECT_EQ(r.einfoText(), "Block 128 has no flash address in the bank");
  EXPECT_TRUE(host->requests("target_write").empty()) << ::testing::PrintToString(host->trace);
  // Block 0 is the one erased on purpose above; the refused request added nothing to it.
  EXPECT_EQ(changedBlocks(), std::vector<int>{0});
}

}  // namespace
