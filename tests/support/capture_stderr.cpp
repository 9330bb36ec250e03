#include "capture_stderr.h"

#include <gtest/gtest.h>

#include <cstdio>

StderrCapture::StderrCapture() : active_(true) {
  std::fflush(stderr);
  testing::internal::CaptureStderr();
}

StderrCapture::~StderrCapture() { take(); }

std::string StderrCapture::take() {
  if (!active_) return std::string();
  active_ = false;
  std::fflush(stderr);
  return testing::internal::GetCapturedStderr();
}
