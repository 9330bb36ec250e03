#pragma once
// Running a scenario in a child process, for behaviour that is process-wide
// or happens once per process. The scenario records failed checks; the child
// prints them and exits 1, or exits 0 when every check held:
//   EXPECT_EXIT(run_child_scenario([] (ChildChecks& c) { ... }),
//               ::testing::ExitedWithCode(0), "");
#include <functional>
#include <string>
#include <vector>

#include "genout.h"

struct ChildChecks {
  std::string failures;
  void check(bool ok, const char* what, int line);
};

#define CHILD_CHECK(checks, condition) (checks).check((condition), #condition, __LINE__)

[[noreturn]] void run_child_scenario(const std::function<void(ChildChecks&)>& scenario);

// Messages sent through the message hook, as "code:text", while installed.
struct MessageCapture {
  MessageCapture();
  ~MessageCapture();
  bool contains(GenMessageCode code, const std::string& text) const;
  std::vector<std::string> lines;
  GenMessageHook previous;
};
