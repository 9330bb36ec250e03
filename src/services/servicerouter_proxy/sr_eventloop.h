#pragma once
// The stand-alone service's main loop: it runs its actions, drives the
// process's event notifier (idlers, timers, then a wait for socket and
// handle activity of at most the loop's sleep time) and, while its exit
// conditions say the process should end, asks the router to disconnect it,
// at most once every 30000 ms, until the router connection is gone.
//
// ExitCondition, LoopAction and SleepTime are given to one loop or
// registered for every loop of the process. A loop owns its lists, never
// the objects and functions in them.
#include <cstdint>
#include <vector>

class ExitCondition {
 public:
  ExitCondition() = default;
  // With registerGlobal, joins the process-wide conditions for good (the
  // condition must then live as long as the process).
  explicit ExitCondition(bool registerGlobal);
  virtual ~ExitCondition() = default;

  // This condition allows the process to end.
  virtual bool isSatisfied() = 0;
  // The process must end now, whatever the other conditions say.
  virtual bool mustExitNow() = 0;

  void registerGlobal();
};

class LoopAction {
 public:
  LoopAction() = default;
  // With registerGlobal, joins the process-wide actions until destroyed.
  explicit LoopAction(bool registerGlobal);
  // Leaves the process-wide actions when it joined them.
  virtual ~LoopAction();

  // The work of one iteration.
  virtual void action() = 0;

  void registerGlobal();
  void unregisterGlobal();

 private:
  bool m_registered = false;
};

class SleepTime {
 public:
  SleepTime() = default;
  // With makeCurrent, becomes the process-wide sleep time.
  explicit SleepTime(bool makeCurrent);
  // Stops being the current sleep time when it still is.
  virtual ~SleepTime();

  virtual int32_t getMilliseconds() = 0;

  void setCurrent();

 private:
  bool m_madeCurrent = false;
};

class CleanupAction {
 public:
  virtual ~CleanupAction() = default;
  // Run when the loop is destroyed.
  virtual void cleanup() = 0;
};

using ExitCheckFn = bool (*)();
using LoopFn = void (*)();
using SleepTimeFn = int32_t (*)();

class Svc_EventLoop {
 public:
  // Takes the process-wide exit conditions present now.
  Svc_EventLoop();
  // Runs the cleanup actions, then the cleanup functions.
  virtual ~Svc_EventLoop();
  Svc_EventLoop(const Svc_EventLoop&) = delete;
  Svc_EventLoop& operator=(const Svc_EventLoop&) = delete;

  // Iterates while the global router client is alive; true.
  virtual bool run();
  // The first condition that must exit now answers true; any condition
  // not satisfied answers false; then the first false exit check.
  virtual bool shouldExit();
  // The loop's actions and functions, the process-wide actions (each over
  // a copy), then the notifier's idlers, timers and one wait.
  virtual bool iterate();
  // The loop's sleep time object, function, the current sleep time, or 1000.
  virtual int32_t getSleepTime();

  bool addExitCondition(ExitCondition* condition);
  bool removeExitCondition(ExitCondition* condition);
  bool addExitCheck(ExitCheckFn check);
  bool removeExitCheck(ExitCheckFn check);
  bool addCleanupAction(CleanupAction* action);
  bool addCleanupFunction(LoopFn function);
  bool addLoopAction(LoopAction* action);
  bool removeLoopAction(LoopAction* action);
  bool addLoopFunction(LoopFn function);
  bool removeLoopFunction(LoopFn function);
  bool setSleepTime(SleepTime* sleepTime);
  bool setSleepTimeFunction(SleepTimeFn function);

 private:
  std::vector<ExitCondition*> m_exitConditions;
  std::vector<ExitCheckFn> m_exitChecks;
  std::vector<CleanupAction*> m_cleanupActions;
  std::vector<LoopFn> m_cleanupFunctions;
  std::vector<LoopAction*> m_loopActions;
  std::vector<LoopFn> m_loopFunctions;
  SleepTime* m_sleepTime = nullptr;
  SleepTimeFn m_sleepTimeFunction = nullptr;
};

// The interval of the loop's disconnect requests.
constexpr int32_t SVC_DISCONNECT_INTERVAL_MS = 30000;
// Whether the 32-bit tick count has passed the deadline, across the wrap.
inline bool svcTickPassed(int32_t now, int32_t deadline) {
  return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(deadline)) > 0;
}
