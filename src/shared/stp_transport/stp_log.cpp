#include "stp_log.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "gen_format.h"
#include "indgen.h"
#include "plat_time.h"
#include "varlo.h"

namespace {

// A buffer never grows beyond what its 32-bit size can hold.
constexpr uint64_t kMaxCapacity = uint64_t{1} << 31;

const char kNullOriginator[] = "NULL originator";
const char kLineLeftOpen[] = "logStart called but still have log data";

// "0x" and the digits of value without leading zeros, NUL-terminated; the
// comma adds ", ". Returns the length.
int hexText(char (&out)[24], uint64_t value, bool comma) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  int length = 0;
  out[length++] = '0';
  out[length++] = 'x';
  while (n > 0) out[length++] = digits[--n];
  if (comma) {
    out[length++] = ',';
    out[length++] = ' ';
  }
  out[length] = '\0';
  return length;
}

// Seconds from 1601-01-01 (the system time's origin) to 1970-01-01.
constexpr int64_t kUnixEpochSeconds = 11644473600;
constexpr uint64_t kUnitsPerSecond = 10000000;  // 100-ns units

// The start of every line of the time-stamped logs: the time and ": ".
void appendTimePrefix(STPLog& log) {
  char stamp[32];
  formatLogTime(stamp, sizeof stamp, ": ");
  log.append(stamp);
}

}  // namespace

STPLog::STPLog() : m_buffer(static_cast<char*>(gen_hook_zalloc(kInitialCapacity, 1))) {}

STPLog::~STPLog() { gen_hook_free(m_buffer); }

// A growable log doubles its capacity until n more characters fit after the
// line and reallocates the buffer to it.
void STPLog::reserve(uint64_t n) {
  if (!m_growable) return;
  uint64_t capacity = m_capacity;
  while (capacity - 1 < m_length + n && capacity < kMaxCapacity) capacity *= 2;
  m_buffer = static_cast<char*>(gen_hook_realloc(m_buffer, static_cast<int64_t>(capacity)));
  m_capacity = static_cast<uint32_t>(capacity);
}

void STPLog::appendBytes(const char* bytes, uint32_t n) {
  if (!bytes || isFull()) return;
  reserve(n);
  const uint32_t copied = std::min(n, room());
  memcpy(m_buffer + m_length, bytes, copied);
  m_length += copied;
  terminate();
}

// A fixed log measures no more of the text than fits.
void STPLog::append(const char* text) {
  if (!text || isFull()) return;
  const size_t n = m_growable ? strlen(text) : strnlen(text, room());
  appendBytes(text, static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX)));
}

void STPLog::appendf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vappendf(format, args);
  va_end(args);
}

// The text is formatted into the free space; when it does not fit a growable
// log grows and formats it once more, from its own copy of the arguments.
void STPLog::vappendf(const char* format, va_list args) {
  if (isFull()) return;
  va_list again;
  va_copy(again, args);
  const int n = gen_vsnprintf(m_buffer + m_length, room() + 1, format, args);
  if (n >= 0 && static_cast<uint32_t>(n) <= room()) {
    m_length += n;
  } else if (n >= 0 && m_growable) {
    reserve(static_cast<uint32_t>(n));
    const int retried = static_cast<uint32_t>(n) <= room() ? gen_vsnprintf(m_buffer + m_length, room() + 1, format, again) : -1;
    if (retried >= 0 && static_cast<uint32_t>(retried) <= room()) m_length += retried;
  } else if (n >= 0) {
    m_length = m_capacity - 1;  // the formatter kept what fits
  }
  terminate();
  va_end(again);
}

void STPLog::appendHex32(uint32_t value, bool comma) { appendHex64(value, comma); }

void STPLog::appendHex64(uint64_t value, bool comma) {
  if (isFull()) return;
  char text[24];
  appendBytes(text, static_cast<uint32_t>(hexText(text, value, comma)));
}

void STPLog::logStart(const STPLogOriginator* originator) {
  if (m_length != 0) {
    varlo_log_string(originator ? originator->getDebugName() : kNullOriginator, kLineLeftOpen);
    varlo_log_string("STPLogError", kLineLeftOpen);
    m_length = 0;
    terminate();
  }
  linePrefix(originator);
}

// The endpoint's name is fetched again only when the originator changes.
const char* STPLog::categoryOf(const STPLogOriginator* originator) {
  if (!originator) return kNullOriginator;
  if (originator != m_cachedOriginator) {
    m_cachedOriginatorName = originator->getDebugName();
    m_cachedOriginator = originator;
  }
  return m_cachedOriginatorName;
}

void STPLog::logEnd(const STPLogOriginator* originator) {
  terminate();
  // The trace gets the line without its newline.
  if (m_length != 0 && m_buffer[m_length - 1] == '\n') m_buffer[m_length - 1] = '\0';
  varlo_log_string(categoryOf(originator), m_buffer);
  if (m_length != 0) m_buffer[m_length - 1] = '\n';
  output(m_buffer);
  if (m_growable && m_capacity > kShrinkAbove) {
    m_buffer = static_cast<char*>(gen_hook_realloc(m_buffer, kInitialCapacity));
    m_capacity = kInitialCapacity;
  }
  m_length = 0;
  terminate();
}

void STPLog::linePrefix(const STPLogOriginator*) {}

void STPLog::output(const char*) {}

STPFileLog::STPFileLog(FILE* file, bool owns) : m_file(file), m_owns(owns) {}

STPFileLog::~STPFileLog() {
  if (m_owns && m_file) fclose(m_file);
}

void STPFileLog::output(const char* line) {
  if (m_file) fputs(line, m_file);
}

void TimestampedSTPFileLog::linePrefix(const STPLogOriginator*) { appendTimePrefix(*this); }

void TimestampedSTPStdErrLog::linePrefix(const STPLogOriginator*) { appendTimePrefix(*this); }

void TimestampedSTPStdErrLog::output(const char* line) {
  fputs(line, stderr);
  fflush(stderr);
}

// Local time zones differ from UTC by whole seconds, so the fraction of the
// second is the same in local and in system time.
int formatLogTime(char* buffer, size_t size, const char* suffix) {
  const uint64_t units = plat_system_time_100ns();
  const std::time_t seconds = static_cast<std::time_t>(static_cast<int64_t>(units / kUnitsPerSecond) - kUnixEpochSeconds);
  const std::tm* local = std::localtime(&seconds);
  const int micros = static_cast<int>(units % kUnitsPerSecond / 10);
  return gen_snprintf(buffer, size, "%02d:%02d:%02d.%06d%s", local ? local->tm_hour : 0, local ? local->tm_min : 0,
                      local ? local->tm_sec : 0, micros, suffix ? suffix : "");
}

char* newLogTimeString() {
  char* text = static_cast<char*>(gen_hook_zalloc(16, 1));
  if (text) formatLogTime(text, 16, "");
  return text;
}

const char* staticLogTimeString() {
  static char text[16];
  formatLogTime(text, sizeof text, "");
  return text;
}

char* stpLogTime() { return newLogTimeString(); }
