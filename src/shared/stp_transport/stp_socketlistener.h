#pragma once
// The event notifier's view of a transport: a socket listener that the
// global IdleNotifier polls and that runs the transport's read, write and
// parse steps when its socket is ready. On a listening transport a readable
// socket marks an accept as pending; whoever derives from the listener
// accepts (STPTransport::tryAccept). Derived listeners keep the order of
// the virtual operations.
#include "stp_transport.h"
#include "ut_listener.h"

class STPSocketListener : public SocketListener {
 public:
  // Holds a reference on the transport for its life and registers itself
  // with the global notifier (created on first use; nothing once it has
  // been destroyed at exit).
  explicit STPSocketListener(STPTransport* transport);
  // Unregisters and releases the transport.
  ~STPSocketListener() override;
  STPSocketListener(const STPSocketListener&) = delete;
  STPSocketListener& operator=(const STPSocketListener&) = delete;

  STPTransport* getTransport() const { return m_transport; }

  // Up (connected or listening) and not in process.
  bool hasSocket() override;
  int64_t getSocket() override;
  bool wantsRead() override;
  bool wantsWrite() override;
  bool hasBufferedWork() override;
  // The transport is down.
  bool isFinished() override;
  void onReadable(int index) override;
  void onWritable(int index) override;
  void processBufferedWork() override;
  // Unregisters from the global notifier.
  void finish() override;

 private:
  STPTransport* m_transport;
};
