/*
 * Turns one parsed command line into a sequence of service requests and ends it in an exit code
 * and a message. run_command looks the command up in a table and calls its runner; apart from
 * info, each runner begins with prepare_bank, which fills the bank's block layout that the later
 * steps rely on. For program and verify, plan_image then merges the image with the present flash
 * contents into whole blocks, so that erasing, programming and CRC checks work on the same data.
 * Failures travel up as Outcome values, gaining a block number on the way, and only run_command
 * prints them.
 */
#include "flashhost_commands.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "flashhost_files.h"
#include "gen_bytes.h"
#include "plat_time.h"

namespace flashhost {

namespace {

// Eight digits are the minimum, not the limit: a value above 32 bits widens to at most 18
// characters, which the buffer holds.
std::string hex32(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08" PRIx64, value);
  return text;
}

Outcome failure(std::string text) { return {std::move(text), 0}; }

// ---- Preparing the bank: detection and the chip database -----------------------

struct Prepared {
  // Points into the client state and is not owned; it is null until prepare_bank has run.
  BankState* bank = nullptr;
  bool async = false;
  // Stays 0 except in run_program, which asks the service for it before ram_buffer needs it.
  int32_t agent_size = 0;
};

// What detection found, from the MPC560xS driver's state: the part number
// in word 0, the flash's JEDEC manufacturer and device id in word 8 (0 when
// the flash did not answer before the bank set-up); "" for no part.
std::string identity_text(const BankState& bank) {
  const uint32_t part = bank.arch_info[0] & 0xFFFF;
  const uint32_t jedec = bank.arch_info[8];
  if (!part) return "";
  char text[128];
  if (jedec) {
    // Bits 8 to 15 of the JEDEC word are not shown: 0x40180001 gives manufacturer 0x01 and device
    // 0x4018.
    std::snprintf(text, sizeof text, "part 0x%04x, flash JEDEC manufacturer 0x%02x, device 0x%04x", part,
                  jedec & 0xFF, jedec >> 16);
  } else {
    std::snprintf(text, sizeof text,
                  "part 0x%04x, flash not identified at detection: its pins are set up before the first erase or "
                  "program",
                  part);
  }
  return text;
}

// The chip database's directories, each once.
std::string dirs_text(const ChipDirs& dirs) {
  std::string text = dirs.user;
  if (dirs.site != dirs.user) text += ", " + dirs.site;
  if (dirs.site_default != dirs.user && dirs.site_default != dirs.site) text += ", " + dirs.site_default;
  return text;
}

// Checks everything that the later steps take for granted: on success the bank has at least one
// block, no refused region, and a size within the target's flash. The order matters, since the
// database lookup takes the detection answer and the size comes from the geometry which that
// lookup selects.
Outcome prepare_bank(Session& s, Prepared& p) {
  p.bank = s.state.bank(s.bi);
  DetectAnswer detected;
  if (Outcome o = s.service.detect(p.bank->base, s.bi, detected); !o.ok()) return o;
  if (!detected.detected) return failure("no flash detected at " + hex32(p.bank->base));
  ChipAnswer chip;
  // Cleared before the lookup, so that a reason left by an earlier one cannot fail this one.
  p.bank->refused_region.clear();
  if (Outcome o = s.service.find_chip_in_db(s.ti, p.bank->number, s.chipdb, detected, chip); !o.ok()) return o;
  // Blocks of a refused region would be missing from the layout: erase --all
  // would leave them, and a program image over them would find no block.
  if (!p.bank->refused_region.empty()) {
    return failure("the chip database's geometry cannot be used: " + p.bank->refused_region);
  }
  // A selected geometry is not enough by itself, because one without blocks would leave erase and
  // program nothing to work on.
  if (!chip.geometry_selected || p.bank->blocks().empty()) {
    const std::string identity = identity_text(*p.bank);
    return failure("the chip database has no geometry for this flash (" + (identity.empty() ? "" : identity + "; ") +
                   "searched " + dirs_text(s.chipdb) + ")");
  }
  // A serial flash ignores the address bits past its size: a block past its
  // end would be the same cells as one at its start.
  if (p.bank->device_size() > s.target.flash_bytes()) {
    return failure("the chip database gives " + size_text(p.bank->device_size()) + " of flash, more than the " +
                   size_text(s.target.flash_bytes()) + " the target has at " + hex32(p.bank->base));
  }
  return s.service.asynchronous_erase(s.bi, p.async);
}

// Looks up one block by number for the commands that take a single block. The output is written
// only on success; a number out of range and a block marked invalid or of size 0 give different
// messages.
Outcome valid_block(const BankState& bank, int32_t number, FlashBlock& block) {
  std::optional<FlashBlock> b = bank.block(number);
  if (!b) return failure("the flash has no block " + std::to_string(number) + " (blocks 0.." +
                         std::to_string(bank.block_count() - 1) + ")");
  if (!b->valid || b->size == 0) return failure("block " + std::to_string(number) + " is no valid flash");
  block = *b;
  return {};
}

// ---- Erase -------------------------------------------------------------------------

// Polls block_erase_done with doubling waits on the target's clock until the
// driver answers done, giving up by itself after twice the erase time-out.
Outcome poll_erase(Session& s, const Prepared& p, const FlashBlock& b) {
  const int32_t timeout_s = std::max(p.bank->erase_timeout_s, kMinEraseTimeoutS);
  // Widened to 64 bits before the multiplication, so that a large time-out cannot overflow. With
  // the minimum of 5 s the limit is (2 * 5 + 10) * 1000 = 20000 ms.
  const uint64_t limit_ms = (uint64_t{2} * static_cast<uint64_t>(timeout_s) + 10) * 1000;
  const uint64_t start = s.state.now_ms();
  uint32_t wait = kFirstPollWaitMs;
  for (;;) {
    bool done = false;
    // The poll comes before the time check, so a block that finished during the last wait still
    // counts as done. The limit can therefore be overrun by one wait and one poll.
    if (Outcome o = s.service.block_erase_done(s.bi, b.number, done); !o.ok()) return o;
    if (done) return {};
    if (s.state.now_ms() - start > limit_ms) {
      return failure("the erase of block " + std::to_string(b.number) + " did not end within " +
                     std::to_string(limit_ms / 1000) + " s");
    }
    s.target.wait_ms(wait);
    // The waits run 1, 2, 4 and so on to 64 ms, then stay at 100: short erases are noticed quickly
    // and long ones are not polled needlessly.
    wait = std::min(wait * 2, kLastPollWaitMs);
  }
}

// A driver starts the bank's one erase timer only while no block is timed;
// it may stop it only on a time-out (the MPC560xS driver also stops it when
// it finds the block finished, but not after a failed poll), so once a
// block's erase is over, done or failed, the client stops the timer on it:
// else the next block's erase would go untimed.
Outcome erase_block(Session& s, const Prepared& p, const FlashBlock& b) {
  Outcome o = s.service.start_block_erase(s.bi, b.number);
  if (o.ok()) {
    // Recorded as soon as the erase has started, before polling, because the block's contents are
    // already in doubt even if the erase then fails.
    p.bank->touched.insert(b.number);
    if (p.async) o = poll_erase(s, p, b);
  }
  // Reached after a failure too, which is why the outcome is kept in o rather than returned early.
  // The comparison leaves a timer that belongs to another block alone.
  if (p.bank->timed_block == b.number) s.state.start_timer(*p.bank, -1);
  return o;
}

// Erases in the order given and stops at the first failure; the blocks before it stay erased. The
// bar counts only finished blocks.
Outcome erase_blocks(Session& s, const Prepared& p, const std::vector<FlashBlock>& blocks) {
  ProgressBar bar(s.console, "erase  ", blocks.size(), "blocks");
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (Outcome o = erase_block(s, p, blocks[i]); !o.ok()) {
      o.error = "block " + std::to_string(blocks[i].number) + ": " + o.error;
      return o;
    }
    bar.update(i + 1);
  }
  return {};
}

// Without opt.all, opt.block must hold a value, as it is dereferenced without a check.
Outcome run_erase(Session& s, const Options& opt) {
  Prepared p;
  if (Outcome o = prepare_bank(s, p); !o.ok()) return o;
  std::vector<FlashBlock> blocks;
  if (opt.all) {
    for (const FlashBlock& b : p.bank->blocks()) {
      // With --all, blocks that are no valid flash are passed over silently, whereas naming one
      // with a block number is an error.
      if (b.valid && b.size) blocks.push_back(b);
    }
  } else {
    FlashBlock b;
    if (Outcome o = valid_block(*p.bank, *opt.block, b); !o.ok()) return o;
    blocks.push_back(b);
  }
  if (Outcome o = erase_blocks(s, p, blocks); !o.ok()) return o;
  uint64_t bytes = 0;
  for (const FlashBlock& b : blocks) bytes += b.size;
  s.console.print("erased " + std::to_string(blocks.size()) + (blocks.size() == 1 ? " block (" : " blocks (") +
                  size_text(bytes) + ")");
  return {};
}

// ---- Images --------------------------------------------------------------------------

// The image file, refused before it is read when it is no regular file, is
// empty or is larger than room bytes.
Outcome read_image(const std::string& path, uint64_t room, std::vector<uint8_t>& bytes) {
  InputFile file;
  if (std::string why = file.open(path); !why.empty()) return failure("cannot open the image " + path + ": " + why);
  if (file.size() == 0) return failure("the image " + path + " is empty");
  if (file.size() > room) {
    return failure("the image " + path + " (" + std::to_string(file.size()) + " bytes) does not fit the " +
                   size_text(room) + " of flash from its address");
  }
  if (std::string why = file.read_all(bytes); !why.empty()) return failure("cannot read the image " + path + ": " + why);
  return {};
}

// One block that the image covers: its bytes as they are to be, the image's
// part of them laid over what the flash holds outside the image.
struct CoveredBlock {
  FlashBlock block;
  // Holds exactly block.size bytes, because the CRC check and the programming loop both run over
  // the entire block.
  std::vector<uint8_t> data;
};

struct ImagePlan {
  // Absolute target address of the image's first byte, not an offset into the bank.
  uint64_t address = 0;
  std::vector<uint8_t> image;
  std::vector<CoveredBlock> blocks;
};

// Whether the blocks, in address order, leave no byte of [from, to) out.
Outcome covers_all(std::vector<CoveredBlock>& blocks, uint64_t from, uint64_t to) {
  // Sorts the caller's vector in place, so programming and verifying also go through the blocks in
  // address order. The scan below needs that order to find gaps.
  std::sort(blocks.begin(), blocks.end(),
            [](const CoveredBlock& a, const CoveredBlock& b) { return a.block.address < b.block.address; });
  uint64_t cursor = from;
  for (const CoveredBlock& c : blocks) {
    // A block that starts past the cursor leaves a hole. For an image over 0x1000..0x4000 and
    // blocks 0x0000..0x2000 and 0x3000..0x4000, the cursor stops at 0x2000, and that address is
    // reported.
    if (c.block.address > cursor) break;
    // The maximum keeps a block lying inside an earlier one from moving the cursor back.
    cursor = std::max(cursor, c.block.address + c.block.size);
  }
  if (cursor >= to) return {};
  return failure("the image covers " + hex32(cursor) + ", where the flash has no block");
}

// Builds the full contents of each block that the image touches. Program must run this before its
// first erase, since the bytes around the image are read from the flash here and would be gone
// afterwards. It only reads the target, so verify uses it as well.
Outcome plan_image(Session& s, const Prepared& p, const Options& opt, ImagePlan& plan) {
  const BankState& bank = *p.bank;
  plan.address = opt.address.value_or(bank.base);
  // One past the last byte, hence the minus 1 in the message below.
  const uint64_t end_of_flash = bank.base + bank.device_size();
  if (plan.address < bank.base || plan.address >= end_of_flash) {
    return failure("--address " + hex32(plan.address) + " lies outside the flash at " + hex32(bank.base) + ".." +
                   hex32(end_of_flash - 1));
  }
  if (Outcome o = read_image(opt.image, end_of_flash - plan.address, plan.image); !o.ok()) return o;
  const uint64_t end = plan.address + plan.image.size();
  for (const FlashBlock& b : bank.blocks()) {
    // Ranges are half-open, so a block that merely adjoins the image is skipped. With 4 KiB
    // blocks, an image over 0x1800..0x2800 takes the blocks at 0x1000 and 0x2000 but not the one
    // at 0x3000.
    if (b.address + b.size <= plan.address || b.address >= end || b.size == 0) continue;
    if (!b.valid) return failure("the image covers block " + std::to_string(b.number) + ", which is no valid flash");
    CoveredBlock c{b, std::vector<uint8_t>(b.size)};
    // A block that the image fills completely needs no read-back, as the copy below overwrites all
    // of its buffer.
    const bool whole = b.address >= plan.address && b.address + b.size <= end;
    if (!whole) {
      if (TargetStatus t = s.target.read_bytes(b.address, c.data); !t.ok()) {
        return failure("cannot read block " + std::to_string(b.number) + " back: " + t.error);
      }
    }
    // Clips the image to this block. For an image at 0x1800 of 0x1000 bytes and a block over
    // 0x1000..0x2000, image bytes 0 to 0x7FF land at offset 0x800 of the block's data.
    const uint64_t from = std::max(b.address, plan.address);
    const uint64_t to = std::min(b.address + b.size, end);
    std::copy(plan.image.begin() + static_cast<std::ptrdiff_t>(from - plan.address),
              plan.image.begin() + static_cast<std::ptrdiff_t>(to - plan.address),
              c.data.begin() + static_cast<std::ptrdiff_t>(from - b.address));
    plan.blocks.push_back(std::move(c));
  }
  return covers_all(plan.blocks, plan.address, end);
}

// Compares one CRC per block, so a mismatch names the block but not the differing byte, and later
// blocks are not checked. After plan_image in verify, the bytes outside the image come from the
// flash itself; after programming, they are the ones saved before the erase.
Outcome verify_blocks(Session& s, const std::vector<CoveredBlock>& blocks) {
  ProgressBar bar(s.console, "verify ", blocks.size(), "blocks");
  for (size_t i = 0; i < blocks.size(); ++i) {
    const CoveredBlock& c = blocks[i];
    uint32_t crc = 0;
    if (Outcome o = s.service.block_crc(s.bi, c.block.number, crc); !o.ok()) return o;
    const uint32_t expected = gen_crc32(c.data.data(), c.data.size());
    if (crc != expected) {
      return failure("block " + std::to_string(c.block.number) + " at " + hex32(c.block.address) +
                     " differs from the image: the flash's CRC-32 is " + hex32(crc) + ", the image's " +
                     hex32(expected));
    }
    bar.update(i + 1);
  }
  return {};
}

// ---- Program ---------------------------------------------------------------------------

// The target RAM that takes the data of one copy_to_flash.
struct RamBuffer {
  uint64_t start = 0;
  // A multiple of 256 and at least 256 once ram_buffer has succeeded.
  uint32_t bytes = 0;
};

Outcome ram_buffer(Session& s, const Prepared& p, RamBuffer& buffer) {
  // The agent, then its table from the agent's end rounded up to a word.
  const uint64_t agent = static_cast<uint64_t>(std::max(p.agent_size, 0));
  // The 3 leaves room for aligning the table to a word, and the 0xFF with the mask rounds up to
  // 256. An agent of 1000 bytes gives 1000 + 3 + 1024 + 255 = 2282, cut to 2048, which still holds
  // the 2024 bytes of agent and table.
  const uint64_t reserve = (agent + 3 + kAgentTableBytes + 0xFF) & ~uint64_t{0xFF};
  const uint64_t ram = s.target.ram_bytes();
  // This must precede the subtraction below, which would wrap on a smaller RAM. It also guarantees
  // a buffer that is not empty, without which the loop in program_block would never advance.
  if (ram < reserve + 256) return failure("the target has too little RAM for the agent and a page of data");
  buffer.start = s.target.ram_base() + reserve;
  buffer.bytes = static_cast<uint32_t>((ram - reserve) & ~uint64_t{0xFF});
  return {};
}

// Tells whether data[from, to) already equals erased flash; an empty range counts as blank. The
// caller keeps from <= to <= data.size().
bool blank(const std::vector<uint8_t>& data, size_t from, size_t to, uint8_t erased) {
  return std::all_of(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(to),
                     [&](uint8_t v) { return v == erased; });
}

Outcome program_block(Session& s, const Prepared& p, const RamBuffer& ram, const CoveredBlock& c) {
  // Tested before the erase, so a block refused for its size keeps its contents.
  if (c.block.size % 4) return failure("its size of " + std::to_string(c.block.size) + " bytes is no multiple of 4");
  if (Outcome o = erase_block(s, p, c.block); !o.ok()) return o;
  // Cuts the block into pieces of the RAM buffer's size. A 64 KiB block with a 24 KiB buffer goes
  // in pieces of 24, 24 and 16 KiB.
  for (size_t at = 0; at < c.data.size(); at += ram.bytes) {
    const size_t to = std::min(c.data.size(), at + ram.bytes);
    // The erase has just left these bytes at the erased value, so neither the RAM load nor the
    // copy is needed.
    if (blank(c.data, at, to, p.bank->erased_value)) continue;
    const std::span<const uint8_t> piece(c.data.data() + at, to - at);
    if (TargetStatus t = s.target.write_bytes(ram.start, piece); !t.ok()) {
      return failure("cannot load the data into target RAM: " + t.error);
    }
    // The source is given as a start and an exclusive end in target RAM. The piece must be loaded
    // there first, and the next one reuses the same buffer.
    if (Outcome o = s.service.copy_to_flash(s.bi, c.block.number, ram.start, ram.start + piece.size(),
                                            c.block.address + at);
        !o.ok()) {
      return o;
    }
  }
  return {};
}

// All planning, from reading the image to sizing the RAM buffer, is finished before the first
// erase, so a bad file, address or layout ends the command with no block erased.
Outcome run_program(Session& s, const Options& opt) {
  const uint32_t started = plat_tick_msecs();
  Prepared p;
  ImagePlan plan;
  RamBuffer ram;
  if (Outcome o = prepare_bank(s, p); !o.ok()) return o;
  if (Outcome o = s.service.agent_size(s.bi, p.agent_size); !o.ok()) return o;
  if (Outcome o = plan_image(s, p, opt, plan); !o.ok()) return o;
  if (Outcome o = ram_buffer(s, p, ram); !o.ok()) return o;
  {
    // The braces end this bar before verify_blocks makes its own: the console shows one bar at a
    // time, and a second one would stay invisible.
    ProgressBar bar(s.console, "program", plan.image.size(), "bytes");
    uint64_t done = 0;
    for (const CoveredBlock& c : plan.blocks) {
      if (Outcome o = program_block(s, p, ram, c); !o.ok()) {
        o.error = "block " + std::to_string(c.block.number) + ": " + o.error;
        return o;
      }
      const uint64_t from = std::max(c.block.address, plan.address);
      // Counts only the image's bytes in the block, not the preserved ones around it, to match the
      // bar's total. An image over 0x1800..0x2800 adds 0x800 for each of its two 4 KiB blocks.
      done += std::min<uint64_t>(c.block.address + c.block.size, plan.address + plan.image.size()) - from;
      bar.update(done);
    }
  }
  if (opt.verify) {
    if (Outcome o = verify_blocks(s, plan.blocks); !o.ok()) return o;
  }
  // Unsigned subtraction stays right across one wrap of the tick counter. The time includes
  // detection and any verification, so the printed rate is that of the entire command.
  const uint32_t ms = plat_tick_msecs() - started;
  s.console.print("programmed " + std::to_string(plan.image.size()) + " bytes at " + hex32(plan.address) + " in " +
                  std::to_string(plan.blocks.size()) + (plan.blocks.size() == 1 ? " block" : " blocks") +
                  (opt.verify ? ", verified" : "") + " (" + rate_text(plan.image.size(), ms) + ")");
  return {};
}

// Shares the plan with program but skips the agent size and the RAM buffer, since it loads no data
// into target RAM.
Outcome run_verify(Session& s, const Options& opt) {
  Prepared p;
  ImagePlan plan;
  if (Outcome o = prepare_bank(s, p); !o.ok()) return o;
  if (Outcome o = plan_image(s, p, opt, plan); !o.ok()) return o;
  if (Outcome o = verify_blocks(s, plan.blocks); !o.ok()) return o;
  s.console.print("verified " + std::to_string(plan.image.size()) + " bytes at " + hex32(plan.address) + " in " +
                  std::to_string(plan.blocks.size()) + (plan.blocks.size() == 1 ? " block" : " blocks"));
  return {};
}

// Like a single-block erase, this needs opt.block to hold a value.
Outcome run_crc(Session& s, const Options& opt) {
  Prepared p;
  FlashBlock b;
  uint32_t crc = 0;
  if (Outcome o = prepare_bank(s, p); !o.ok()) return o;
  if (Outcome o = valid_block(*p.bank, *opt.block, b); !o.ok()) return o;
  if (Outcome o = s.service.block_crc(s.bi, b.number, crc); !o.ok()) return o;
  s.console.print("block " + std::to_string(b.number) + " at " + hex32(b.address) + ", " + size_text(b.size) +
                  ": CRC-32 " + hex32(crc));
  return {};
}

// ---- Detect and info ---------------------------------------------------------------------

std::string region_text(const BankState& bank, const EraseRegion& r) {
  // The last number is inclusive: a region of 4 blocks from block 8 reads "blocks 8-11".
  std::string text = r.block_count == 1 ? "block " + std::to_string(r.first_block)
                                        : "blocks " + std::to_string(r.first_block) + "-" +
                                              std::to_string(r.first_block + r.block_count - 1);
  text += ": " + std::to_string(r.block_count) + " x " + size_text(static_cast<uint64_t>(r.block_size)) + " at " +
          hex32(bank.base + static_cast<uint64_t>(r.offset));
  if (r.page_bytes > 0) text += ", pages of " + std::to_string(r.page_bytes) + " bytes";
  if (!r.valid) text += ", not flash";
  return text;
}

// Goes through the full prepare_bank, so a flash that answers but has no usable geometry makes
// this command fail too.
Outcome run_detect(Session& s, const Options&) {
  Prepared p;
  if (Outcome o = prepare_bank(s, p); !o.ok()) return o;
  const BankState& bank = *p.bank;
  s.console.print("flash detected at " + hex32(bank.base));
  if (const std::string identity = identity_text(bank); !identity.empty()) s.console.print(identity);
  const std::vector<FlashBlock> blocks = bank.blocks();
  s.console.print(size_text(bank.device_size()) + " in " + std::to_string(blocks.size()) + " blocks" +
                  (p.async ? ", erased asynchronously:" : ":"));
  for (const auto& [index, r] : bank.regions) s.console.print("  " + region_text(bank, r));
  return {};
}

Outcome run_info(Session& s, const Options&) {
  DriverInfo info;
  if (Outcome o = s.service.driver_info(s.bi, s.state.bank(s.bi)->arch_info, info); !o.ok()) return o;
  std::string version = info.version;
  // A driver that cannot tell its version does not fail the command; the reason takes the
  // version's place in the listing.
  if (!info.version_outcome.ok()) version = "not provided (" + info.version_outcome.error + ")";
  s.console.print("flash service " + s.service_name + "\n"
                  "  detection rank:     " + std::to_string(info.detect_rank) + "\n"
                  "  flash type:         " + std::to_string(info.flash_type) + "\n"
                  "  asynchronous erase: " + (info.asynchronous_erase ? "yes" : "no") + "\n"
                  "  agent size:         " + std::to_string(info.agent_size) + " bytes\n"
                  "  driver valid:       " + (info.valid ? "yes" : "no" + (info.invalid_reason.empty() ? "" : " (" + info.invalid_reason + ")")) + "\n"
                  "  version:            " + version + "\n"
                  "target " + s.target.describe());
  return {};
}

using Runner = Outcome (*)(Session&, const Options&);

struct CommandRunner {
  Command command;
  Runner run;
};

// A command without an entry here falls through run_command's loop and ends as a usage error.
constexpr CommandRunner kRunners[] = {
    {Command::info, run_info},       {Command::detect, run_detect}, {Command::erase, run_erase},
    {Command::program, run_program}, {Command::verify, run_verify}, {Command::crc, run_crc},
};

}  // namespace

std::string size_text(uint64_t bytes) {
  // The size test keeps 0 out of the larger units, as 0 is a multiple of everything. 1572864 bytes
  // is no whole number of MiB and so prints as "1536 KiB".
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string rate_text(uint64_t bytes, uint32_t ms) {
  char text[64];
  const double seconds = ms / 1000.0;
  // A run too short for the millisecond clock gets the rate 0 instead of a division by zero. 65536
  // bytes in 500 ms give 131072 B/s, printed as "128.0 KiB/s".
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
  if (rate >= 1024.0 * 1024.0) {
    std::snprintf(text, sizeof text, "%.2f s, %.1f MiB/s", seconds, rate / 1024.0 / 1024.0);
  } else if (rate >= 1024.0) {
    std::snprintf(text, sizeof text, "%.2f s, %.1f KiB/s", seconds, rate / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.2f s, %.0f B/s", seconds, rate);
  }
  return text;
}

// Runs the one matching runner and prints its error, if any, with the command's name in front. A
// request that the driver does not implement gets its own wording but the same failure code.
int run_command(Session& session, const Options& options) {
  for (const CommandRunner& r : kRunners) {
    if (r.command != options.command) continue;
    const Outcome result = r.run(session, options);
    if (result.ok()) return kExitOk;
    const char* lead = result.id == kNotImplemented ? ": not available in this flash service: " : ": ";
    session.console.error(std::string("flashhost: ") + command_name(options.command) + lead + result.error);
    return kExitFailure;
  }
  session.console.error("flashhost: no command given");
  return kExitUsage;
}

}  // namespace flashhost
