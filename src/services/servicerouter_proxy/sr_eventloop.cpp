/*
 * Runs a service's main loop until its router connection is gone. Each turn of run() calls
 * iterate() for the work and the wait, then shouldExit() to decide whether to ask the router for a
 * disconnect; the loop itself ends only when the global proxy is null or no longer alive.
 * Process-wide exit conditions are copied into a loop when it is constructed, so later ones do not
 * reach it, whereas process-wide actions and the current sleep time are looked up afresh on each
 * turn.
 */
#include "sr_eventloop.h"

#include <algorithm>

#include "servicerouter_proxy.h"
#include "ut_idle.h"
#include "ut_retryhandler.h"

namespace {

// The process-wide registrations; made at the first one and kept.
std::vector<ExitCondition*>*& globalExitConditions() {
  // The list is allocated at the first registration and not deleted, so objects with static
  // lifetime can register before main and the list does not depend on the order of destruction at
  // exit.
  static std::vector<ExitCondition*>* conditions = nullptr;
  return conditions;
}

std::vector<LoopAction*>*& globalLoopActions() {
  static std::vector<LoopAction*>* actions = nullptr;
  return actions;
}

SleepTime*& currentSleepTime() {
  static SleepTime* current = nullptr;
  return current;
}

template <class T>
bool removeFirst(std::vector<T>& list, T item) {
  // Takes out one occurrence only: an item added twice stays in the list once and needs a second
  // removal. False means that it was not there.
  auto found = std::find(list.begin(), list.end(), item);
  if (found == list.end()) return false;
  list.erase(found);
  return true;
}

}  // namespace

ExitCondition::ExitCondition(bool registerGlobal) {
  if (registerGlobal) this->registerGlobal();
}

void ExitCondition::registerGlobal() {
  if (!globalExitConditions()) globalExitConditions() = new std::vector<ExitCondition*>;
  globalExitConditions()->push_back(this);
}

LoopAction::LoopAction(bool registerGlobal) : m_registered(registerGlobal) {
  if (registerGlobal) this->registerGlobal();
}

LoopAction::~LoopAction() {
  if (m_registered) unregisterGlobal();
}

void LoopAction::registerGlobal() {
  if (!globalLoopActions()) globalLoopActions() = new std::vector<LoopAction*>;
  globalLoopActions()->push_back(this);
}

void LoopAction::unregisterGlobal() {
  if (std::vector<LoopAction*>* actions = globalLoopActions()) {
    // Unlike removeFirst, this drops every occurrence, so an action registered twice leaves no
    // pointer behind.
    actions->erase(std::remove(actions->begin(), actions->end(), this), actions->end());
  }
}

SleepTime::SleepTime(bool makeCurrent) : m_madeCurrent(makeCurrent) {
  if (makeCurrent) setCurrent();
}

SleepTime::~SleepTime() {
  // The comparison protects a successor: if B became current after A, destroying A leaves B in
  // place.
  if (m_madeCurrent && currentSleepTime() == this) currentSleepTime() = nullptr;
}

void SleepTime::setCurrent() { currentSleepTime() = this; }

Svc_EventLoop::Svc_EventLoop() {
  if (std::vector<ExitCondition*>* conditions = globalExitConditions()) {
    for (ExitCondition* condition : *conditions) addExitCondition(condition);
  }
}

Svc_EventLoop::~Svc_EventLoop() {
  for (CleanupAction* action : m_cleanupActions) action->cleanup();
  for (LoopFn function : m_cleanupFunctions) function();
}

bool Svc_EventLoop::run() {
  int32_t deadline = 0;
  bool armed = false;
  while (globalServiceRouterProxy && globalServiceRouterProxy->isAlive()) {
    iterate();
    if (!shouldExit()) {
      // Once the conditions stop holding, the interval is forgotten, so the next time they hold a
      // disconnect is requested at once.
      armed = false;
      continue;
    }
    const int32_t now = ut_get_tickcount();
    // The test is strict: a request at tick 5000 sets the deadline to 35000, and the next goes out
    // at 35001 at the earliest. Until then the loop keeps iterating, so the router's answer can
    // still be handled.
    if (armed && !svcTickPassed(now, deadline)) continue;
    globalServiceRouterProxy->disconnect(nullptr);
    // Added as unsigned because the tick count may wrap, and signed overflow is undefined:
    // 2147483000 plus 30000 becomes -2147454296, which svcTickPassed still compares correctly.
    deadline = static_cast<int32_t>(static_cast<uint32_t>(now) + SVC_DISCONNECT_INTERVAL_MS);
    armed = true;
  }
  return true;
}

bool Svc_EventLoop::shouldExit() {
  bool satisfied = true;
  for (ExitCondition* condition : m_exitConditions) {
    // An unsatisfied condition does not end the scan, because a later one may demand an immediate
    // exit, which also bypasses the exit checks. With no conditions and no checks the answer is
    // true.
    if (condition->mustExitNow()) return true;
    if (!condition->isSatisfied()) satisfied = false;
  }
  if (!satisfied) return false;
  for (ExitCheckFn check : m_exitChecks) {
    if (!check()) return false;
  }
  return true;
}

bool Svc_EventLoop::iterate() {
  // The copy lets an action add or remove loop actions without invalidating this iteration; such a
  // change takes effect on the next turn.
  const std::vector<LoopAction*> actions = m_loopActions;
  for (LoopAction* action : actions) action->action();
  const std::vector<LoopFn> functions = m_loopFunctions;
  for (LoopFn function : functions) function();
  if (std::vector<LoopAction*>* global = globalLoopActions(); global && !global->empty()) {
    const std::vector<LoopAction*> copy = *global;
    for (LoopAction* action : copy) action->action();
  }
  if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) {
    notifier->notifyIdle(false);
    notifier->notifyTimers(false);
    // The wait comes last, after idlers and timers have run, and the sleep time is computed just
    // before it, so a change made during this turn already counts.
    notifier->notifySocketActivity(getSleepTime(), true, true);
  }
  return true;
}

int32_t Svc_EventLoop::getSleepTime() {
  // The first source that is set wins, so passing null to setSleepTime hands the choice back to
  // the function, then to the process-wide object.
  if (m_sleepTime) return m_sleepTime->getMilliseconds();
  if (m_sleepTimeFunction) return m_sleepTimeFunction();
  if (SleepTime* current = currentSleepTime()) return current->getMilliseconds();
  return 1000;
}

bool Svc_EventLoop::addExitCondition(ExitCondition* condition) {
  m_exitConditions.push_back(condition);
  return true;
}

bool Svc_EventLoop::removeExitCondition(ExitCondition* condition) { return removeFirst(m_exitConditions, condition); }

bool Svc_EventLoop::addExitCheck(ExitCheckFn check) {
  m_exitChecks.push_back(check);
  return true;
}

bool Svc_EventLoop::removeExitCheck(ExitCheckFn check) { return removeFirst(m_exitChecks, check); }

bool Svc_EventLoop::addCleanupAction(CleanupAction* action) {
  m_cleanupActions.push_back(action);
  return true;
}

bool Svc_EventLoop::addCleanupFunction(LoopFn function) {
  m_cleanupFunctions.push_back(function);
  return true;
}

bool Svc_EventLoop::addLoopAction(LoopAction* action) {
  m_loopActions.push_back(action);
  return true;
}

bool Svc_EventLoop::removeLoopAction(LoopAction* action) { return removeFirst(m_loopActions, action); }

bool Svc_EventLoop::addLoopFunction(LoopFn function) {
  m_loopFunctions.push_back(function);
  return true;
}

bool Svc_EventLoop::removeLoopFunction(LoopFn function) { return removeFirst(m_loopFunctions, function); }

bool Svc_EventLoop::setSleepTime(SleepTime* sleepTime) {
  m_sleepTime = sleepTime;
  return true;
}

bool Svc_EventLoop::setSleepTimeFunction(SleepTimeFn function) {
  m_sleepTimeFunction = function;
  return true;
}
