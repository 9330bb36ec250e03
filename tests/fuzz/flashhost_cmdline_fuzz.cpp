// flashhost's command line: a NUL-separated argument array parsed as the
// program parses its arguments. A line either parses, to a command (or to
// help) with the operands and options that command needs and a simulated
// target that can be built, or gets an error text; never both, never
// neither.
#include <string>
#include <vector>

#include "flashhost_options.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  const FuzzArgs args(std::string_view(reinterpret_cast<const char*>(data), size));
  const flashhost::ParseResult r = flashhost::parse_command_line(args.texts);
  if (!r.ok()) return 0;
  const flashhost::Options& o = r.options;
  if (o.help) return 0;
  using flashhost::Command;
  FUZZ_CHECK("flashhost_cmdline.command_given", o.command != Command::none);
  const bool takes_image = o.command == Command::program || o.command == Command::verify;
  FUZZ_CHECK("flashhost_cmdline.image_when_needed", takes_image == !o.image.empty());
  FUZZ_CHECK("flashhost_cmdline.crc_has_block", o.command != Command::crc || o.block);
  FUZZ_CHECK("flashhost_cmdline.erase_block_or_all", o.command != Command::erase || (o.block.has_value() != o.all));
  FUZZ_CHECK("flashhost_cmdline.block_not_negative", !o.block || *o.block >= 0);
  FUZZ_CHECK("flashhost_cmdline.at_most_three_chipdb", o.chipdb.size() <= 3);
  FUZZ_CHECK("flashhost_cmdline.target_buildable", target_sim::check_config(o.sim.config).empty());
  FUZZ_CHECK("flashhost_cmdline.timeout_in_range", o.timeout_s >= 1 && o.timeout_s <= flashhost::kMaxTimeoutS);
  return 0;
}
