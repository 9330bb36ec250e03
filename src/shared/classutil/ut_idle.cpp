/*
 * Runs an event loop's passes over idlers, timers, sockets, waitable objects and asynchronous
 * listeners. A socket pass serves what is already flagged, selects the sockets on a window, waits,
 * polls for readiness into per-slot flags and dispatches from those flags. Listener tables only
 * empty slots on removal and close the gaps when the outermost iteration ends, so callbacks may
 * register and remove listeners during a pass. Timers live in a deadline-ordered list with indexes
 * by deadline, serial number and listener that must change together. AlarmHandler works through
 * one global notifier, while IdleNotifierRetryHandler runs passes of its chosen notifiers instead
 * of sleeping.
 */
#include "ut_idle.h"

#include <cstdio>
#include <cstring>

#include "gen_envtime.h"
#include "gen_switch.h"
#include "genout.h"
#include "indgen.h"
#include "plat_error.h"
#include "plat_sockpoll.h"
#include "plat_wait.h"
#include "ut_tvnlog.h"

// Decides where object and asynchronous events are served. When on, notifySocketActivity serves
// them apart from the sockets and still polls the sockets in the same pass. When off, they count
// as socket work, and serving them ends the pass before any wait.
GSWITCH_DEFINE(FixSocketActivityStarvation, true);
GSWITCH_DEFINE(FixNotifySocketActivityObjectSignal, true);

namespace {

constexpr const char* kModule = "ut_idle.cpp";
constexpr const char* kWindowClass = "TVN_Dummy_WSAAsyncSelect";
constexpr const char* kWindowTitle = "MainWClass";
constexpr uint32_t kSocketMessage = PLAT_WM_USER;
constexpr uint32_t kNotifyMessage = 0x3E0;
// The snapshot sizes are how many idlers or timers a pass can hold on the stack; a larger pass
// allocates its snapshot.
constexpr int kIdlerSnapshot = 15;
constexpr int kTimerSnapshot = 16;

IdleNotifier* global_notifier = nullptr;
// Stays true once the global notifier has been deleted, so that late callers get null instead of
// creating a second one during shutdown.
bool global_destroyed = false;

bool fix_starvation() { return GSWITCH_IS_ON(FixSocketActivityStarvation); }

// The messages are removed without being dispatched. They serve only to end the wait, since
// pollSockets finds out which sockets are ready.
void drain_socket_messages(PlatWindow window) {
  PlatMsg msg;
  while (plat_peek_message(&msg, window, PLAT_WM_USER, PLAT_WM_USER, true)) continue;
}

// Deletes the global notifier at process exit.
struct GlobalReaper {
  // If the global notifier was deleted earlier, its destructor has already reset the pointer, and
  // deleting null does nothing.
  ~GlobalReaper() { delete global_notifier; }
};

// The notifier is null only after the global one was destroyed, so using an AlarmHandler in a way
// that needs it after that point is fatal.
IdleNotifier* alarm_notifier() {
  IdleNotifier* notifier = IdleNotifier::getGlobalNotifier();
  if (!notifier) gen_fatal(1, "Unable to get IdleNotifier in AlarmHandler.\n");
  return notifier;
}

}  // namespace

// ---- Listener tables --------------------------------------------------------

template <class Listener, int Flags>
void UTListenerTable<Listener, Flags>::init() {
  // The arrays start zeroed: a null listener marks an empty slot and a zero flag means nothing is
  // pending.
  capacity = 16;
  length = 0;
  depth = 0;
  listeners = static_cast<Listener**>(gen_hook_zalloc(static_cast<uint64_t>(capacity), sizeof(Listener*)));
  for (uint8_t*& array : flags) array = static_cast<uint8_t*>(gen_hook_zalloc(static_cast<uint64_t>(capacity), 1));
}

// Frees the arrays only; the listeners belong to whoever registered them.
template <class Listener, int Flags>
void UTListenerTable<Listener, Flags>::release() {
  gen_hook_free(listeners);
  for (uint8_t* array : flags) gen_hook_free(array);
}

template <class Listener, int Flags>
int32_t UTListenerTable<Listener, Flags>::append(Listener* listener) {
  // A full table doubles, for example from 16 to 32 slots, and slot numbers stay the same. The
  // arrays themselves move, so a pointer into them must not be kept across a callback that can
  // register a listener.
  if (length == capacity) {
    int32_t grown = capacity * 2;
    auto* moved = static_cast<Listener**>(gen_hook_zalloc(static_cast<uint64_t>(grown), sizeof(Listener*)));
    memcpy(moved, listeners, static_cast<size_t>(length) * sizeof(Listener*));
    gen_hook_free(listeners);
    listeners = moved;
    for (uint8_t*& array : flags) {
      auto* bytes = static_cast<uint8_t*>(gen_hook_zalloc(static_cast<uint64_t>(grown), 1));
      memcpy(bytes, array, static_cast<size_t>(length));
      gen_hook_free(array);
      array = bytes;
    }
    capacity = grown;
  }
  listeners[length] = listener;
  // The slot may have been used before, so its flags are cleared to keep the new listener from
  // receiving an old event.
  for (uint8_t* array : flags) array[length] = 0;
  return length++;
}

// Empties every slot that holds the listener but leaves length alone, so the slot numbers held by
// running loops stay valid. Clearing the flags drops events that were not delivered yet.
template <class Listener, int Flags>
bool UTListenerTable<Listener, Flags>::remove(Listener* listener) {
  bool found = false;
  for (int32_t i = 0; i < length; ++i) {
    if (listeners[i] != listener) continue;
    listeners[i] = nullptr;
    for (uint8_t* array : flags) array[i] = 0;
    found = true;
  }
  return found;
}

// Only the outermost iteration compacts. A nested pass that moved entries would make the slot
// numbers of the outer loops point at other listeners.
template <class Listener, int Flags>
void UTListenerTable<Listener, Flags>::endIteration() {
  if (--depth == 0) compact();
}

// Fills each gap with the last entry, so the order of listeners is not kept. The inner loop
// repeats because the entry moved in may be empty itself: from [A, null, C, null], slot 1 first
// receives the null of slot 3, then C, which leaves [A, C] with length 2.
template <class Listener, int Flags>
void UTListenerTable<Listener, Flags>::compact() {
  for (int32_t i = 0; i < length; ++i) {
    while (i < length && !listeners[i]) {
      --length;
      listeners[i] = listeners[length];
      listeners[length] = nullptr;
      for (uint8_t* array : flags) {
        array[i] = array[length];
        array[length] = 0;
      }
    }
  }
}

template <class Listener, int Flags>
int32_t UTListenerTable<Listener, Flags>::find(Listener* listener) const {
  for (int32_t i = 0; i < length; ++i)
    if (listeners[i] == listener) return i;
  return -1;
}

// The member templates are defined in this source file, so each combination used elsewhere has to
// be instantiated here. The number is the count of flag arrays per slot.
template struct UTListenerTable<SocketListener, 4>;
template struct UTListenerTable<ObjectListener, 1>;
template struct UTListenerTable<AsyncListener, 1>;

// ---- Construction and the global notifier -----------------------------------

IdleNotifier::IdleNotifier(bool global)
    : m_idlers(new UTSplayTree<Idler*>()),
      m_alwaysWait(false),
      m_window(UT_NO_WINDOW),
      m_createdWindow(UT_NO_WINDOW),
      m_wakeupHandler(drain_socket_messages),
      m_timerWindows(new UTSplayTree<PlatWindow>()),
      m_global(global) {
  // Must come before the assignment below, which would otherwise replace an existing global
  // notifier unnoticed.
  gen_assert(!global || global_notifier == nullptr, "!global || globalNotifier == 0", kModule, 832, 0);
  if (global) global_notifier = this;
  m_sockets.init();
  m_objects.init();
  m_asyncs.init();
  m_timers.header = UTTimerNode{};
  // The header is a sentinel that stands before the first timer, so linking and unlinking need no
  // special case for an empty list.
  m_timers.tail = &m_timers.header;
}

IdleNotifier::~IdleNotifier() {
  // Done first, so that getGlobalNotifier no longer hands out this object while its members are
  // being released.
  if (m_global && global_notifier == this) {
    global_notifier = nullptr;
    global_destroyed = true;
  }
  delete m_idlers;
  delete m_timerWindows;
  m_sockets.release();
  m_objects.release();
  m_asyncs.release();
  freeTimers();
  // Only the window made by createNotificationWindow is destroyed. One set through
  // attachSocketsToWindow belongs to its caller.
  if (m_createdWindow != UT_NO_WINDOW) {
    plat_destroy_window(m_createdWindow);
    plat_unregister_class(kWindowClass, plat_main_module_instance());
  }
}

IdleNotifier* IdleNotifier::getGlobalNotifier() {
  if (global_destroyed) return nullptr;
  if (!global_notifier) {
    // The result is not stored here because the constructor puts itself into global_notifier. The
    // static reaper below is set up with this first creation.
    new IdleNotifier(true);
    static GlobalReaper reaper;
  }
  return global_notifier;
}

// ---- Registration -------------------------------------------------------------

void IdleNotifier::addSocketListener(SocketListener* listener) {
  // The bracket matters even without a loop: its end compacts the table when no other iteration is
  // running, and otherwise leaves the gap to the outer one.
  m_sockets.beginIteration();
  m_sockets.remove(listener);
  m_sockets.append(listener);
  m_sockets.endIteration();
}

void IdleNotifier::removeSocketListener(SocketListener* listener) {
  m_sockets.beginIteration();
  m_sockets.remove(listener);
  m_sockets.endIteration();
}

bool IdleNotifier::hasBufferedWork() {
  for (int32_t i = 0; i < m_sockets.length; ++i)
    if (SocketListener* listener = m_sockets.listeners[i]; listener && listener->hasBufferedWork()) return true;
  return false;
}

// Object and asynchronous listeners are added and removed without a bracket. An emptied slot stays
// until the next iteration over that table ends, so loops over it have to skip null entries.
void IdleNotifier::addObjectListener(ObjectListener* listener) { m_objects.append(listener); }
bool IdleNotifier::removeObjectListener(ObjectListener* listener) { return m_objects.remove(listener); }
void IdleNotifier::addAsyncListener(AsyncListener* listener) { m_asyncs.append(listener); }
bool IdleNotifier::removeAsyncListener(AsyncListener* listener) { return m_asyncs.remove(listener); }

void IdleNotifier::addIdler(Idler* idler) { m_idlers->insert(idler); }

void IdleNotifier::removeIdler(Idler* idler) {
  // A successful find brings the entry to the root of the splay tree, which is why eraseRoot
  // removes exactly this one.
  if (m_idlers->find(idler) != m_idlers->end()) m_idlers->eraseRoot();
}

void IdleNotifier::addTimerWindow(PlatWindow window) { m_timerWindows->insert(window); }

void IdleNotifier::removeTimerWindow(PlatWindow window) {
  if (m_timerWindows->find(window) != m_timerWindows->end()) m_timerWindows->eraseRoot();
}

// Object and asynchronous listeners are not counted. Socket slots emptied during an iteration
// still count until the table is compacted.
int IdleNotifier::listenerCount() {
  return m_idlers->count() + m_sockets.length + static_cast<int>(m_timerSerials.size());
}

// ---- Timers -----------------------------------------------------------------

int64_t IdleNotifier::timerDue(int32_t now, int32_t interval) {
  // Ticks are 32 bits wide and wrap, so they cannot serve as sort keys. Their differences are
  // added up on a 64-bit line instead: with the line at 5000 for tick 100, a timer of 50 ms added
  // at tick 130 moves the line to 5030 and is due at 5080.
  m_timerLine += ut_tick_diff(now, m_timerLineTick);
  m_timerLineTick = now;
  return m_timerLine + interval;
}

// Links the node in after the last node whose deadline, measured from now,
// is not later than its own.
void IdleNotifier::insertTimer(UTTimerNode* node, int32_t now) {
  // The sequence number makes every key unique and places a timer behind earlier ones with the
  // same due time.
  node->order = UTTimerOrder{timerDue(now, node->interval), m_nextTimerSequence++};
  m_timerOrder.insert(node);
  // Inserting leaves the new node at the root, so its neighbour there is the predecessor in the
  // list. Without one, the node goes directly behind the header.
  auto* before = m_timerOrder.root()->prev;
  UTTimerNode* previous = before == m_timerOrder.end() ? &m_timers.header : before->entry;
  node->next = previous->next;
  previous->next = node;
  if (!node->next) m_timers.tail = node;
}

// The caller must pass the direct predecessor in the list. The node leaves the list and the
// deadline index but stays in the serial and listener indexes, so it can be linked in again.
void IdleNotifier::unlinkTimer(UTTimerNode* previous, UTTimerNode* node) {
  previous->next = node->next;
  if (m_timers.tail == node) m_timers.tail = previous;
  // takeExpiredTimers relies on this null to end the chain it builds.
  node->next = nullptr;
  if (m_timerOrder.splay(node->order) != m_timerOrder.end()) m_timerOrder.eraseRoot();
}

void IdleNotifier::freeTimers() {
  UTTimerNode* node = m_timers.header.next;
  while (node) {
    UTTimerNode* next = node->next;
    gen_hook_free(node);
    node = next;
  }
  m_timers.header.next = nullptr;
  m_timers.tail = &m_timers.header;
  m_timerOrder.clear();
  m_timerSerials.clear();
  m_timersByListener.clear();
}

// Each call adds another timer, even for a listener that already has one. The timer repeats at its
// interval until it is removed.
void IdleNotifier::addTimer(TimerListener* listener, int32_t msecs) {
  int32_t now = ut_get_tickcount();
  auto* node = static_cast<UTTimerNode*>(gen_hook_zalloc(1, sizeof(UTTimerNode)));
  node->listener = listener;
  node->interval = msecs;
  // Computed in unsigned arithmetic, because the sum may pass the end of the tick range and signed
  // overflow would be undefined.
  node->deadline = static_cast<int32_t>(static_cast<uint32_t>(now) + static_cast<uint32_t>(msecs));
  node->serial = m_nextTimerSerial++;
  m_timerSerials.emplace(node->serial, node);
  m_timersByListener.emplace(listener, node);
  insertTimer(node, now);
  listener->setNotifier(this);
}

// A listener's nodes are found through the index; each one's place in the
// list is its neighbour in the deadline index.
bool IdleNotifier::removeTimer(TimerListener* listener) {
  auto [first, last] = m_timersByListener.equal_range(listener);
  if (first == last) return false;
  for (auto it = first; it != last; ++it) {
    UTTimerNode* node = it->second;
    // The predecessor is looked up anew for each node, since unlinking the one before may have
    // changed it.
    auto* before = m_timerOrder.splay(node->order)->prev;
    unlinkTimer(before == m_timerOrder.end() ? &m_timers.header : before->entry, node);
    m_timerSerials.erase(node->serial);
    gen_hook_free(node);
  }
  // The index entries go last because the loop above still walks over them.
  m_timersByListener.erase(first, last);
  return true;
}

// With several timers for one listener, this is the interval of the one due first; -1 means it has
// none.
int32_t IdleNotifier::getTimerInterval(TimerListener* listener) {
  for (UTTimerNode* node = m_timers.header.next; node; node = node->next)
    if (node->listener == listener) return node->interval;
  return -1;
}

bool IdleNotifier::rescheduleTimer(TimerListener* listener, int32_t msecs) {
  // addTimer makes this notifier the listener's notifier, so the previous one is saved here and
  // put back afterwards. All timers of the listener are replaced by a single one.
  IdleNotifier* owner = listener->getNotifier();
  if (!removeTimer(listener)) return false;
  addTimer(listener, msecs);
  listener->setNotifier(owner);
  return true;
}

UTTimerNode* IdleNotifier::firstTimer(bool onlyNested) {
  UTTimerNode* node = m_timers.header.next;
  if (onlyNested)
    while (node && !node->listener->firesInNestedLoops()) node = node->next;
  return node;
}

// Gives -1 when there is no timer and 0 when one is overdue: a deadline of 1000 at tick 1200
// leaves -200, which becomes 0. Callers can therefore tell a negative result from a timer that is
// due.
int32_t IdleNotifier::timeUntilNextTimer(bool onlyNested) {
  UTTimerNode* node = firstTimer(onlyNested);
  if (!node) return -1;
  int32_t left = ut_tick_diff(node->deadline, ut_get_tickcount());
  return left > 0 ? left : 0;
}

// Unlinks, in deadline order, every timer that is due at now, stopping at
// the first timer of the pass that is not; with only nested, timers that do
// not fire in nested loops are passed over. Answers the chain of them.
UTTimerNode* IdleNotifier::takeExpiredTimers(int32_t now, bool onlyNested, int* count) {
  UTTimerNode* collected = nullptr;
  UTTimerNode** end = &collected;
  UTTimerNode* previous = &m_timers.header;
  while (UTTimerNode* node = previous->next) {
    if (onlyNested && !node->listener->firesInNestedLoops()) {
      // A skipped node stays linked and becomes the predecessor for the next unlink.
      previous = node;
      continue;
    }
    // The list is in deadline order, so no later node can be due either.
    if (ut_tick_diff(now, node->deadline) < 0) break;
    unlinkTimer(previous, node);
    *end = node;
    end = &node->next;
    ++*count;
  }
  return collected;
}

UTTimerNode* IdleNotifier::findTimer(uint64_t serial) {
  auto found = m_timerSerials.find(serial);
  return found == m_timerSerials.end() ? nullptr : found->second;
}

void IdleNotifier::notifyTimers(bool onlyNested) {
  static TVNLogStats stats("void IdleNotifier::notifyTimers(bool)", "Stats__void IdleNotifier::notifyTimers(bool)", 25,
                           100);
  LogScope scope("void IdleNotifier::notifyTimers(bool)", stats.shouldLog());
  if (!m_timers.header.next) return;
  int32_t now = ut_get_tickcount();
  int count = 0;
  // The collected nodes are out of the list until fireCollected links them in again, so no timer
  // callback may run between these two calls.
  UTTimerNode* collected = takeExpiredTimers(now, onlyNested, &count);
  if (count) fireCollected(collected, count, now);
}

// Re-arms the collected nodes from this pass's tick, then fires each one
// that no earlier callback of the pass has removed. Nodes are recognised by
// serial number, never by address.
void IdleNotifier::fireCollected(UTTimerNode* collected, int count, int32_t now) {
  uint64_t buffer[kTimerSnapshot];
  uint64_t* serials =
      count <= kTimerSnapshot ? buffer : static_cast<uint64_t*>(gen_hook_zalloc(static_cast<uint64_t>(count), 8));
  int n = 0;
  // All nodes are linked in again before the first callback, so a callback that removes,
  // reschedules or queries any timer finds complete indexes. The new deadline counts from this
  // pass and missed periods are not made up: a 100 ms timer due at 1000 but served at 1250 fires
  // once and is next due at 1350.
  while (collected) {
    UTTimerNode* next = collected->next;
    serials[n++] = collected->serial;
    collected->deadline = static_cast<int32_t>(static_cast<uint32_t>(now) + static_cast<uint32_t>(collected->interval));
    insertTimer(collected, now);
    collected = next;
  }
  // A callback may free nodes, and a new timer may get the same address. Looking up the serial
  // finds only a timer that was collected and still exists.
  for (int i = 0; i < n; ++i)
    if (UTTimerNode* node = findTimer(serials[i])) node->listener->timerExpired(now);
  if (serials != buffer) gen_hook_free(serials);
}

// ---- Idlers -----------------------------------------------------------------

void IdleNotifier::notifyIdle(bool nested) {
  static TVNLogStats stats("void IdleNotifier::notifyIdle(bool)", "Stats__void IdleNotifier::notifyIdle(bool)", 25,
                           100);
  LogScope scope("void IdleNotifier::notifyIdle(bool)", stats.shouldLog());
  int len = m_idlers->count();
  if (len == 0) return;
  Idler* buffer[kIdlerSnapshot];
  Idler** snapshot = len <= kIdlerSnapshot
                         ? buffer
                         : static_cast<Idler**>(gen_hook_zalloc(static_cast<uint64_t>(len), sizeof(Idler*)));
  int i = 0;
  // Copied first because callbacks may change the set, and each lookup in runIdlers rearranges the
  // tree. Idlers added during the pass wait for the next one.
  for (Idler* idler : *m_idlers) {
    gen_assert(i < len, "i < len", kModule, 1087, 0);
    snapshot[i++] = idler;
  }
  runIdlers(snapshot, i, nested);
  if (snapshot != buffer) gen_hook_free(snapshot);
}

void IdleNotifier::runIdlers(Idler** snapshot, int count, bool nested) {
  for (int i = 0; i < count; ++i) {
    Idler* idler = snapshot[i];
    // An earlier idler may have removed and deleted this one, so membership is checked before the
    // pointer is used.
    if (m_idlers->find(idler) == m_idlers->end()) continue;
    if (nested && !idler->runsInNestedLoops()) continue;
    idler->idle(this);
  }
}

// ---- Socket activity ----------------------------------------------------------

bool IdleNotifier::hasPendingSocketWork() {
  for (int32_t i = 0; i < m_sockets.length; ++i) {
    SocketListener* listener = m_sockets.listeners[i];
    if (!listener) continue;
    if (m_sockets.flags[UT_SOCK_READ][i] || m_sockets.flags[UT_SOCK_EXCEPTION][i] || m_sockets.flags[UT_SOCK_WRITE][i])
      return true;
    if (listener->hasBufferedWork() || listener->isFinished()) return true;
  }
  return false;
}

void IdleNotifier::createNotificationWindow() {
  uint64_t instance = plat_main_module_instance();
  PlatWindowClass windowClass{plat_default_window_proc, instance, kWindowClass};
  plat_register_class(&windowClass);
  m_window = plat_create_window(kWindowClass, kWindowTitle, 0, 0, 0, 0, 10, 10, 0, 0, instance);
  gen_assert(m_window != 0, "_sockwin != NULL", kModule, 1449, 0);
  gen_assert(m_createdWindow == UT_NO_WINDOW, "_created_sockwin == (HWND)0xffffffff", kModule, 1450, 0);
  // Remembered apart from m_window, which attachSocketsToWindow may replace, so that the
  // destructor knows which window to destroy.
  m_createdWindow = m_window;
}

// A listener without a socket has each wanted event ready in every pass;
// answers whether it has one.
bool IdleNotifier::flagSocketless(int32_t slot, SocketListener* listener) {
  bool event = false;
  const int wanted[3][2] = {{listener->wantsWrite(), UT_SOCK_WRITE},
                            {listener->wantsException(), UT_SOCK_EXCEPTION},
                            {listener->wantsRead(), UT_SOCK_READ}};
  for (const auto& [wants, flag] : wanted) {
    if (!wants) continue;
    m_sockets.flags[flag][slot] = 1;
    event = true;
  }
  return event;
}

// Renews every socket's window notification with its current event mask,
// in one batch. Answers whether an event is already known; such an event,
// and buffered work, make the wait a poll (msecs 0). Sockets whose
// listeners ask to be restored to blocking mode are remembered for after the
// wait. Listeners registered meanwhile wait for the next pass.
bool IdleNotifier::selectSockets(int32_t& msecs, SocketSet& restore) {
  bool event = false;
  auto* requests = static_cast<PlatAsyncRequest*>(
      gen_hook_zalloc(static_cast<uint64_t>(restore.capacity + 1), sizeof(PlatAsyncRequest)));
  int selected = 0;
  // Stops at the table length taken before the pass, because the restore array has room for that
  // many sockets only.
  for (int32_t i = 0, end = restore.capacity; i < end; ++i) {
    SocketListener* listener = m_sockets.listeners[i];
    if (!listener) continue;
    bool socket = listener->hasSocket();
    uint32_t mask = 0;
    if (socket) {
      if (listener->wantsWrite()) mask |= PLAT_FD_WRITE;
      if (listener->wantsException()) mask |= PLAT_FD_OOB;
      // A listening socket reports a new connection as an accept event, so a listener that wants
      // to read asks for both.
      if (listener->wantsRead()) mask |= PLAT_FD_READ | PLAT_FD_ACCEPT;
    } else if (flagSocketless(i, listener)) {
      event = true;
    }
    if (listener->hasBufferedWork()) event = true;
    // Socketless listeners and those that want nothing end here, so getSocket is called only for
    // listeners with a socket.
    if (mask == 0) continue;
    int64_t number = listener->getSocket();
    if (listener->restoreBlocking()) restore.sockets[restore.count++] = number;
    // The close event is always added, so a connection ended by the peer also wakes a listener
    // that only wants to write.
    requests[selected++] = PlatAsyncRequest{number, mask | PLAT_FD_CLOSE};
  }
  plat_async_select_all(requests, selected, m_window, kSocketMessage);
  gen_hook_free(requests);
  if (event) msecs = 0;
  return event;
}

// Waits on the active object listeners' handles, the queue and the
// sockets, and handles the result: a signalled handle flags its slot (an
// event), arrived input goes to the wake-up handler. Answers whether code
// other than the wait's own ran meanwhile: queued procedure calls, or a
// wake-up handler other than the default one.
bool IdleNotifier::waitForInput(int32_t msecs, bool& event, const SocketSet& restore) {
  // At least one element is allocated, so the arrays exist even without object listeners.
  auto count = static_cast<uint64_t>(m_objects.length ? m_objects.length : 1);
  auto* slots = static_cast<int32_t*>(gen_hook_zalloc(count, sizeof(int32_t)));
  auto* handles = static_cast<PlatHandle*>(gen_hook_zalloc(count, sizeof(PlatHandle)));
  uint32_t n = 0;
  for (int32_t i = 0, end = m_objects.length; i < end; ++i) {
    ObjectListener* listener = m_objects.listeners[i];
    if (!listener || !listener->isActive()) continue;
    // Empty and inactive slots are left out, so a handle's index differs from its slot. If only
    // slots 0 and 3 take part, slots becomes {0, 3} and a wait result of 1 means slot 3.
    slots[n] = i;
    handles[n++] = listener->getHandle();
  }
  // A negative msecs waits without limit. The alertable flag lets queued procedure calls run
  // during the wait.
  uint32_t result = plat_wait(n, handles, msecs < 0 ? PLAT_INFINITE : msecs, PLAT_QS_ALLINPUT, PLAT_MWMO_ALERTABLE);
  for (int i = 0; i < restore.count; ++i) {
    // The selection is cancelled with an empty mask first, because Winsock refuses to make a
    // socket blocking while one is active.
    plat_async_select(restore.sockets[i], m_window, 0, 0);
    plat_socket_set_blocking(restore.sockets[i], true);
  }
  bool others = result == PLAT_WAIT_IO_COMPLETION;
  if (result == PLAT_WAIT_FAILED) {
    gen_fprintf(stderr, "Wait failed: %s\n", plat_error_message(plat_get_last_error()));
  } else if (result < n) {
    // The slot is checked again, since its listener may have been removed while the wait was
    // running.
    if (m_objects.listeners[slots[result]]) {
      m_objects.flags[0][slots[result]] = 1;
      event = true;
    }
  } else if (result != PLAT_WAIT_TIMEOUT && result != PLAT_WAIT_IO_COMPLETION && m_wakeupHandler) {
    m_wakeupHandler(m_window);
    // The default handler only discards messages and cannot change a socket, so the readiness seen
    // by the wait stays usable.
    others = m_wakeupHandler != drain_socket_messages;
  }
  gen_hook_free(slots);
  gen_hook_free(handles);
  return others;
}

// Answers whether it dispatched a message.
bool IdleNotifier::dispatchWindowMessages() {
  bool dispatched = false;
  PlatMsg msg;
  // Takes just this one message and the timer messages of the registered windows; other messages
  // stay in the queue for the program's own loop.
  while (plat_peek_message(&msg, m_window, kNotifyMessage, kNotifyMessage, true)) {
    plat_dispatch_message(&msg);
    dispatched = true;
  }
  for (PlatWindow window : *m_timerWindows) {
    while (plat_peek_message(&msg, window, PLAT_WM_TIMER, PLAT_WM_TIMER, true)) {
      plat_dispatch_message(&msg);
      dispatched = true;
    }
  }
  return dispatched;
}

// Flags the ready sockets. Every socket is polled, however many there are:
// a socket that wait number `wait` (0: none) polled for what its listener
// wants is taken as that wait saw it, the others are polled now.
bool IdleNotifier::pollSockets(uint64_t wait) {
  bool event = false;
  int32_t end = m_sockets.length;
  auto capacity = static_cast<uint64_t>(end ? end : 1);
  auto* polled = static_cast<PlatPollSocket*>(gen_hook_zalloc(capacity, sizeof(PlatPollSocket)));
  auto* slots = static_cast<int32_t*>(gen_hook_zalloc(capacity, sizeof(int32_t)));
  int n = 0;
  for (int32_t i = 0; i < end; ++i) {
    SocketListener* listener = m_sockets.listeners[i];
    if (!listener) continue;
    if (!listener->hasSocket()) {
      if (flagSocketless(i, listener)) event = true;
      if (listener->hasBufferedWork()) event = true;
      continue;
    }
    uint32_t wanted = 0;
    if (listener->wantsRead()) wanted |= PLAT_POLL_READ;
    if (listener->wantsWrite()) wanted |= PLAT_POLL_WRITE;
    if (listener->wantsException()) wanted |= PLAT_POLL_EXCEPT;
    if (!wanted) continue;
    int64_t socket = listener->getSocket();
    uint32_t ready = 0;
    // When the wait already polled this socket for the wanted events, its answer is used and a
    // second poll is saved.
    if (plat_async_polled(wait, socket, wanted, &ready)) {
      if (flagReady(i, ready)) event = true;
      continue;
    }
    polled[n] = PlatPollSocket{socket, wanted, 0};
    slots[n++] = i;
  }
  // A timeout of 0 makes this a pure check; the waiting has been done in waitForInput.
  if (n > 0 && plat_poll_sockets(polled, n, 0) > 0) {
    for (int k = 0; k < n; ++k)
      if (flagReady(slots[k], polled[k].ready)) event = true;
  }
  gen_hook_free(polled);
  gen_hook_free(slots);
  return event;
}

// Sets the flags of a slot that still holds its listener for the PLAT_POLL_
// bits that are ready; answers whether there was one.
bool IdleNotifier::flagReady(int32_t slot, uint32_t ready) {
  if (!ready || !m_sockets.listeners[slot]) return false;
  if (ready & PLAT_POLL_READ) m_sockets.flags[UT_SOCK_READ][slot] = 1;
  if (ready & PLAT_POLL_EXCEPT) m_sockets.flags[UT_SOCK_EXCEPTION][slot] = 1;
  if (ready & PLAT_POLL_WRITE) m_sockets.flags[UT_SOCK_WRITE][slot] = 1;
  return true;
}

// With dispatch false the pass only sets flags, which a later dispatching pass delivers.
void IdleNotifier::notifySocketActivity(int32_t msecs, bool dispatch, bool onlyNestedTimers) {
  static TVNLogStats stats("void IdleNotifier::notifySocketActivity(signed int, bool, bool)",
                           "Stats__void IdleNotifier::notifySocketActivity(signed int, bool, bool)", 25, 100);
  LogScope scope("void IdleNotifier::notifySocketActivity(signed int, bool, bool)", stats.shouldLog());
  if (dispatch) {
    // Work left from an earlier pass is served first, and the pass then ends without waiting, so
    // the caller regains control after any callback.
    if (dispatchSocketEvents()) return;
    // Serving objects only turns the wait into a poll. Ending the pass here would let an object
    // that is signalled over and over keep the sockets from being looked at.
    if (fix_starvation() && dispatchObjectEvents()) msecs = 0;
  } else if (hasPendingSocketWork()) {
    msecs = 0;
  }
  // Only a positive time is cut to the next timer: 500 with a timer due in 120 becomes 120. A
  // negative one stays and means no limit.
  if (msecs > 0) {
    int32_t next = timeUntilNextTimer(onlyNestedTimers);
    if (next >= 0 && next < msecs) msecs = next;
  }
  // Without dispatch there is nothing to gain from a pass that may not wait, unless m_alwaysWait
  // asks for it.
  if (!dispatch && msecs <= 0 && !m_alwaysWait) return;

  // Held until the end of the pass, because the flags set below refer to slots that must not move
  // during the wait or the callbacks.
  m_sockets.beginIteration();
  if (m_window == UT_NO_WINDOW) createNotificationWindow();
  SocketSet restore{
      static_cast<int64_t*>(gen_hook_zalloc(static_cast<uint64_t>(m_sockets.length + 1), sizeof(int64_t))), 0,
      m_sockets.length};
  // Lowers msecs to 0 when work is already known, so this has to run before the wait.
  bool event = selectSockets(msecs, restore);
  // The sockets' readiness is taken from the wait's own poll of them, unless
  // code that may have changed it ran since.
  uint64_t wait = plat_async_wait_number() + 1;
  bool others = waitForInput(msecs, event, restore);
  gen_hook_free(restore.sockets);
  if (dispatchWindowMessages()) others = true;
  // The expected number was taken before the wait. If it was 41, this wait is 42; a counter that
  // has gone further means another wait ran inside a callback, and 0 then makes pollSockets ask
  // for every socket again.
  if (pollSockets(!others && plat_async_wait_number() == wait ? wait : 0)) event = true;
  // With FixSocketActivityStarvation on, this serves sockets only. An object flagged by this wait
  // keeps its flag until the next dispatching pass.
  if (dispatch && event) dispatchSocketEvents();
  m_sockets.endIteration();
}

// ---- Dispatch -------------------------------------------------------------------

// Runs the callbacks of one socket slot; stops when a callback empties it.
bool IdleNotifier::dispatchSocketSlot(int32_t slot) {
  SocketListener* listener = m_sockets.listeners[slot];
  bool ran = false;
  // The flag arrays are read afresh after every callback: one that
  // registers a listener may have grown the table.
  auto take = [&](int flag) {
    if (!m_sockets.flags[flag][slot]) return false;
    // Cleared before the callback, so that a nested pass does not deliver the event twice and an
    // event flagged during the callback is kept.
    m_sockets.flags[flag][slot] = 0;
    return true;
  };
  // After a callback the listener may be deleted, so only the slot is compared and the object is
  // not touched. A listener that registered itself again sits in a new slot and also ends this
  // run.
  auto still = [&] { return m_sockets.listeners[slot] == listener; };
  if (take(UT_SOCK_READ)) {
    listener->onReadable(slot);
    ran = true;
    if (!still()) return ran;
  }
  if (take(UT_SOCK_EXCEPTION)) {
    listener->onException(slot);
    ran = true;
    if (!still()) return ran;
  }
  if (take(UT_SOCK_WRITE)) {
    listener->onWritable(slot);
    ran = true;
    if (!still()) return ran;
  }
  if (listener->hasBufferedWork()) {
    listener->processBufferedWork();
    ran = true;
    if (!still()) return ran;
  }
  // Checked last, so that pending events and buffered data are handled before the listener is
  // finished.
  if (listener->isFinished()) {
    listener->finish();
    ran = true;
  }
  return ran;
}

bool IdleNotifier::dispatchSocketEvents() {
  bool ran = false;
  m_sockets.beginIteration();
  // The length is read on every round, so a listener registered by a callback is still visited,
  // though its event flags start cleared.
  for (int32_t i = 0; i < m_sockets.length; ++i)
    if (m_sockets.listeners[i] && dispatchSocketSlot(i)) ran = true;
  m_sockets.endIteration();
  // The old arrangement: object events count as socket work here, which makes notifySocketActivity
  // return without waiting.
  if (!fix_starvation() && dispatchObjectEvents()) ran = true;
  return ran;
}

bool IdleNotifier::dispatchObjectSlots() {
  bool ran = false;
  m_objects.beginIteration();
  for (int32_t i = 0; i < m_objects.length; ++i) {
    ObjectListener* listener = m_objects.listeners[i];
    if (!listener || !m_objects.flags[0][i]) continue;
    // Cleared before onSignaled, which may remove the listener or run a nested pass.
    m_objects.flags[0][i] = 0;
    listener->onSignaled();
    ran = true;
  }
  m_objects.endIteration();
  return ran;
}

bool IdleNotifier::dispatchAsyncSlots() {
  bool ran = false;
  m_asyncs.beginIteration();
  for (int32_t i = 0; i < m_asyncs.length; ++i) {
    AsyncListener* listener = m_asyncs.listeners[i];
    // A flagged listener that is not ready keeps its flag and is asked again in the next pass.
    if (!listener || !m_asyncs.flags[0][i] || !listener->isReady()) continue;
    m_asyncs.flags[0][i] = 0;
    listener->onReady();
    ran = true;
  }
  m_asyncs.endIteration();
  return ran;
}

bool IdleNotifier::dispatchObjectEvents() {
  // Both calls are made before the results are combined; a direct || would skip the asynchronous
  // listeners whenever an object was served.
  bool objects = dispatchObjectSlots();
  bool asyncs = dispatchAsyncSlots();
  return objects || asyncs;
}

void IdleNotifier::attachSocketsToWindow(PlatWindow window) {
  // From now on the notifier uses this window for its own waits as well and does not create one.
  m_window = window;
  for (int32_t i = 0; i < m_sockets.length; ++i) {
    SocketListener* listener = m_sockets.listeners[i];
    // The attached flag limits this to one selection per registration; a listener that registers
    // again gets a fresh slot and can be attached anew.
    if (!listener || !listener->hasSocket() || m_sockets.flags[UT_SOCK_ATTACHED][i]) continue;
    uint32_t mask = 0;
    if (listener->wantsRead()) mask |= PLAT_FD_READ | PLAT_FD_ACCEPT;
    if (listener->wantsWrite()) mask |= PLAT_FD_WRITE;
    // Uses a message other than kSocketMessage, so drain_socket_messages does not swallow these
    // notifications and the window's own procedure can receive them.
    if (mask) plat_async_select(listener->getSocket(), window, PLAT_WM_APP, mask);
    m_sockets.flags[UT_SOCK_ATTACHED][i] = 1;
  }
}

// ---- Asynchronous calls -----------------------------------------------------------

uint64_t IdleNotifier::findAsyncResult(uint64_t id) {
  // An id of 0 matches nothing, and 0 is also the answer when no listener has the id. Otherwise
  // the first match supplies its key.
  if (id == 0) return 0;
  uint64_t key = 0;
  m_asyncs.beginIteration();
  for (int32_t i = 0; i < m_asyncs.length; ++i) {
    AsyncListener* listener = m_asyncs.listeners[i];
    if (listener && listener->getId() == id) {
      key = listener->getKey();
      break;
    }
  }
  m_asyncs.endIteration();
  return key;
}

void IdleNotifier::signalAsyncListeners(uint64_t key, uint64_t argument) {
  m_asyncs.beginIteration();
  for (int32_t i = 0; i < m_asyncs.length; ++i) {
    AsyncListener* listener = m_asyncs.listeners[i];
    if (!listener || listener->getKey() != key) continue;
    // Set before onSignal, so that a listener which removes itself there also clears the flag
    // again.
    m_asyncs.flags[0][i] = 1;
    listener->onSignal(argument);
  }
  m_asyncs.endIteration();
}

// Waits, without time limit, until a queued procedure call has run.
void IdleNotifier::waitForApc() { plat_wait(0, nullptr, PLAT_INFINITE, 0, PLAT_MWMO_ALERTABLE); }

// Serves the other ready listeners while it waits. The wait also ends when
// the awaited listener is removed meanwhile, since its flag could never be
// set again.
void IdleNotifier::waitForAsyncListener(AsyncListener* listener) {
  // The slot number stays valid through the loop because the iteration begun below holds off
  // compaction.
  int32_t slot = listener ? m_asyncs.find(listener) : -1;
  if (slot < 0) return;
  m_asyncs.beginIteration();
  uint8_t*& ready = m_asyncs.flags[0];  // a reference: callbacks may grow the table
  // A signal that arrived before the call counts, and the wait is then skipped. The flag is used
  // up here, and the awaited listener's onReady is not called; the caller acts on the result.
  bool done = ready[slot] != 0;
  ready[slot] = 0;
  while (!done && m_asyncs.listeners[slot] == listener) {
    waitForApc();
    for (int32_t i = 0; i < m_asyncs.length && !done; ++i) {
      // The scan stops once the awaited slot is found, so flags in later slots stay set for a
      // later pass.
      if (!ready[i]) continue;
      ready[i] = 0;
      if (i == slot)
        done = true;
      else if (m_asyncs.listeners[i])
        m_asyncs.listeners[i]->onReady();
    }
  }
  m_asyncs.endIteration();
}

void IdleNotifier::waitForAsyncListenerOnly(AsyncListener* listener) {
  int32_t slot = listener ? m_asyncs.find(listener) : -1;
  if (slot < 0) return;
  m_asyncs.beginIteration();
  while (!m_asyncs.flags[0][slot] && m_asyncs.listeners[slot] == listener) waitForApc();
  // The flag is still set only if the listener was signalled and not removed, since removal clears
  // it. Unlike waitForAsyncListener, this calls onReady and leaves the flags of other listeners
  // untouched.
  if (m_asyncs.flags[0][slot]) {
    m_asyncs.flags[0][slot] = 0;
    listener->onReady();
  }
  m_asyncs.endIteration();
}

// ---- AlarmHandler -----------------------------------------------------------------

AlarmHandler::AlarmHandler(int32_t msecs) { alarm_notifier()->addTimer(this, msecs); }

AlarmHandler::~AlarmHandler() {
  // A fired alarm has already removed its timer, so the global notifier is needed only for one
  // that is still pending.
  if (!m_fired) alarm_notifier()->removeTimer(this);
}

// The object deletes itself at the end, so it must be created with new, and alarm() must not
// delete it.
void AlarmHandler::timerExpired(int32_t) {
  m_fired = true;
  // Timers repeat, and fireCollected has already armed this one again, so it has to be removed for
  // the alarm to fire once.
  alarm_notifier()->removeTimer(this);
  alarm();
  delete this;
}

bool AlarmHandler::firesInNestedLoops() { return false; }

// Starts the full interval again: a 3000 ms alarm restarted after 2000 ms fires 3000 ms from now.
// Calling it from alarm() has no effect, because m_fired is already set.
void AlarmHandler::restart() {
  if (m_fired) return;
  IdleNotifier* notifier = alarm_notifier();
  // Must be read before the removal, after which the answer would be -1.
  int32_t interval = notifier->getTimerInterval(this);
  notifier->removeTimer(this);
  notifier->addTimer(this, interval);
}

// ---- IdleNotifierRetryHandler ---------------------------------------------------------

IdleNotifierRetryHandler::IdleNotifierRetryHandler(int32_t interval, IdleNotifier* notifier)
    : m_interval(interval), m_notifiers(new UTSplayTree<IdleNotifier*>()) {
  if (notifier) m_notifiers->insert(notifier);
}

IdleNotifierRetryHandler::IdleNotifierRetryHandler(int32_t code, int32_t interval, IdleNotifier* notifier)
    : RetryHandler(code), m_interval(interval), m_notifiers(new UTSplayTree<IdleNotifier*>()) {
  if (notifier) m_notifiers->insert(notifier);
}

// Frees the set only; the notifiers in it belong to others.
IdleNotifierRetryHandler::~IdleNotifierRetryHandler() { delete m_notifiers; }

void IdleNotifierRetryHandler::wait() {
  if (m_notifiers->empty()) {
    // Without a notifier there is nothing to serve, so the interval is simply slept through.
    gen_sleep_ms(m_interval);
    return;
  }
  // The passes run from a snapshot of the set: their callbacks may add or
  // remove notifiers. A notifier removed meanwhile is not served any more.
  int len = m_notifiers->count();
  auto* snapshot = static_cast<IdleNotifier**>(gen_hook_zalloc(static_cast<uint64_t>(len), sizeof(IdleNotifier*)));
  int n = 0;
  for (IdleNotifier* notifier : *m_notifiers) snapshot[n++] = notifier;
  for (int i = 0; i < n; ++i) {
    IdleNotifier* notifier = snapshot[i];
    // Asked again before each of the three steps, because any callback may take the notifier out
    // of the set, perhaps to delete it.
    auto listed = [&] { return m_notifiers->find(notifier) != m_notifiers->end(); };
    if (listed()) notifier->notifyIdle(false);
    // Only timers that accept nested loops may fire here, since this wait runs inside some other
    // operation.
    if (listed()) notifier->notifyTimers(true);
    // Each notifier may wait for the whole interval, so the times add up: two quiet notifiers with
    // an interval of 1000 can take about 2000 ms.
    if (listed()) notifier->notifySocketActivity(m_interval, true, true);
  }
  gen_hook_free(snapshot);
}

bool IdleNotifierRetryHandler::reservedCheck() { return false; }

void IdleNotifierRetryHandler::addNotifier(IdleNotifier* notifier) { m_notifiers->insert(notifier); }

// Gives false for a notifier that is not in the set. A running wait notices the removal before its
// next step for that notifier.
bool IdleNotifierRetryHandler::removeNotifier(IdleNotifier* notifier) {
  if (m_notifiers->find(notifier) == m_notifiers->end()) return false;
  m_notifiers->eraseRoot();
  return true;
}
