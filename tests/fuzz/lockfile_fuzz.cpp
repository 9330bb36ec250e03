// Lock-file contents: the input is what an existing lock file holds when a
// lock is taken (one attempt). The first byte shapes the case: bit 0 writes
// a record of this machine's disk id (a holder process id and, with bit 1,
// its own length word from the input, then the rest of the input), bit 2
// leaves no lock file at all, bits 3-4 choose the age after which a lock is
// stale. A 32-bit word then moves the clock: a fake clock reads the time
// now plus that many seconds. The lock of the lock that guards breaking a
// stale one is always given back, and a lock that is taken releases and
// leaves no lock file behind.
#include <cstring>
#include <string>

#include "fake_clock.h"
#include "fuzz_support.h"
#include "gen_envtime.h"
#include "gen_format.h"
#include "gen_lockfile.h"
#include "indgen.h"

namespace {

std::string own_disk_id() {
  uint64_t serial = 0;
  gen_get_disk_id(&serial);
  char id[32];
  gen_snprintf(id, sizeof id, "Disk%llx", static_cast<unsigned long long>(serial));
  return id;
}

void put_le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::string contents_of(FuzzBytes& input, uint8_t shape) {
  if ((shape & 1) == 0) return std::string(input.rest());
  std::string record;
  const std::string id = own_disk_id();
  put_le32(record, input.u32());
  put_le32(record, (shape & 2) != 0 ? input.u32() : static_cast<uint32_t>(id.size() + 1));
  record.append(id.c_str(), id.size() + 1);
  record.append(input.rest());
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  FuzzBytes input(data, size);
  const uint8_t shape = input.byte();
  static const int kStaleAges[] = {-1, 0, 5, 3600};
  const int stale_age = kStaleAges[(shape >> 3) & 3];
  const int64_t now = gen_time(nullptr) + static_cast<int32_t>(input.u32());
  FakeClock clock;
  clock.setUnixSeconds(now);
  const std::string path = fuzz_scratch_path("held");
  const std::string contents = contents_of(input, shape);
  if ((shape & 4) != 0) {
    fuzz_remove_file("held.lock");
  } else {
    fuzz_write_file("held.lock", contents);
  }

  GenLockHandle* handle = nullptr;
  bool failed = false;
  const bool taken = gen_lockfile(path.c_str(), &handle, 0, stale_age, &failed);
  FUZZ_CHECK("lockfile.handle_when_taken", taken == (handle != nullptr));
  FUZZ_CHECK("lockfile.failure_not_taken", !(taken && failed));
  FUZZ_CHECK("lockfile.lock_of_lock_released", !fuzz_file_exists("held.lock.lock"));
  if (taken) {
    FUZZ_CHECK("lockfile.unlocks", gen_unlockfile(handle));
    FUZZ_CHECK("lockfile.unlock_removes_file", !fuzz_file_exists("held.lock"));
  }
  fuzz_remove_file("held.lock");
  fuzz_remove_file("held.lock.lock");
  return 0;
}
