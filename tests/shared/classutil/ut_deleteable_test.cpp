/*
 * Checks that objects registered for deletion are destroyed when the process exits, in order of
 * rising priority. Each case runs in a death test child that installs a fake trace host and calls
 * std::exit. Destructors and the exit pass both log to that host, and an atexit handler prints the
 * events to standard error, where the whole text is compared.
 */
#include "ut_deleteable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_trace_host.h"
#include "varlo.h"

namespace {

using ::testing::ExitedWithCode;

// Traces its own deletion, so that the deletions and the exit pass's events
// come out as one sequence.
class Tracked : public DeleteAble {
 public:
  explicit Tracked(std::string name) : m_name(std::move(name)) {}
  ~Tracked() override { varlo_log_text("test", ("deleted " + m_name).c_str()); }

 private:
  std::string m_name;
};

// Registered before the exit pass, so it runs after it: prints every text
// event the fake host received, one a line.
void print_events() {
  for (const fake_trace::EmitCall& call : fake_trace::emitted()) {
    std::fprintf(stderr, "%s: %s\n", call.category.value_or("").c_str(), call.text.value_or("").c_str());
  }
  std::fprintf(stderr, "end\n");
}

// Call this before the first registerForDeletion. Handlers run in reverse order of registration,
// so a later call would print the events before the exit pass had produced them.
void start_recording() {
  fake_trace::HostOptions options;
  options.with_emit = true;
  fake_trace::install(options);
  std::atexit(print_events);
}

// Lower numbers go first, negative ones included, and the two objects at 2.0 keep their order of
// registration. The null at 0.5 leaves no trace in the output.
TEST(DeleteAble, ExitDeletesInPriorityThenRegistrationOrder) {
  // The threadsafe style starts the test binary afresh for the child, so handlers registered
  // earlier in the parent are not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        start_recording();
        DeleteAble::registerForDeletion(new Tracked("first 2.0"), 2.0f);
        DeleteAble::registerForDeletion(new Tracked("1.0"), 1.0f);
        DeleteAble::registerForDeletion(new Tracked("second 2.0"), 2.0f);
        DeleteAble::registerForDeletion(nullptr, 0.5f);
        DeleteAble::registerForDeletion(new Tracked("-3.0"), -3.0f);
        std::exit(0);
      },
      ExitedWithCode(0),
      testing::Eq("deleteable: zap_them: called\n"
                  "test: deleted -3.0\n"
                  "test: deleted 1.0\n"
                  "test: deleted first 2.0\n"
                  "test: deleted second 2.0\n"
                  "deleteable: zap_them: returning\n"
                  "end\n"));
}

TEST(DeleteAble, ObjectsRegisteredDuringThePassAreNotDeletedByIt) {
  // A destructor that registers another object.
  class Registering : public DeleteAble {
   public:
    // Priority 0.0 would put this object ahead of both others, but it arrives while the pass is
    // already running, so no line reports its deletion.
    ~Registering() override { DeleteAble::registerForDeletion(new Tracked("late"), 0.0f); }
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        start_recording();
        DeleteAble::registerForDeletion(new Registering(), 1.0f);
        DeleteAble::registerForDeletion(new Tracked("regular"), 2.0f);
        std::exit(0);
      },
      ExitedWithCode(0),
      testing::Eq("deleteable: zap_them: called\n"
                  "test: deleted regular\n"
                  "deleteable: zap_them: returning\n"
                  "end\n"));
}

// Even the called and returning lines are absent here, so the pass depends on something having
// been registered.
TEST(DeleteAble, NothingRegisteredMeansNoExitPass) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        start_recording();
        std::exit(0);
      },
      ExitedWithCode(0), testing::Eq("end\n"));
}

}  // namespace
