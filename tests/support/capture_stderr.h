#pragma once
// Collects what the code under test writes to standard error (descriptor 2,
// so unbuffered descriptor writes are caught as well as stdio).
#include <string>

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Ends the capture and returns everything written since it began.
  std::string take();

 private:
  bool m_active;
};
