/*
 * Checks a table of optional callbacks that can take over macro queries, command evaluation, read
 * permission, file opening and header writing. The static FileAccessHooks methods take the table
 * as an argument and fall back to a default when it is null or has no callback set. Logging
 * callbacks note their arguments in a Log, so one comparison covers both arguments and order. The
 * last test reaches an empty table through a preprocessor.
 */
#include "ut_fileaccess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gen_filestat.h"
#include "gen_string.h"
#include "indgen.h"
#include "ut_preproc.h"

namespace {

// Passed to set() as the user pointer, which every callback casts back to this type. It must
// outlive the hooks, because destroying them logs here as well.
struct Log {
  std::vector<std::string> calls;
};

void logDestroy(void* user) { static_cast<Log*>(user)->calls.push_back("destroy"); }
// True differs from the default answer, as does the false of logAllowRead, so a result shows that
// the callback was really used.
bool logIsDefined(void* user, const char* name) {
  static_cast<Log*>(user)->calls.push_back(std::string("isDefined ") + name);
  return true;
}
const char* logGetValue(void* user, const char* name) {
  static_cast<Log*>(user)->calls.push_back(std::string("getValue ") + name);
  return "v";
}
// The text must come from the heap because whoever calls evalCommand frees the result with
// gen_hook_free.
char* logEvalCommand(void* user, const char* command) {
  static_cast<Log*>(user)->calls.push_back(std::string("evalCommand ") + command);
  return gen_strdup("7");
}
bool logAllowRead(void* user, const char* including, const char* path, int depth) {
  static_cast<Log*>(user)->calls.push_back(std::string("allowRead ") + (including ? including : "-") + " " + path +
                                           " " + std::to_string(depth));
  return false;
}
FILE* logOpenFile(void* user, const char* path, const char* mode) {
  static_cast<Log*>(user)->calls.push_back(std::string("openFile ") + path + " " + mode);
  return nullptr;
}
void logWriteHeader(void* user, FILE*, const char* prefix, bool flat) {
  static_cast<Log*>(user)->calls.push_back(std::string("writeHeader ") + (prefix ? prefix : "-") + " " +
                                           (flat ? "flat" : "nested"));
}

TEST(FileAccessHooks, DefaultsWithoutTableOrCallbacks) {
  FileAccessHooks empty;
  // A null table and an empty one must behave alike: names are undefined, commands give null,
  // reading is allowed and files are opened directly.
  for (FileAccessHooks* hooks : {static_cast<FileAccessHooks*>(nullptr), &empty}) {
    EXPECT_FALSE(FileAccessHooks::isDefined(hooks, "X"));
    EXPECT_EQ(FileAccessHooks::getValue(hooks, "X"), nullptr);
    EXPECT_EQ(FileAccessHooks::evalCommand(hooks, "c"), nullptr);
    EXPECT_TRUE(FileAccessHooks::allowRead(hooks, nullptr, "p", 0));
    // There is no result to compare; the call only has to return when there is no callback to
    // forward to.
    FileAccessHooks::writeHeader(hooks, stdout, "  ", false);
    FILE* stream = FileAccessHooks::openFile(hooks, FLASH_FIXTURE_DIR "/config/defs/top.cfg", "rt");
    ASSERT_NE(stream, nullptr);
    // Reading the first byte shows that the default really opened the fixture file.
    EXPECT_EQ(fgetc(stream), 't');
    gen_fclose(stream);
    EXPECT_EQ(FileAccessHooks::openFile(hooks, FLASH_FIXTURE_DIR "/config/none.cfg", "rt"), nullptr);
  }
  FileAccessHooks::destroy(nullptr, true);
  FileAccessHooks::destroy(new FileAccessHooks, true);
}

TEST(FileAccessHooks, EveryCallbackGetsItsArguments) {
  Log log;
  auto* hooks = new FileAccessHooks;
  hooks->set(&log, logDestroy, logIsDefined, logGetValue, logEvalCommand, logAllowRead, logOpenFile, logWriteHeader);
  EXPECT_TRUE(FileAccessHooks::isDefined(hooks, "N"));
  EXPECT_STREQ(FileAccessHooks::getValue(hooks, "N"), "v");
  char* result = FileAccessHooks::evalCommand(hooks, "cmd");
  EXPECT_STREQ(result, "7");
  gen_hook_free(result);
  EXPECT_FALSE(FileAccessHooks::allowRead(hooks, "inc", "p", 2));
  EXPECT_EQ(FileAccessHooks::openFile(hooks, "p", "wt"), nullptr);
  FileAccessHooks::writeHeader(hooks, stdout, nullptr, true);
  // With false the table itself stays allocated, so it can be passed to destroy again below with
  // true. The log is compared between the two calls and therefore expects a single destroy.
  FileAccessHooks::destroy(hooks, false);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"isDefined N", "getValue N", "evalCommand cmd", "allowRead inc p 2",
                                                 "openFile p wt", "writeHeader - flat", "destroy"}));
  FileAccessHooks::destroy(hooks, true);
}

TEST(FileAccessHooks, EmptyTableGivesZeroForEnvAndEvalCmd) {
  FileAccessHooks empty;
  simple_preprocessor* pp = simple_preprocessor::create('%', nullptr, &empty);
  // With no callbacks all three terms are 0, so the condition is false and the block is skipped,
  // even when HOME is set in the real environment.
  pp->processDirective("%if env(HOME) || eval_cmd(ls) || defined(HOME)");
  EXPECT_TRUE(pp->isSkipping());
  pp->processDirective("%endif");
  // The table is a local object that the preprocessor points to, so pp is deleted while the table
  // still exists.
  delete pp;
}

}  // namespace
