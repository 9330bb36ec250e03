/*
 * Runs one child program and tracks it until its end. A successful start() stores the command and
 * registers the object with the global notifier; ended(), called repeatedly, notices the exit,
 * keeps the code and unregisters. The destructor unregisters only if that has not happened yet.
 */
#include "svc_router_launch.h"

#include "ut_idle.h"

namespace svc_router {

Launch::Launch(int32_t startCookie, int32_t requesterId, int32_t requesterCookie, std::string program)
    : startCookie(startCookie), requesterId(requesterId), requesterCookie(requesterCookie),
      program(std::move(program)) {}

Launch::~Launch() {
  if (m_watched) {
    if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) notifier->removeObjectListener(this);
  }
}

bool Launch::start(const std::vector<std::string>& args, const char* workingDir,
                   const std::map<std::string, std::string>& environment) {
  std::vector<char*> argv;
  // The pointers borrow from args, so args must stay unchanged while argv is in use.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  auto command = std::make_unique<UTCommand>(argv.data(), static_cast<int>(args.size()));
  command->setKillOnDelete(false);
  command->setExtendLibraryPath();
  if (workingDir && *workingDir) command->setWorkingDirectory(workingDir);
  for (const auto& [name, value] : environment) command->addEnvironment(name.c_str(), value.c_str());
  // On failure m_command stays null, so started() is false, pid() gives -1 and ended() reports
  // false.
  if (!command->start()) return false;
  m_command = std::move(command);
  if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) {
    notifier->addObjectListener(this);
    m_watched = true;
  }
  return true;
}

bool Launch::ended(int* code) {
  if (!m_command) return false;
  // wait(0) polls without blocking; once m_ended is set, later calls skip it and return the stored
  // exit code.
  if (!m_ended && m_command->wait(0)) {
    m_ended = true;
    m_exitCode = m_command->getExitCode();
    if (m_watched) {
      if (IdleNotifier* notifier = IdleNotifier::getGlobalNotifier()) notifier->removeObjectListener(this);
      m_watched = false;
    }
  }
  if (m_ended && code) *code = m_exitCode;
  return m_ended;
}

int Launch::pid() const { return m_command ? m_command->getPid(true) : -1; }

bool Launch::isActive() { return m_command && !m_ended; }

uint64_t Launch::getHandle() { return m_command ? static_cast<uint32_t>(m_command->getPid(false)) : kNoHandle; }

// The router looks at its launches after every pass; the signal only ends
// the pass's wait.
void Launch::onSignaled() {}

}  // namespace svc_router
