#pragma once
// The failures that a fault injector stages call by call: for each kind of
// call, the next `times` calls fail with an error (-1: all of them). Every
// call is counted, failed or not.
#include <cerrno>

template <int Kinds>
class StagedFailures {
 public:
  void fail(int kind, int err, int times) { m_failures[kind] = Failure{err, times}; }
  int calls(int kind) const { return m_counts[kind]; }

  // Counts a call of the kind; true, with errno set, when it is to fail.
  bool take(int kind) {
    ++m_counts[kind];
    Failure& failure = m_failures[kind];
    if (failure.times == 0) return false;
    if (failure.times > 0) --failure.times;
    errno = failure.err;
    return true;
  }

 private:
  struct Failure {
    int err = 0;
    int times = 0;
  };
  Failure m_failures[Kinds];
  int m_counts[Kinds] = {};
};
