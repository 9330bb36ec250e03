#pragma once
// Two small utilities of the router client object: a guard that puts a
// flag back as it found it on every way out of a scope, and the hook that
// a router's log-dump order calls when it asks for a trace.

// Saves *target when made and writes the saved value back when destroyed
// (nothing for a null target).
class ScopedRestore {
 public:
  explicit ScopedRestore(bool* target) : m_target(target), m_saved(target ? *target : false) {}
  ~ScopedRestore() {
    if (m_target) *m_target = m_saved;
  }
  ScopedRestore(const ScopedRestore&) = delete;
  ScopedRestore& operator=(const ScopedRestore&) = delete;

 private:
  bool* m_target;
  bool m_saved;
};

// Writes a trace dump for the router's log-dump order: this system keeps
// no trace of its own to dump, so it does nothing and answers 0.
int writeTraceDump(const char* reason, const char* traceFilename);
