#pragma once
// Window messages: each thread has its own message queue, woken through an
// eventfd; windows and window classes are records in a process-wide table
// that tests can query. A window belongs to the thread that created it and
// its messages go to that thread's queue.
#include <cstdint>

using PlatWindow = uint64_t;  // 0 is no window

enum : uint32_t {
  PLAT_WM_TIMER = 0x113,
  PLAT_WM_USER = 0x400,
  PLAT_WM_APP = 0x8000,
};

struct PlatMsg {
  PlatWindow window;
  uint32_t message;
  uint64_t wparam;
  int64_t lparam;
};

using PlatWindowProc = int64_t (*)(PlatWindow window, uint32_t message, uint64_t wparam, int64_t lparam);

// Does nothing with any message and answers 0.
int64_t plat_default_window_proc(PlatWindow window, uint32_t message, uint64_t wparam, int64_t lparam);

struct PlatWindowClass {
  PlatWindowProc proc;
  uint64_t instance;
  const char* name;
};

// The instance value of the process's main program.
uint64_t plat_main_module_instance();

// False when the name is missing or already registered for that instance
// (names compare without ASCII case).
bool plat_register_class(const PlatWindowClass* window_class);
// False when the class is unknown or still has windows.
bool plat_unregister_class(const char* name, uint64_t instance);
bool plat_class_registered(const char* name, uint64_t instance);

// 0 when the class is not registered for that instance.
PlatWindow plat_create_window(const char* class_name, const char* title, uint32_t ex_style, uint32_t style, int x,
                              int y, int width, int height, PlatWindow parent, uint64_t menu, uint64_t instance);
// Also drops the window's queued messages; socket notifications addressed
// to it are no longer delivered.
bool plat_destroy_window(PlatWindow window);

// A copy of a window's record, for tests and diagnostics.
struct PlatWindowInfo {
  char class_name[64];
  char title[64];
  uint32_t ex_style;
  uint32_t style;
  int x, y, width, height;
  PlatWindow parent;
  uint64_t menu;
  uint64_t instance;
};
bool plat_window_info(PlatWindow window, PlatWindowInfo* info);
bool plat_window_exists(PlatWindow window);
// Whether the window belongs to the calling thread.
bool plat_window_is_own(PlatWindow window);

// Queues a message for the thread that owns the window.
bool plat_post_message(PlatWindow window, uint32_t message, uint64_t wparam, int64_t lparam);

// The first queued message of the calling thread for the window (0: any of
// the thread's windows) whose number lies in [first, last] (0, 0: any);
// removed from the queue when `remove` is set.
bool plat_peek_message(PlatMsg* out, PlatWindow window, uint32_t first, uint32_t last, bool remove);
// Passes the message to its window's procedure; 0 when the window is gone.
int64_t plat_dispatch_message(const PlatMsg* msg);
// Number of messages queued for the calling thread.
int plat_queued_message_count();

// For plat_wait: the descriptor that becomes readable when a message is
// posted to the calling thread, and whether input arrived since the last
// peek or the last call of this function (the flag is cleared).
int plat_msgqueue_wake_fd();
bool plat_msgqueue_take_new_input();
