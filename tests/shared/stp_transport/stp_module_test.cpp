// Two of our own endpoints in two separately loaded copies of the endpoint
// test module, joined by an in-process buffer pair: each copy has its own
// process-wide STP state (transport ids, call contexts, message depth), as
// two peers in two processes have.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_copy.h"
#include "plat_module.h"
#include "stp_endpoint_module.h"
#include "watchdog.h"

namespace {

template <class Fn>
void take(void* handle, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(plat_dlsym(handle, name));
  ASSERT_NE(*out, nullptr) << name;
}

void resolve(void* handle, ProbeModule& m) {
  ASSERT_NE(handle, nullptr);
  take(handle, "probe_open", &m.open);
  take(handle, "probe_fields", &m.fields);
  take(handle, "probe_attach", &m.attach);
  take(handle, "probe_send_negotiate", &m.sendNegotiate);
  take(handle, "probe_negotiate", &m.negotiate);
  take(handle, "probe_await_tags", &m.awaitTags);
  take(handle, "probe_ask", &m.ask);
  take(handle, "probe_nested", &m.nested);
  take(handle, "probe_depths", &m.depths);
  take(handle, "probe_message_depth", &m.messageDepth);
  take(handle, "probe_close", &m.close);
}

std::vector<int> depthsOf(const ProbeModule& m) {
  std::vector<int> out(16);
  out.resize(static_cast<size_t>(m.depths(out.data(), static_cast<int>(out.size()))));
  return out;
}

TEST(TwoModuleCopies, NegotiateAndExchangeWithStateOfTheirOwn) {
  Watchdog watchdog(std::chrono::seconds(60), "the two module copies' waits on each other");
  ModuleCopy first(STP_ENDPOINT_MODULE_PATH, "stp_endpoint_a.so");
  ModuleCopy second(STP_ENDPOINT_MODULE_PATH, "stp_endpoint_b.so");
  ProbeModule a{};
  ProbeModule b{};
  ASSERT_NO_FATAL_FAILURE(resolve(first.load(), a));
  ASSERT_NO_FATAL_FAILURE(resolve(second.load(), b));
  ASSERT_NE(first.raw_handle(), second.raw_handle());

  // Each copy numbers its own transports.
  EXPECT_EQ(a.open(2, 1), 1);
  EXPECT_EQ(b.open(1, 2), 1);
  ProbeFields fa{};
  ProbeFields fb{};
  a.fields(&fa);
  b.fields(&fb);
  EXPECT_NE(fa.ready, fb.ready) << "each copy has its own data-ready callback";
  ASSERT_EQ(a.attach(&fb), 1);
  ASSERT_EQ(b.attach(&fa), 1);

  EXPECT_EQ(a.sendNegotiate(), 0);
  EXPECT_EQ(b.negotiate(), 0);
  EXPECT_EQ(a.awaitTags(), 0);

  char answer[64] = {};
  EXPECT_EQ(a.ask("from a", answer, sizeof answer), 0);
  EXPECT_STREQ(answer, "re:from a");
  EXPECT_EQ(b.ask("from b", answer, sizeof answer), 0);
  EXPECT_STREQ(answer, "re:from b");

  // a asks nested 3; b handles it and asks nested 2 back; and so on. Each
  // copy counts only its own messages: b handles its first at depth 1.
  int sum = -1;
  EXPECT_EQ(a.nested(3, &sum), 0);
  EXPECT_EQ(sum, 3 + 2 + 1);
  EXPECT_EQ(depthsOf(a), (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(depthsOf(b), (std::vector<int>{1, 1, 3}));
  EXPECT_EQ(a.messageDepth(), 0);
  EXPECT_EQ(b.messageDepth(), 0);

  a.close();
  b.close();
}

}  // namespace
