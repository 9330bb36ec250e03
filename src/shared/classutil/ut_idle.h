#pragma once
// The event notifier: tables of socket, object and asynchronous-call
// listeners, a deadline-sorted timer list, idlers and timer windows, and the
// passes that an event loop runs over them in turn (notifyIdle,
// notifyTimers, notifySocketActivity). Everything runs on the caller's
// thread; callbacks may register and remove listeners while a pass runs.
#include <cstdint>
#include <unordered_map>

#include "plat_msgqueue.h"
#include "ut_deleteable.h"
#include "ut_listener.h"
#include "ut_retryhandler.h"
#include "ut_splaytree.h"

// The window handle value that means "no window".
constexpr PlatWindow UT_NO_WINDOW = 0xffffffffu;

// Called with the notification window when a wait ends because input arrived.
using IdleWakeupHandler = void (*)(PlatWindow window);

// A table of listeners with one byte per slot for each of its event flags.
// A null listener is a hole. While a pass iterates the table (depth above
// 0), removal only makes holes; the outermost pass compacts the table when
// it ends, which moves the last slots into the holes.
template <class Listener, int Flags>
struct UTListenerTable {
  uint8_t* flags[Flags];
  Listener** listeners;
  int32_t length;
  int32_t capacity;
  int32_t depth;

  void init();
  void release();
  // Appends the listener with cleared flags and answers its slot.
  int32_t append(Listener* listener);
  // Empties every slot that holds the listener; true when there was one.
  bool remove(Listener* listener);
  void beginIteration() { ++depth; }
  void endIteration();
  void compact();
  int32_t find(Listener* listener) const;
};

// Where a timer stands in the list: its deadline on a tick line that does
// not wrap, then the order in which timers were put in (so that of equal
// deadlines the one put in first comes first).
struct UTTimerOrder {
  int64_t due;
  uint64_t sequence;
};

// A timer: deadlines are ticks of ut_get_tickcount. Each node gets a serial
// number of its own, so that a node freed and another allocated at the same
// address are never taken for one another.
struct UTTimerNode {
  TimerListener* listener;
  UTTimerNode* next;
  int32_t interval;
  int32_t deadline;
  uint64_t serial;
  UTTimerOrder order;
};

struct UTTimerList {
  UTTimerNode header;  // header.next is the first timer
  UTTimerNode* tail;   // &header when the list is empty
};

// The index of the timer nodes by their place in the list.
struct UTTimerByOrder {
  using Key = UTTimerOrder;
  static constexpr bool multi = false;
  static const Key& key(UTTimerNode* const& node) { return node->order; }
  static bool less(const Key& a, const Key& b) { return a.due < b.due || (a.due == b.due && a.sequence < b.sequence); }
};

enum : int { UT_SOCK_READ = 0, UT_SOCK_WRITE = 1, UT_SOCK_EXCEPTION = 2, UT_SOCK_ATTACHED = 3 };

class IdleNotifier : public DeleteAble {
 public:
  using SocketTable = UTListenerTable<SocketListener, 4>;
  using ObjectTable = UTListenerTable<ObjectListener, 1>;
  using AsyncTable = UTListenerTable<AsyncListener, 1>;

  // At most one global notifier exists; asking for a second one fails an
  // assertion.
  explicit IdleNotifier(bool global = false);
  ~IdleNotifier() override;
  IdleNotifier(const IdleNotifier&) = delete;
  IdleNotifier& operator=(const IdleNotifier&) = delete;

  // The process's notifier, created on first use; null once it has been
  // destroyed, and never made again.
  static IdleNotifier* getGlobalNotifier();

  // Socket listeners. Registering again empties the old slot and appends
  // the listener with cleared flags.
  void addSocketListener(SocketListener* listener);
  void removeSocketListener(SocketListener* listener);
  bool hasBufferedWork();

  // Object and asynchronous-call listeners: no duplicate check.
  void addObjectListener(ObjectListener* listener);
  bool removeObjectListener(ObjectListener* listener);
  void addAsyncListener(AsyncListener* listener);
  bool removeAsyncListener(AsyncListener* listener);

  // Periodic timers; a listener may have several.
  void addTimer(TimerListener* listener, int32_t msecs);
  bool removeTimer(TimerListener* listener);
  int32_t getTimerInterval(TimerListener* listener);
  bool rescheduleTimer(TimerListener* listener, int32_t msecs);
  // Milliseconds until the first (nested-capable, with onlyNested) timer
  // is due, 0 when it is overdue, -1 when there is none.
  int32_t timeUntilNextTimer(bool onlyNested);

  void addIdler(Idler* idler);
  void removeIdler(Idler* idler);
  void addTimerWindow(PlatWindow window);
  void removeTimerWindow(PlatWindow window);
  void setWakeupHandler(IdleWakeupHandler handler) { m_wakeupHandler = handler; }
  void setAlwaysWait(bool alwaysWait) { m_alwaysWait = alwaysWait; }
  bool getAlwaysWait() const { return m_alwaysWait; }
  // Idlers, socket slots (holes included) and timer nodes.
  int listenerCount();

  // The passes.
  void notifyIdle(bool nested);
  void notifyTimers(bool onlyNested);
  // One wait of at most msecs (-1: no limit) for window messages, signalled
  // handles and socket readiness, then, with dispatch, the callbacks.
  void notifySocketActivity(int32_t msecs, bool dispatch, bool onlyNestedTimers);
  bool dispatchSocketEvents();
  bool dispatchObjectEvents();
  bool hasPendingSocketWork();
  void attachSocketsToWindow(PlatWindow window);

  // Asynchronous calls.
  uint64_t findAsyncResult(uint64_t id);
  void signalAsyncListeners(uint64_t key, uint64_t argument);
  void waitForAsyncListener(AsyncListener* listener);
  void waitForAsyncListenerOnly(AsyncListener* listener);

  // For inspection.
  const SocketTable& socketTable() const { return m_sockets; }
  const ObjectTable& objectTable() const { return m_objects; }
  const AsyncTable& asyncTable() const { return m_asyncs; }
  const UTTimerList& timerList() const { return m_timers; }
  PlatWindow getNotificationWindow() const { return m_window; }
  PlatWindow getCreatedWindow() const { return m_createdWindow; }

 private:
  int64_t timerDue(int32_t now, int32_t interval);
  void insertTimer(UTTimerNode* node, int32_t now);
  UTTimerNode* firstTimer(bool onlyNested);
  UTTimerNode* takeExpiredTimers(int32_t now, bool onlyNested, int* count);
  UTTimerNode* findTimer(uint64_t serial);
  void unlinkTimer(UTTimerNode* previous, UTTimerNode* node);
  void freeTimers();
  void runIdlers(Idler** snapshot, int count, bool nested);
  void fireCollected(UTTimerNode* collected, int count, int32_t now);
  void createNotificationWindow();
  // Sockets to make blocking again after the wait: room for `capacity`,
  // the socket slots at the start of the pass.
  struct SocketSet {
    int64_t* sockets;
    int count;
    int32_t capacity;
  };
  bool selectSockets(int32_t& msecs, SocketSet& restore);
  bool waitForInput(int32_t msecs, bool& event, const SocketSet& restore);
  bool dispatchWindowMessages();
  bool pollSockets(uint64_t wait);
  bool flagReady(int32_t slot, uint32_t ready);
  bool flagSocketless(int32_t slot, SocketListener* listener);
  bool dispatchSocketSlot(int32_t slot);
  bool dispatchObjectSlots();
  bool dispatchAsyncSlots();
  void waitForApc();

  UTSplayTree<Idler*>* m_idlers;
  SocketTable m_sockets;
  // The list is sorted by the nodes' order. The order index holds every
  // listed node, so that a node finds its place and its predecessor without
  // a walk; the serial index holds every node the notifier owns. The tick
  // line moves by the signed distance from the last tick read, which tells
  // ticks apart up to 24 days away; the passes read the tick far more often.
  UTTimerList m_timers;
  UTSplayTree<UTTimerNode*, UTTimerByOrder> m_timerOrder;
  std::unordered_map<uint64_t, UTTimerNode*> m_timerSerials;
  // The timers of each listener, so that removing a listener's timers does
  // not walk the list.
  std::unordered_multimap<TimerListener*, UTTimerNode*> m_timersByListener;
  int64_t m_timerLine = 0;
  int32_t m_timerLineTick = 0;
  uint64_t m_nextTimerSequence = 0;
  bool m_alwaysWait;
  ObjectTable m_objects;
  AsyncTable m_asyncs;
  PlatWindow m_window;
  PlatWindow m_createdWindow;
  IdleWakeupHandler m_wakeupHandler;
  UTSplayTree<PlatWindow>* m_timerWindows;
  uint64_t m_nextTimerSerial = 1;
  bool m_global;
};

// A one-shot alarm on the global notifier: it fires once, after the given
// number of milliseconds, in a pass that runs all timers, and then deletes
// itself. Always created with new.
class AlarmHandler : public TimerListener {
 public:
  explicit AlarmHandler(int32_t msecs);
  ~AlarmHandler() override;
  void timerExpired(int32_t now) override;
  bool firesInNestedLoops() override;
  virtual void alarm() = 0;
  // Moves the expiry to one interval from now; nothing once fired.
  void restart();

 private:
  bool m_fired = false;
};

// A retry handler whose wait step is one cycle of notifier passes.
class IdleNotifierRetryHandler : public RetryHandler {
 public:
  IdleNotifierRetryHandler(int32_t interval, IdleNotifier* notifier);
  IdleNotifierRetryHandler(int32_t code, int32_t interval, IdleNotifier* notifier);
  ~IdleNotifierRetryHandler() override;
  void wait() override;
  bool reservedCheck() override;

  void setInterval(int32_t msecs) { m_interval = msecs; }
  int32_t getInterval() const { return m_interval; }
  void addNotifier(IdleNotifier* notifier);
  bool removeNotifier(IdleNotifier* notifier);

 private:
  int32_t m_interval;
  UTSplayTree<IdleNotifier*>* m_notifiers;
};
