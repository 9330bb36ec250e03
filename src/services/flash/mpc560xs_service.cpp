/*
 * Answers flash driver requests by handing the working ones to the driver routines and the rest a
 * constant or a not-implemented error. Target and flash addresses arrive as GAdr and are converted
 * to 64 bits before a routine sees them. Erase, copy and checksum requests go through
 * runWithEInfo, which supplies the error record and carries it into the reply; detection and chip
 * lookup have no such field and only set the current server.
 */
#include "mpc560xs_service.h"

#include "block_crc.h"
#include "chip_db.h"
#include "gadr.h"
#include "gen_string.h"
#include "host_services.h"
#include "mpc560xs_detect.h"
#include "mpc560xs_flash.h"
#include "mpc560xs_program.h"

namespace {

constexpr int32_t kDetectRank = 40;
constexpr int32_t kAgentSize = 512;
constexpr int32_t kNotImplemented = 5;

// The flash type that this driver reports.
int32_t mpc560xs_flash_type() { return 1; }

// currentFlashServer is the given server for the life of the scope.
class CurrentServerScope {
 public:
  // Saves the previous server rather than assuming there was none, so scopes may nest: an inner
  // one puts back the outer one's server.
  explicit CurrentServerScope(FlashDriver_server_Impl* server) : m_saved(currentFlashServer) {
    currentFlashServer = server;
  }
  ~CurrentServerScope() { currentFlashServer = m_saved; }
  CurrentServerScope(const CurrentServerScope&) = delete;
  CurrentServerScope& operator=(const CurrentServerScope&) = delete;

 private:
  FlashDriver_server_Impl* m_saved;
};

// The frame of a working request with an einfo field: the routine runs as
// the current server with a zeroed error record when einfo_set is 1 (none
// otherwise); with einfo_set 1 the record becomes the reply's einfo, an
// empty text included, else einfo keeps the dispatcher's preset.
template <class Routine>
void runWithEInfo(FlashDriver_server_Impl* server, uint8_t einfo_set, EInfo& einfo, Routine routine) {
  // Declared first, so the server stays current until the routine has returned and the reply is
  // filled, and is restored on every way out.
  CurrentServerScope scope(server);
  EInfoBuffer buffer{};
  routine(einfo_set ? &buffer : nullptr);
  if (!einfo_set) return;
  einfo.id = buffer.id;
  // The text sits in a buffer on this stack frame, so the reply needs a copy of its own.
  einfo.str = gen_strdup(buffer.text);
}

// The prefix ends in a space, so the name is passed bare: "verify" gives "Unimplemented driver
// function verify".
void notImplemented(EInfo& einfo, const char* function) {
  einfo.id = kNotImplemented;
  einfo.str = gen_strcat_new("Unimplemented driver function ", function);
}

}  // namespace

MPC560xS_SPIFlash_Server::MPC560xS_SPIFlash_Server(STPTransport* transport, int32_t localRN, int32_t remoteRN)
    : FlashDriver_Server(transport, localRN, remoteRN) {}

MPC560xS_SPIFlash_Server::~MPC560xS_SPIFlash_Server() = default;

void MPC560xS_SPIFlash_Server::onConnectionDown() {}

void MPC560xS_SPIFlash_Server::msg_detect(GAdr base, uint64_t bi, uint8_t& detected, uint8_t& algorithms_selected,
                                          uint8_t& geometry_selected, const char*) {
  // This request has no einfo field for runWithEInfo to fill, so the scope is opened directly.
  CurrentServerScope scope(this);
  // The whole base, not its low half: a base above 4 GiB whose low half
  // lies in the accepted range is no MPC560xS base, and cutting it would
  // detect the flash at an address the client never named.
  detected = mpc560xs_detect(gadr_to_u64(&base), bi, algorithms_selected, geometry_selected) ? 1 : 0;
}

void MPC560xS_SPIFlash_Server::msg_get_detect_rank(int32_t& rank) { rank = kDetectRank; }

void MPC560xS_SPIFlash_Server::msg_start_block_erase(uint64_t bi, int32_t block, uint8_t einfo_set, EInfo& einfo) {
  // The lambda is called before runWithEInfo returns, so the arguments it captures by reference
  // are still alive when it uses them.
  runWithEInfo(this, einfo_set, einfo, [&](EInfoBuffer* buffer) { mpc560xs_start_block_erase(bi, block, buffer); });
}

void MPC560xS_SPIFlash_Server::msg_block_erase_done(uint64_t bi, int32_t block, uint8_t einfo_set, EInfo& einfo,
                                                    uint8_t& done) {
  // done is assigned inside the lambda from the routine's answer, whether or not the routine also
  // recorded a failure.
  runWithEInfo(this, einfo_set, einfo,
               [&](EInfoBuffer* buffer) { done = mpc560xs_block_erase_done(bi, block, buffer) ? 1 : 0; });
}

void MPC560xS_SPIFlash_Server::msg_copy_to_flash(uint64_t bi, int32_t block, GAdr buf_start_addr, GAdr buf_end_addr,
                                                 GAdr flash_start_addr, uint8_t einfo_set, EInfo& einfo) {
  runWithEInfo(this, einfo_set, einfo, [&](EInfoBuffer* buffer) {
    mpc560xs_copy_to_flash(bi, block, gadr_to_u64(&buf_start_addr), gadr_to_u64(&buf_end_addr),
                           gadr_to_u64(&flash_start_addr), buffer);
  });
}

void MPC560xS_SPIFlash_Server::msg_program_direct(uint64_t, int32_t, FlashDriverArray8, GAdr, uint8_t einfo_set,
                                                  EInfo& einfo) {
  if (einfo_set) notImplemented(einfo, "program direct");
}

void MPC560xS_SPIFlash_Server::msg_verify(uint64_t, int32_t, FlashDriverArray8, uint8_t einfo_set, EInfo& einfo,
                                          uint8_t&) {
  // The good argument is left as it came; the refusal shows only in einfo, and only when that was
  // asked for.
  if (einfo_set) notImplemented(einfo, "verify");
}

void MPC560xS_SPIFlash_Server::msg_reset(uint64_t, int32_t, uint8_t einfo_set, EInfo& einfo) {
  if (einfo_set) notImplemented(einfo, "reset");
}

void MPC560xS_SPIFlash_Server::msg_asynchronous_erase(uint64_t, uint8_t& async) { async = 1; }

// The error message stays untouched because the answer is valid whatever the arch_info holds.
void MPC560xS_SPIFlash_Server::msg_driver_valid(uint64_t, FlashDriverArray32, uint8_t& valid, char*&) { valid = 1; }

void MPC560xS_SPIFlash_Server::msg_get_flash_type(uint64_t, int32_t& ftype) { ftype = mpc560xs_flash_type(); }

void MPC560xS_SPIFlash_Server::msg_driver_version(uint64_t, char*&, int32_t, uint8_t einfo_set, EInfo& einfo) {
  if (einfo_set) notImplemented(einfo, "version");
}

void MPC560xS_SPIFlash_Server::msg_find_chip_in_db(uint64_t ti, int32_t bank, uint8_t& device_detected,
                                                   uint8_t algorithms_in, uint8_t geometry_in,
                                                   uint8_t& algorithms_selected, uint8_t& geometry_selected,
                                                   const char* userdir, const char* sitedir,
                                                   const char* sitedefaultdir) {
  CurrentServerScope scope(this);
  // Both selections start as the client's own. The lookup is given only geometry_selected, so
  // algorithms_selected goes back exactly as it came in, while the geometry may change.
  algorithms_selected = algorithms_in;
  geometry_selected = geometry_in;
  mpc560xs_find_chip_in_db(ti, bank, device_detected, geometry_selected, userdir, sitedir, sitedefaultdir);
}

void MPC560xS_SPIFlash_Server::msg_get_agent_size(uint64_t, int32_t& size) { size = kAgentSize; }

void MPC560xS_SPIFlash_Server::msg_block_crc(uint64_t bi, int32_t block, uint8_t einfo_set, EInfo& einfo,
                                             uint64_t& crc) {
  runWithEInfo(this, einfo_set, einfo, [&](EInfoBuffer* buffer) { crc = compute_block_crc(bi, block, buffer); });
}

void MPC560xS_SPIFlash_Server::msg_read_array(uint64_t, GAdr, int32_t, FlashDriverArray8&, uint8_t, EInfo& einfo) {
  // Unlike the other unimplemented handlers, this one fills einfo without looking at the request's
  // flag.
  notImplemented(einfo, "read array");
}

void MPC560xS_SPIFlash_Server::msg_block_erased(uint64_t, int32_t, uint8_t einfo_set, EInfo& einfo,
                                                uint8_t& erased) {
  // Set before the flag is looked at, so a client that asked for no einfo still gets a defined
  // answer, 0.
  erased = 0;
  if (einfo_set) notImplemented(einfo, "block_erased");
}

void MPC560xS_SPIFlash_Server::msg_blank_map(uint64_t, int32_t, int32_t, FlashDriverArray8&, int32_t,
                                             uint8_t einfo_set, EInfo& einfo) {
  if (einfo_set) notImplemented(einfo, "blank_map");
}

MPC560xS_SPIFlash_ServiceFactory::MPC560xS_SPIFlash_ServiceFactory()
    : ServiceFactory(isSharedObject ? MPC560XS_SERVICE_NAME : MPC560XS_PROGRAM_SERVICE_NAME, -1, true) {}

STPSpecClass* MPC560xS_SPIFlash_ServiceFactory::create(STPTransport* transport, int32_t localRN, int32_t remoteRN) {
  return new MPC560xS_SPIFlash_Server(transport, localRN, remoteRN);
}

MPC560xS_SPIFlash_ServiceFactory* initMpc560xsServiceFactory() {
  // Static storage: a caller must not delete the factory, and later calls get the same one instead
  // of constructing a second.
  static MPC560xS_SPIFlash_ServiceFactory mpc560xsServiceFactory;
  return &mpc560xsServiceFactory;
}
