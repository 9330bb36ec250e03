#pragma once
// The STP logs: line builders for the "SEND: ", "RECV: " and "REPLY: " lines
// of the service endpoints.
//
// A line is opened with logStart, built by appends and finished with logEnd.
// Each finished line goes to the trace client as one text event, under the
// debug name of the endpoint it is about, and then to output(), which the
// derived logs implement: the plain log outputs nothing; the file log writes
// to a stream; the time-stamped logs begin each line with the local time.
// One log serves any number of endpoints, one line at a time, on one thread.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "ut_string.h"

// The endpoint a log line is about. The service endpoint implements it; its
// debug name is the trace category of the line. Logs never delete it.
class STPLogOriginator {
 public:
  virtual const char* getDebugName() const = 0;

 protected:
  ~STPLogOriginator() = default;
};

class STPLog {
 public:
  // A fixed buffer of 16384 bytes: a line is cut at 16383 characters.
  static constexpr uint32_t kInitialCapacity = 16384;
  // A growable log whose buffer grew beyond this shrinks back after the line.
  static constexpr uint32_t kShrinkAbove = 65536;

  STPLog();
  virtual ~STPLog();
  STPLog(const STPLog&) = delete;
  STPLog& operator=(const STPLog&) = delete;

  // A growable log doubles its buffer as a line needs; a fixed one cuts it.
  void setGrowable(bool growable) { m_growable = growable; }

  // Appends to the open line; null texts and null byte pointers are ignored.
  // Every append first checks for room: on a fixed log that is full it does
  // nothing, neither measuring nor formatting what it was given.
  void append(const char* text);
  void appendBytes(const char* bytes, uint32_t n);
  void appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void vappendf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  // "0x" and the lower-case hexadecimal digits without leading zeros, then
  // ", " when comma is set.
  void appendHex32(uint32_t value, bool comma);
  void appendHex64(uint64_t value, bool comma);

  // Opens a line (dropping, and reporting to the trace client, a line left
  // open) and finishes it. The originator may be null. logEnd ends the line
  // in exactly one newline by putting it in place of the last character,
  // whatever that character is; an empty line stays empty.
  void logStart(const STPLogOriginator* originator);
  void logEnd(const STPLogOriginator* originator);

  // The open line, its length and the buffer's size.
  const char* text() const { return m_buffer; }
  uint32_t length() const { return m_length; }
  uint32_t capacity() const { return m_capacity; }
  bool isGrowable() const { return m_growable; }
  // A fixed log whose line holds capacity - 1 characters: it takes nothing
  // more until the line is finished.
  bool isFull() const { return !m_growable && room() == 0; }

 protected:
  // Called by logStart once the buffer is empty: the start of every line.
  virtual void linePrefix(const STPLogOriginator* originator);
  // Called by logEnd with the finished line.
  virtual void output(const char* line);

 private:
  uint32_t room() const { return m_capacity - 1 - m_length; }
  void reserve(uint64_t n);
  void terminate() { m_buffer[m_length] = '\0'; }
  const char* categoryOf(const STPLogOriginator* originator);

  bool m_growable = false;
  char* m_buffer;
  uint32_t m_capacity = kInitialCapacity;
  uint32_t m_length = 0;
  const STPLogOriginator* m_cachedOriginator = nullptr;  // compared by identity only
  UTString m_cachedOriginatorName;
};

// Writes each line unchanged to a stream (without flushing); nothing when
// the stream is null. Closes the stream at the end when it owns it.
class STPFileLog : public STPLog {
 public:
  STPFileLog(FILE* file, bool owns);
  ~STPFileLog() override;

 protected:
  void output(const char* line) override;

 private:
  FILE* m_file;
  bool m_owns;
};

// A file log whose lines begin with the local time and ": ".
class TimestampedSTPFileLog : public STPFileLog {
 public:
  using STPFileLog::STPFileLog;

 protected:
  void linePrefix(const STPLogOriginator* originator) override;
};

// Lines that begin with the local time and ": ", written to standard error,
// which is flushed after each.
class TimestampedSTPStdErrLog : public STPLog {
 protected:
  void linePrefix(const STPLogOriginator* originator) override;
  void output(const char* line) override;
};

// The local time of the system clock as "hh:mm:ss.uuuuuu" followed by the
// suffix, cut to size bytes with the NUL; returns the formatter's result.
int formatLogTime(char* buffer, size_t size, const char* suffix);
// The time text in a new 16-byte block that the caller frees through the
// allocation hooks; null when no memory is given.
char* newLogTimeString();
// The time text in a static buffer, overwritten by the next call.
const char* staticLogTimeString();
// The time text of the forwarding log's lines: newLogTimeString().
char* stpLogTime();
