/*
 * Supplies the default behaviour of the client's listeners and named values, and turns finished
 * log lines into router messages. For a forwarded line, linePrefix() writes the time, process and
 * endpoint, and output() sends the text through the proxy with the proxy's own logs switched off
 * meanwhile.
 */
#include "sr_listeners.h"

#include <cstring>

#include "gen_envtime.h"
#include "gen_string.h"
#include "genout.h"
#include "indgen.h"
#include "servicerouter_proxy.h"

ConnectionDiedListener::ConnectionDiedListener(STPSpecClass* service) : m_service(service) {
  if (m_service) m_service->addRef();
}

ConnectionDiedListener::~ConnectionDiedListener() {
  if (m_service) m_service->release();
}

void ConnectionDiedListener::connectionDied(STPSpecClass*) {}

bool ConnectionDiedListener::removeAfterNotify() { return false; }

NameValueResolver::NameValueResolver(const char* name, const char* value, bool sendWithRequests)
    : m_sendWithRequests(sendWithRequests),
      m_name(name ? gen_strdup(name) : nullptr),
      m_value(value ? gen_strdup(value) : nullptr) {}

NameValueResolver::~NameValueResolver() {
  gen_hook_free(m_name);
  gen_hook_free(m_value);
}

const char* NameValueResolver::getName() { return m_name; }

bool NameValueResolver::matches(const char* name) { return name && m_name && std::strcmp(name, m_name) == 0; }

// Goes through the virtual matches(), so a subclass that overrides it also changes which names
// yield the value.
const char* NameValueResolver::getValue(const char* name) { return matches(name) ? m_value : nullptr; }

void ForwardingSTPLog::linePrefix(const STPLogOriginator* originator) {
  // An originator that is null or not an STPSpecClass gives a null endpoint, and the prefix then
  // ends in "(0,0): " with an empty interface name.
  const auto* endpoint = dynamic_cast<const STPSpecClass*>(originator);
  char* time = stpLogTime();
  appendf("%s: %s(%d): %s(%d,%d): ", time, gen_getprogname(), gen_getpid(),
          endpoint && endpoint->getGroupName() ? endpoint->getGroupName() : "",
          endpoint ? endpoint->getLocalRN() : 0, endpoint ? endpoint->getRemoteRN() : 0);
  gen_hook_free(time);
}

// The send itself logs nothing: its line would land in this log, overwrite
// the line being sent and go out again.
void ForwardingSTPLog::output(const char* line) {
  STPLog* sendLog = m_proxy->getSendLog();
  STPLog* receiveLog = m_proxy->getReceiveLog();
  // Both pointers were saved above, so the same logs can be put back once the send returns.
  m_proxy->setSendLog(nullptr);
  m_proxy->setReceiveLog(nullptr);
  m_proxy->send_LogMessageEvent(line, false);
  m_proxy->setSendLog(sendLog);
  m_proxy->setReceiveLog(receiveLog);
}
