/*
 * Wraps GoogleTest's stderr capture so that it ends exactly once, by take() or else by the
 * destructor.
 */
#include "capture_stderr.h"

#include <gtest/gtest.h>

#include <cstdio>

StderrCapture::StderrCapture() : m_active(true) {
  std::fflush(stderr);
  testing::internal::CaptureStderr();
}

StderrCapture::~StderrCapture() { take(); }

std::string StderrCapture::take() {
  if (!m_active) return std::string();
  m_active = false;
  std::fflush(stderr);
  return testing::internal::GetCapturedStderr();
}
