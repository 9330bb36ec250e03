/*
 * Keeps windows, window classes and per-thread message queues in process memory under one mutex.
 * Posting looks up the window, appends to its owner's queue and signals that queue's eventfd. The
 * owning thread then peeks and dispatches, which calls the procedure copied from the class when
 * the window was created. A window record points at its owner's thread-local queue, so a queue
 * clears those pointers when its thread ends. Window procedures run with the mutex released.
 */
#include "plat_msgqueue.h"

#include <strings.h>
#include <sys/auxv.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One thread's queue. Other threads reach it through a window's owner pointer, with the table lock
// held.
struct ThreadQueue {
  int fd = -1;
  std::deque<PlatMsg> messages;
  bool new_input = false;
  ThreadQueue();
  ~ThreadQueue();
};

struct ClassRecord {
  std::string name;
  uint64_t instance;
  PlatWindowProc proc;
};

struct WindowRecord {
  // A copy rather than a pointer, because records in the class vector move when it grows or when
  // an earlier one is erased.
  ClassRecord cls;
  std::string title;
  uint32_t ex_style, style;
  int x, y, width, height;
  PlatWindow parent;
  uint64_t menu, instance;
  ThreadQueue* owner;  // null once the owning thread has ended
};

// The tables outlive every static object: windows are destroyed by static
// destructors too (the global event notifier's at exit), which may run
// after the tables' own would have.
std::mutex& table_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::vector<ClassRecord>& classes() {
  static auto* table = new std::vector<ClassRecord>;
  return *table;
}
std::map<PlatWindow, WindowRecord>& windows() {
  static auto* table = new std::map<PlatWindow, WindowRecord>;
  return *table;
}
// Window numbers start well away from 0 and from 0xffffffff, which callers
// use as "no window".
PlatWindow next_window = 0x10010;

// Nonblocking, because plat_msgqueue_take_new_input reads until the counter is empty and would
// otherwise hang on the last read.
ThreadQueue::ThreadQueue() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// Clearing the owner pointers under the lock means that a post from another thread finds either a
// live queue or null, and fails on null. The windows themselves stay in the table.
ThreadQueue::~ThreadQueue() {
  std::lock_guard<std::mutex> guard(table_lock());
  for (auto& entry : windows())
    if (entry.second.owner == this) entry.second.owner = nullptr;
  if (fd >= 0) close(fd);
}

// The queue and its eventfd are made on a thread's first call and destroyed when that thread ends.
ThreadQueue& own_queue() {
  thread_local ThreadQueue queue;
  return queue;
}

// Called with the table lock held, which guards new_input. Each call adds 1 to the eventfd
// counter, and the descriptor stays readable until the counter is drained.
void wake(ThreadQueue* queue) {
  queue->new_input = true;
  uint64_t one = 1;
  ssize_t written = queue->fd >= 0 ? write(queue->fd, &one, sizeof one) : 0;
  (void)written;  // the counter cannot fill up, and the flag is set anyway
}

// Call with the table lock held. The pointer leads into the vector, so it must not be kept past
// the next registration or removal.
ClassRecord* find_class(const char* name, uint64_t instance) {
  for (ClassRecord& record : classes())
    if (record.instance == instance && strcasecmp(record.name.c_str(), name) == 0) return &record;
  return nullptr;
}

// Cuts the text to size - 1 bytes and terminates it, so size must be at least 1. A title of 70
// characters leaves 63 in a 64-byte field.
void copy_text(char* out, size_t size, const std::string& text) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

bool matches(const PlatMsg& msg, PlatWindow window, uint32_t first, uint32_t last) {
  if (window != 0 && msg.window != window) return false;
  // Only a pair of zeros lifts the limit: first 0 with last 0x112 is an ordinary range, which
  // leaves out PLAT_WM_TIMER.
  if (first == 0 && last == 0) return true;
  return msg.message >= first && msg.message <= last;
}

}  // namespace

int64_t plat_default_window_proc(PlatWindow, uint32_t, uint64_t, int64_t) { return 0; }

// The address of the main program's headers in memory serves as the value, as it stays the same
// for the life of the process.
uint64_t plat_main_module_instance() { return static_cast<uint64_t>(getauxval(AT_PHDR)); }

bool plat_register_class(const PlatWindowClass* window_class) {
  if (!window_class || !window_class->name || !window_class->name[0]) return false;
  std::lock_guard<std::mutex> guard(table_lock());
  if (find_class(window_class->name, window_class->instance)) return false;
  classes().push_back(ClassRecord{window_class->name, window_class->instance,
                                  window_class->proc ? window_class->proc : plat_default_window_proc});
  return true;
}

bool plat_unregister_class(const char* name, uint64_t instance) {
  if (!name) return false;
  std::lock_guard<std::mutex> guard(table_lock());
  ClassRecord* record = find_class(name, instance);
  if (!record) return false;
  // Windows hold copies of their class, so they are matched by instance and name, under the same
  // rule as find_class.
  for (const auto& entry : windows())
    if (entry.second.cls.instance == instance && strcasecmp(entry.second.cls.name.c_str(), name) == 0) return false;
  classes().erase(classes().begin() + (record - classes().data()));
  return true;
}

bool plat_class_registered(const char* name, uint64_t instance) {
  if (!name) return false;
  std::lock_guard<std::mutex> guard(table_lock());
  return find_class(name, instance) != nullptr;
}

PlatWindow plat_create_window(const char* class_name, const char* title, uint32_t ex_style, uint32_t style, int x,
                              int y, int width, int height, PlatWindow parent, uint64_t menu, uint64_t instance) {
  if (!class_name) return 0;
  ThreadQueue* owner = &own_queue();
  std::lock_guard<std::mutex> guard(table_lock());
  ClassRecord* record = find_class(class_name, instance);
  if (!record) return 0;
  // Numbers rise by 0x10 and are not handed out again after a window is destroyed: the first is
  // 0x10010, the next 0x10020.
  PlatWindow window = next_window;
  next_window += 0x10;
  windows().emplace(window, WindowRecord{*record, title ? title : "", ex_style, style, x, y, width, height, parent,
                                         menu, instance, owner});
  return window;
}

bool plat_destroy_window(PlatWindow window) {
  std::lock_guard<std::mutex> guard(table_lock());
  auto found = windows().find(window);
  if (found == windows().end()) return false;
  if (ThreadQueue* owner = found->second.owner) {
    auto& queue = owner->messages;
    // Erasing from a deque can invalidate its iterators, so the loop goes on from the one erase
    // returns and reads end() afresh each round.
    for (auto it = queue.begin(); it != queue.end();) it = it->window == window ? queue.erase(it) : it + 1;
  }
  windows().erase(found);
  return true;
}

bool plat_window_info(PlatWindow window, PlatWindowInfo* info) {
  std::lock_guard<std::mutex> guard(table_lock());
  auto found = windows().find(window);
  if (found == windows().end() || !info) return false;
  const WindowRecord& record = found->second;
  copy_text(info->class_name, sizeof info->class_name, record.cls.name);
  copy_text(info->title, sizeof info->title, record.title);
  info->ex_style = record.ex_style;
  info->style = record.style;
  info->x = record.x;
  info->y = record.y;
  info->width = record.width;
  info->height = record.height;
  info->parent = record.parent;
  info->menu = record.menu;
  info->instance = record.instance;
  return true;
}

bool plat_window_exists(PlatWindow window) {
  std::lock_guard<std::mutex> guard(table_lock());
  return windows().count(window) != 0;
}

bool plat_window_is_own(PlatWindow window) {
  ThreadQueue* own = &own_queue();
  std::lock_guard<std::mutex> guard(table_lock());
  auto found = windows().find(window);
  return found != windows().end() && found->second.owner == own;
}

bool plat_post_message(PlatWindow window, uint32_t message, uint64_t wparam, int64_t lparam) {
  std::lock_guard<std::mutex> guard(table_lock());
  auto found = windows().find(window);
  if (found == windows().end() || !found->second.owner) return false;
  found->second.owner->messages.push_back(PlatMsg{window, message, wparam, lparam});
  wake(found->second.owner);
  return true;
}

bool plat_peek_message(PlatMsg* out, PlatWindow window, uint32_t first, uint32_t last, bool remove) {
  ThreadQueue& queue = own_queue();
  std::lock_guard<std::mutex> guard(table_lock());
  // A peek clears the flag even when nothing matches, but leaves the eventfd counter alone, so the
  // descriptor can still be readable while the flag is false.
  queue.new_input = false;
  for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
    if (!matches(*it, window, first, last)) continue;
    if (out) *out = *it;
    // The message has already been copied out, and the return follows at once because the iterator
    // is no longer valid.
    if (remove) queue.messages.erase(it);
    return true;
  }
  return false;
}

int64_t plat_dispatch_message(const PlatMsg* msg) {
  PlatWindowProc proc = nullptr;
  {
    // The lock covers only the lookup. A procedure may post messages or destroy its window, and
    // those calls take the same non-recursive mutex.
    std::lock_guard<std::mutex> guard(table_lock());
    auto found = windows().find(msg->window);
    if (found != windows().end()) proc = found->second.cls.proc;
  }
  return proc ? proc(msg->window, msg->message, msg->wparam, msg->lparam) : 0;
}

int plat_queued_message_count() {
  ThreadQueue& queue = own_queue();
  std::lock_guard<std::mutex> guard(table_lock());
  return static_cast<int>(queue.messages.size());
}

int plat_msgqueue_wake_fd() { return own_queue().fd; }

bool plat_msgqueue_take_new_input() {
  ThreadQueue& queue = own_queue();
  // Posting queues and wakes under this lock, so no message can arrive between draining the
  // counter and clearing the flag and lose its signal.
  std::lock_guard<std::mutex> guard(table_lock());
  uint64_t count;
  while (read(queue.fd, &count, sizeof count) > 0) continue;
  bool arrived = queue.new_input;
  queue.new_input = false;
  return arrived;
}
