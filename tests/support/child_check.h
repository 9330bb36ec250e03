#pragma once
// Checks for bodies that run in a child process (behaviour that happens
// once per process): a failed check reports to standard error and ends the
// child with code 1 (CHILD_CHECK_STREQ takes a C text and a std::string
// or text that is never null); RUN_IN_CHILD expects the body to finish with code 0.
// RUN_IN_FRESH_CHILD does the same in a child that starts the test program
// anew and runs only the current test, so that what a process does once
// (and what earlier tests left) starts unset there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define CHILD_CHECK(cond)                                                                      \
  do {                                                                                         \
    if (!(cond)) {                                                                             \
      std::fprintf(stderr, "child check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);   \
      std::fflush(stderr);                                                                     \
      std::_Exit(1);                                                                           \
    }                                                                                          \
  } while (0)

#define CHILD_CHECK_STREQ(actual, expected)                                                          \
  do {                                                                                               \
    const char* child_a_ = (actual);                                                                 \
    const std::string child_e_ = (expected);                                                         \
    if (!child_a_ || child_e_ != child_a_) {                                                         \
      std::fprintf(stderr, "child check failed: %s is \"%s\", expected \"%s\" (%s:%d)\n", #actual, \
                   child_a_ ? child_a_ : "(null)", child_e_.c_str(), __FILE__, __LINE__);            \
      std::fflush(stderr);                                                                           \
      std::_Exit(1);                                                                                 \
    }                                                                                                \
  } while (0)

#define RUN_IN_CHILD(...)                                           \
  do {                                                              \
    auto child_body_ = [&]() { __VA_ARGS__; };                      \
    EXPECT_EXIT(                                                    \
        {                                                           \
          child_body_();                                            \
          std::fflush(nullptr);                                     \
          std::_Exit(0);                                            \
        },                                                          \
        ::testing::ExitedWithCode(0), "");                          \
  } while (0)

#define RUN_IN_FRESH_CHILD(...)                                      \
  do {                                                               \
    const std::string child_style_ = GTEST_FLAG_GET(death_test_style); \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                  \
    RUN_IN_CHILD(__VA_ARGS__);                                       \
    GTEST_FLAG_SET(death_test_style, child_style_);                  \
  } while (0)
