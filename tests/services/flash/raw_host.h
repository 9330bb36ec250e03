#pragma once
// The host's half of a hosted connection, kept by hand from the entry-point
// convention: the host write buffer's four fields, a data-ready callback and
// a wake function that count their calls (the data-ready callback takes the
// service's output only while takeOnReady is set; the wake always takes
// it), and the service's fields as initializeService handed them out.
// Packets are the independent peer's; nothing of the project's STP code is
// used on this side.
#include <cstdint>
#include <string>
#include <vector>

#include "so_connection.h"
#include "wirepeer_packet.h"

class RawHost {
 public:
  RawHost();
  ~RawHost();
  RawHost(const RawHost&) = delete;
  RawHost& operator=(const RawHost&) = delete;

  // Calls the entry point with this half's fields and callbacks, the wake
  // function with this half's id, and the file name.
  int32_t open(SharedObjectInitializeFn initialize, const char* service, const char* file);
  // Appends the packet (the peer's standard form) to this half's buffer;
  // with signal, calls the service's data-ready callback.
  void write(const wirepeer::Packet& packet, bool signal);
  // Takes what the service has queued for this half into received.
  void take();

  int32_t pending() const { return m_pending; }
  int32_t servicePending() const { return m_service.pending ? *m_service.pending : 0; }

  bool takeOnReady = true;
  int readyCalls = 0;
  int wakes = 0;
  std::vector<wirepeer::Packet> received;

 private:
  struct Fields {
    int32_t* start = nullptr;
    int32_t* pending = nullptr;
    int32_t* capacity = nullptr;
    char** storage = nullptr;
  };
  static void onReady(int32_t id);
  static void onWake(int32_t id);

  int32_t m_id;
  std::vector<char> m_block;
  int32_t m_start = 0;
  int32_t m_pending = 0;
  int32_t m_capacity;
  char* m_storage;
  Fields m_service;
  STPDataReadyCallback m_serviceReady = nullptr;
  int32_t m_serviceArgument = 0;
  wirepeer::Framer m_framer;
};

// A request of the host (endpoint 1 to the service's 2): an ascii message
// with id -1, found by its name token.
wirepeer::Packet rawRequest(const std::string& text, int32_t seq);
