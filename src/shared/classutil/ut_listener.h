#pragma once
// The clients of the event notifier (IdleNotifier). Other subsystems
// implement these classes: keep the order of the virtual operations. The
// notifier never owns a listener; a listener is removed from the notifier
// before it is destroyed.
#include <cstdint>

#include "ut_deleteable.h"

class IdleNotifier;

// A socket-like event source.
class SocketListener {
 public:
  virtual ~SocketListener();
  // True: a real socket, watched by the notifier's readiness poll. False:
  // each wanted event counts as ready in every pass.
  virtual bool hasSocket() = 0;
  // Asked only while hasSocket() is true.
  virtual int64_t getSocket() = 0;
  virtual bool wantsRead() = 0;  // readability and incoming connections
  virtual bool wantsWrite() = 0;
  virtual bool wantsException();  // out-of-band data; false here
  // Work that needs no socket event: the pass does not sleep, and dispatch
  // calls processBufferedWork().
  virtual bool hasBufferedWork() = 0;
  // Dispatch calls finish() while this answers true.
  virtual bool isFinished() = 0;
  // True: after each wait the socket is detached and made blocking again.
  virtual bool restoreBlocking();  // false here
  // The event callbacks get the listener's slot index in the notifier.
  virtual void onReadable(int index) = 0;
  virtual void onWritable(int index) = 0;
  virtual void onException(int index);  // does nothing here
  virtual void processBufferedWork() = 0;
  virtual void finish() = 0;
};

class TimerListener {
 public:
  virtual ~TimerListener();
  // `now` is the tick (ut_get_tickcount) of the timer pass.
  virtual void timerExpired(int32_t now) = 0;
  // A timer answering false fires only in passes that run all timers.
  virtual bool firesInNestedLoops();  // true here

  IdleNotifier* getNotifier() const { return m_notifier; }
  void setNotifier(IdleNotifier* notifier) { m_notifier = notifier; }

 private:
  IdleNotifier* m_notifier = nullptr;
};

// A waitable object handle.
class ObjectListener : public DeleteAble {
 public:
  static constexpr uint64_t kNoHandle = 0xffffffffu;
  ObjectListener() = default;
  explicit ObjectListener(uint64_t handle) : m_handle(handle) {}
  // Whether the handle takes part in the next wait.
  virtual bool isActive() = 0;
  virtual uint64_t getHandle() = 0;
  // Called at dispatch after the handle was signalled.
  virtual void onSignaled() = 0;

 protected:
  uint64_t m_handle = kNoHandle;
};

// Work run once per idle pass. There is no destructor operation: an idler
// is never deleted through this class.
class Idler {
 public:
  virtual void idle(IdleNotifier* notifier) = 0;
  // Whether it also runs in nested passes.
  virtual bool runsInNestedLoops() = 0;

 protected:
  ~Idler() = default;
};

// A listener for an asynchronous call, flagged ready by
// IdleNotifier::signalAsyncListeners and served by dispatch.
class AsyncListener {
 public:
  virtual ~AsyncListener();
  // Asks the call to stop; the notifier never calls it. Does nothing here.
  virtual void cancel();
  virtual uint64_t getKey() = 0;
  virtual void onReady() = 0;
  virtual void onSignal(uint64_t argument) = 0;
  // Must answer true before dispatch consumes the ready flag.
  virtual bool isReady() = 0;
  virtual uint64_t getId() = 0;
};
