#pragma once
// Where flashhost finds its module and its sample chip database when the
// command line names none, relative to the directory of its own executable
// (the same rule in the build tree and in an installation):
//   module     <exe dir>/../lib/mpc560xsspiFlash.so
//   chip data  <exe dir>/../share/flashhost/config when that is a directory
//              (an installation); else, for the executable in the build
//              tree's bin directory, the config directory of the source tree
//              it was built from (which the service finds empty until the
//              sample database is there).
// A chip-database directory holds flash/flash_chips_mpc560xs_spi.odb.
#include <string>

#include "flashhost_service.h"

namespace flashhost {

inline constexpr char kModuleFile[] = "mpc560xsspiFlash.so";
inline constexpr char kServiceName[] = "mpc560xsspiFlash_so";

// Where the build put the executable and where its sources keep the
// sample database; set by the build.
struct BuildPlaces {
  std::string bin_dir;
  std::string source_config_dir;
};
BuildPlaces build_places();

// The directory of the running executable; "" when it cannot be told.
std::string executable_dir();

std::string default_module_path(const std::string& exe_dir);
// "" for an executable neither installed nor in the build tree's bin.
std::string default_chipdb_dir(const std::string& exe_dir, const BuildPlaces& build);

// The three directories of find_chip_in_db from the --chipdb values (at
// most three) or, for none, the default directory. A directory left over
// repeats the last one given: the service would read an empty one as the
// working directory, which must not add chip entries unasked.
ChipDirs chip_dirs(const std::vector<std::string>& given, const std::string& fallback);

bool is_directory(const std::string& path);
// The absolute form of a path, "." and ".." folded. A module is loaded by
// its full path: the loader would look a bare file name up on the library
// search path, not in the working directory.
std::string full_path(const std::string& path);

}  // namespace flashhost
