#pragma once
// The router client's extension points: listeners told of a dying service
// connection or of the client's shutdown, named values this plugin
// publishes to other plugins, and the log whose lines go to the router.
//
// The client stores listener pointers and never deletes a listener: its
// creator keeps it alive while it is registered. Resolvers belong to the
// client once added. A forwarding log belongs to the client that installed
// it.
#include "stp_log.h"

class STPSpecClass;
class ServiceRouter_Proxy;

class ConnectionDiedListener {
 public:
  ConnectionDiedListener() = default;
  // Bound to the service, holding one reference on it (none for null).
  explicit ConnectionDiedListener(STPSpecClass* service);
  // Releases the bound service.
  virtual ~ConnectionDiedListener();
  ConnectionDiedListener(const ConnectionDiedListener&) = delete;
  ConnectionDiedListener& operator=(const ConnectionDiedListener&) = delete;

  // Called for every dead service; nothing by default.
  virtual void connectionDied(STPSpecClass* service);
  // Whether a listener bound to the dead service leaves the client's list
  // after the notice; false by default.
  virtual bool removeAfterNotify();

  STPSpecClass* getService() const { return m_service; }

 private:
  STPSpecClass* m_service = nullptr;
};

class SRProxyShutdownListener {
 public:
  SRProxyShutdownListener() = default;
  explicit SRProxyShutdownListener(void* userData) : m_userData(userData) {}
  virtual ~SRProxyShutdownListener() = default;

  virtual void proxyShuttingDown(ServiceRouter_Proxy* proxy) = 0;

  void* getUserData() const { return m_userData; }

 private:
  void* m_userData = nullptr;
};

// A named value this plugin publishes; name and value are own copies (a
// null text stays null).
class NameValueResolver {
 public:
  NameValueResolver(const char* name, const char* value, bool sendWithRequests);
  virtual ~NameValueResolver();
  NameValueResolver(const NameValueResolver&) = delete;
  NameValueResolver& operator=(const NameValueResolver&) = delete;

  virtual const char* getName();
  // Exact, case-sensitive equality with the resolver's name; false for a
  // null name or a resolver without one.
  virtual bool matches(const char* name);
  // The value when matches() accepts the name, else null.
  virtual const char* getValue(const char* name);

  bool isSentWithRequests() const { return m_sendWithRequests; }

 private:
  bool m_sendWithRequests;
  char* m_name;
  char* m_value;
};

// A log whose finished lines go to the router as LogMessageEvent, queued on
// the router transport. Every line needs an originator: the prefix names
// its interface and endpoint numbers.
class ForwardingSTPLog : public STPLog {
 public:
  explicit ForwardingSTPLog(ServiceRouter_Proxy* proxy) : m_proxy(proxy) {}

 protected:
  // "%s: %s(%d): %s(%d,%d): ": the local time, the program's name and id,
  // the originator's interface and its local and remote endpoint numbers.
  void linePrefix(const STPLogOriginator* originator) override;
  void output(const char* line) override;

 private:
  ServiceRouter_Proxy* m_proxy;
};
