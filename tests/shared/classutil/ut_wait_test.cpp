/*
 * Tests when a wait for a child process counts as settled: after an exit, a timeout with or
 * without a kill, and a failed wait. Child starts a real probe program and cleans it up in its
 * destructor, so a test may leave it running. The kill callback records its calls in two globals
 * that SetUp clears before each WaitTest. Messages are compared word for word, on captured stderr
 * or as traces from a death-test child. Where a wait must fail or time out on demand,
 * plat_set_wait_function swaps in a stub and hands back the function to restore.
 */
#include "ut_wait.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture_stderr.h"
#include "fake_trace_host.h"
#include "plat_spawn.h"
#include "plat_wait.h"
#include "prog_name_scope.h"
#include "ut_pipe.h"
#include "watchdog.h"

namespace {

// A started probe child: its process handle, reaped and closed at the end.
struct Child {
  explicit Child(const char* action) {
    std::string path = COMMAND_PROBE_PATH;
    // The array points into path, which therefore has to outlive the spawn call; the count of 2
    // passed below leaves out the closing null.
    char* argv[] = {path.data(), const_cast<char*>(action), nullptr};
    EXPECT_TRUE(ut_spawn_argv(argv, 2, &handle, nullptr, nullptr, nullptr, false, nullptr, false, nullptr, nullptr));
  }
  ~Child() {
    // The order matters: kill first so that a hanging child ends, then wait for that end, and
    // close the handle last because the wait still needs it.
    ut_terminate_process(handle);
    PlatHandle process = os();
    plat_wait(1, &process, 20000, 0, 0);
    plat_close_handle(process);
  }
  // Goes through uint32_t so that a handle with its top bit set is not sign-extended.
  PlatHandle os() const { return static_cast<PlatHandle>(static_cast<uint32_t>(handle)); }
  // 1 ended, 0 still runs.
  int state(uint32_t* code) const { return plat_process_exit_code(os(), code); }
  int handle = 0;
};

// Globals, because the callback is a plain function without a context argument.
int kill_calls = 0;
std::string killed_name;
void on_kill(int, const char* name) {
  ++kill_calls;
  // A null name is replaced, since a std::string cannot be assigned from a null pointer.
  killed_name = name ? name : "(null)";
}

struct WaitTest : ::testing::Test {
  void SetUp() override {
    kill_calls = 0;
    killed_name.clear();
  }
  ProgNameScope name{"waiter"};
  Watchdog dog;
};

TEST_F(WaitTest, AChildThatEndedIsSettledQuietly) {
  Child child("exit:0");
  StderrCapture err;
  EXPECT_TRUE(ut_wait_for_child(child.handle, "kid", 20000, true, true, on_kill));
  EXPECT_EQ(err.take(), "");
  EXPECT_EQ(kill_calls, 0);
}

TEST_F(WaitTest, AChildThatOutlivesItsTimeIsReportedAndTerminated) {
  Child child("hang");
  StderrCapture err;
  // A child killed after its timeout counts as settled, so the result is true as for a clean exit.
  EXPECT_TRUE(ut_wait_for_child(child.handle, "kid", 20, true, true, on_kill));
  EXPECT_EQ(err.take(), "waiter: kid (handle=" + std::to_string(child.handle) +
                            ") took more than 20 msecs to shut down, terminating process\n");
  EXPECT_EQ(kill_calls, 1);
  EXPECT_EQ(killed_name, "kid");
  PlatHandle process = child.os();
  // The kill may still be under way when the call returns, so the exit code is read only after
  // this wait.
  ASSERT_EQ(plat_wait(1, &process, 20000, 0, 0), PLAT_WAIT_OBJECT_0);
  uint32_t code = 0;
  ASSERT_EQ(child.state(&code), 1);
  EXPECT_NE(code, 0u);  // a killed child does not look like a clean exit
}

TEST_F(WaitTest, WithoutKillTheChildIsLeftRunning) {
  Child child("hang");
  StderrCapture err;
  // The null name is printed as nothing, which leaves two blanks in the message, and without a
  // kill the words about terminating are missing.
  EXPECT_FALSE(ut_wait_for_child(child.handle, nullptr, 20, true, false, on_kill));
  EXPECT_EQ(err.take(),
            "waiter:  (handle=" + std::to_string(child.handle) + ") took more than 20 msecs to shut down\n");
  EXPECT_EQ(kill_calls, 0);
  uint32_t code = 0;
  EXPECT_EQ(child.state(&code), 0);
  StderrCapture quiet;
  // A timeout of 0 with the warning off only polls: the child still runs, so the result is false
  // and nothing is printed.
  EXPECT_FALSE(ut_wait_for_child(child.handle, "kid", 0, false, false, nullptr));
  EXPECT_EQ(quiet.take(), "");
}

uint32_t failing_wait(uint32_t, const PlatHandle*, int32_t, uint32_t, uint32_t) { return PLAT_WAIT_FAILED; }
uint32_t timed_out_wait(uint32_t, const PlatHandle*, int32_t, uint32_t, uint32_t) { return PLAT_WAIT_TIMEOUT; }

TEST_F(WaitTest, AFailedWaitOrKillIsNotSettled) {
  Child child("hang");
  PlatWaitFn old = plat_set_wait_function(failing_wait);
  EXPECT_FALSE(ut_wait_for_child(child.handle, "kid", 20, false, true, on_kill));
  // The real wait function is back before the child's destructor has to wait for its process.
  plat_set_wait_function(old);
  EXPECT_EQ(kill_calls, 0);
  // A handle that is no process: the kill fails.
  old = plat_set_wait_function(timed_out_wait);
  EXPECT_FALSE(ut_wait_for_child(0x7ffffff0, "ghost", 20, false, true, on_kill));
  plat_set_wait_function(old);
  // The callback ran although the kill then failed, so a call to it does not prove that the
  // process is gone.
  EXPECT_EQ(kill_calls, 1);
  EXPECT_FALSE(ut_check_wait_result(child.handle, "kid", 1234, 20, false, false, nullptr));
}

TEST_F(WaitTest, ChildrenAreDoneExactlyWhenTheirWaitSettled) {
  Child a("exit:0"), b("hang"), c("exit:3");
  // Leaves out b, which hangs and would use up the whole 20 seconds.
  for (const Child* ended : {&a, &c}) {  // both have ended before the short waits begin
    PlatHandle process = ended->os();
    ASSERT_EQ(plat_wait(1, &process, 20000, 0, 0), PLAT_WAIT_OBJECT_0);
  }
  UTChildProcess children[3] = {{"a", a.handle}, {UTString("b"), b.handle}, {"c", c.handle}};
  StderrCapture err;
  // Warns but does not kill, so b is reported, keeps m_done at 0 and goes on running.
  ut_wait_for_children(3, children, 200, true, false);
  std::string text = err.take();
  EXPECT_EQ(children[0].m_done, 1);
  EXPECT_EQ(children[1].m_done, 0);
  EXPECT_EQ(children[2].m_done, 1);
  EXPECT_NE(text.find("waiter: b (handle="), std::string::npos);
  uint32_t code = 0;
  EXPECT_EQ(b.state(&code), 0);
  UTChildProcess empty;
  EXPECT_EQ(empty.m_handle, 0);
  EXPECT_TRUE(empty.m_name.isNull());
  EXPECT_EQ(empty.m_done, 0);
}

// Prints the trace texts of the fake host, one a line.
void print_traces() {
  for (const fake_trace::EmitCall& call : fake_trace::emitted())
    std::fprintf(stderr, "%s: %s|", call.category.value_or("").c_str(), call.text.value_or("").c_str());
}

// The handles belong to no process, so each real wait returns -1; 0x7ffffff0 appears in the traces
// as 2147483632. Handle 77 is never waited on, because its result is passed in directly. A null
// name shows as (null) in the opening trace but as nothing in the result line.
TEST(WaitTrace, EveryStepIsTracedUnderUtWaitpid) {
  EXPECT_EXIT(
      {
        ProgNameScope name("waiter");
        fake_trace::HostOptions options;
        options.with_emit = true;
        fake_trace::install(options);
        ut_wait_for_child(0x7ffffff0, nullptr, 5, false, true, nullptr);
        ut_check_wait_result(77, "kid", PLAT_WAIT_OBJECT_0, 5, false, false, nullptr);
        UTChildProcess ghost("ghost", 0x7ffffff1);
        ut_wait_for_children(1, &ghost, 9, true, true);
        print_traces();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      ::testing::Eq("ut_waitpid: ut_wait_for_child: pid=2147483632,name='(null)', timeout=5, "
                    "warn_if_no_exit=false, kill_if_no_exit=true|"
                    "ut_waitpid:  (handle=2147483632) wait returned -1|"
                    "ut_waitpid: kid (handle=77) exited|"
                    "ut_waitpid: ut_wait_for_children: num_children=1,timeout=9,warn_if_no_exit=true,"
                    "kill_if_no_exit=true|"
                    "ut_waitpid: ut_wait_for_children: WaitForSingleObject(2147483633,9)|"
                    "ut_waitpid: ut_wait_for_children: WaitForSingleObject(2147483633,9) returns -1|"
                    "ut_waitpid: ghost (handle=2147483633) wait returned -1|"));
}

TEST(WaitHelpers, ProgramLabelAndStatusWords) {
  {
    // With no program name set, the label falls back to a fixed word.
    ProgNameScope none(nullptr);
    EXPECT_STREQ(ut_program_label(), "QUENT");
  }
  ProgNameScope named("prog");
  EXPECT_STREQ(ut_program_label(), "prog");
  EXPECT_TRUE(ut_wait_status_exited(0x1234));
  // The code is the low byte of the status word: 0x1234 gives 0x34.
  EXPECT_EQ(ut_wait_status_code(0x1234), 0x34);
}

}  // namespace
