// The runtime's algorithms that inputs can make large, each beside the
// standard alternative and each at two sizes, n and 10n, so that the growth
// shows: a case that grows near n log n takes a little over ten times as
// long for the larger size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "gen_charbuf.h"
#include "gen_path.h"
#include "gen_sort.h"
#include "plat_socket.h"
#include "plat_sockpoll.h"
#include "ut_attrfile.h"
#include "ut_idle.h"

namespace {

// ---- Sorting with many equal keys ------------------------------------------

int compare_ints(void*, const void* a, const void* b) {
  int x = *static_cast<const int*>(a);
  int y = *static_cast<const int*>(b);
  // Yields 1, 0 or -1. Returning x - y instead would overflow for operands far apart, such as the
  // smallest int and 1.
  return (x > y) - (x < y);
}

std::vector<int> few_distinct(size_t n) {
  std::vector<int> keys(n);
  uint32_t state = 12345;
  for (int& key : keys) {
    state = state * 1103515245u + 12345u;
    // After the shift the value is at most 65535, so the cast cannot turn negative and the keys
    // are 0 to 3. The first state, 3554416254, gives 54236 and so key 0. The upper bits are used
    // because the low ones repeat after a few steps.
    key = static_cast<int>(state >> 16) % 4;
  }
  return keys;
}

std::vector<int> sawtooth(size_t n) {
  std::vector<int> keys(n);
  // Rising runs of 0 to 99: 10000 keys make 100 runs, with each value occurring 100 times. Unlike
  // few_distinct, this input has order in it as well as duplicates.
  for (size_t i = 0; i < n; ++i) keys[i] = static_cast<int>(i % 100);
  return keys;
}

template <std::vector<int> (*Make)(size_t)>
void BM_GenQsort(benchmark::State& state) {
  // The input maker is a template argument, so one body serves both inputs. The input is built
  // once and kept unchanged.
  const std::vector<int> input = Make(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Sorting works in place, so each pass needs a new unsorted copy; otherwise all passes after
    // the first would sort sorted keys. The copy is timed here and in BM_StdSort alike.
    std::vector<int> keys = input;
    gen_qsort(nullptr, keys.data(), keys.size(), sizeof(int), compare_ints, nullptr);
    benchmark::DoNotOptimize(keys.data());
  }
}

template <std::vector<int> (*Make)(size_t)>
void BM_StdSort(benchmark::State& state) {
  const std::vector<int> input = Make(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<int> keys = input;
    // Compares the ints directly, whereas the other case goes through compare_ints, so part of any
    // constant difference is the price of the callback. The growth from one size to the next is
    // what to compare.
    std::sort(keys.begin(), keys.end());
    benchmark::DoNotOptimize(keys.data());
  }
}
BENCHMARK(BM_GenQsort<few_distinct>)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdSort<few_distinct>)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenQsort<sawtooth>)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdSort<sawtooth>)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// ---- Path folding -----------------------------------------------------------

// "d/d/.../d/../../.." with n folds, and a following name.
std::string folding_path(size_t folds) {
  // Two folds give "/top/dir/dir/../../leaf", which folds to "/top/leaf". The length is 7n + 9, so
  // 1000 folds make 7009 characters.
  std::string path = "/top/";
  for (size_t i = 0; i < folds; ++i) path += "dir/";
  for (size_t i = 0; i < folds; ++i) path += "../";
  return path + "leaf";
}

void BM_GenPathFold(benchmark::State& state) {
  const std::string input = folding_path(static_cast<size_t>(state.range(0)));
  std::vector<char> path(input.size() + 1);
  for (auto _ : state) {
    // Folding changes the buffer itself, so the input is restored each time, terminator included.
    // Without this, later passes would get a path with nothing left to fold.
    std::memcpy(path.data(), input.c_str(), input.size() + 1);
    gen_path_fold(path.data());
    benchmark::DoNotOptimize(path.data());
  }
}

// One pass over the components with a stack of kept ones.
void BM_StackPathFold(benchmark::State& state) {
  const std::string input = folding_path(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Offset and length of each component still standing; they point into the input, so no text is
    // copied until the result is put together.
    std::vector<std::pair<size_t, size_t>> kept;
    size_t at = 1;
    // Position input.size() is let in so that a path ending in a slash yields one last, empty
    // component, which is then dropped. After the final component, at becomes size + 1 and the
    // loop ends.
    while (at <= input.size()) {
      size_t end = input.find('/', at);
      if (end == std::string::npos) end = input.size();
      size_t length = end - at;
      // A ".." takes back the latest kept component. In this input "top" lies below the folded
      // directories, so there is always something to pop: top, dir, dir shrinks to top, and leaf
      // is added after it.
      if (length == 2 && input.compare(at, 2, "..") == 0 && !kept.empty()) {
        kept.pop_back();
      } else if (length != 0 && !(length == 1 && input[at] == '.')) {
        kept.emplace_back(at, length);
      }
      at = end + 1;
    }
    std::string out;
    // Each kept component gets its slash in front, so the result starts with one and has none at
    // the end.
    for (auto [from, length] : kept) out.append("/").append(input, from, length);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_GenPathFold)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StackPathFold)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// ---- Timers -----------------------------------------------------------------

struct QuietTimer : TimerListener {
  // Read after the firing loops, so that the callbacks have a result that is used.
  int fired = 0;
  void timerExpired(int32_t) override { ++fired; }
};

// Deadlines spread over a minute, in no particular order.
int32_t spread_interval(int i, int n) {
  // The prime 7919 shares no factor with 1000 or 10000, so each index gets its own slot. For n =
  // 1000, index 1 lands in slot 919 and gets 1000 + 919 * 60 = 56140, while index 2 gets 51280.
  // The product with 60000 is a 32-bit one: it fits for n = 10000, but would overflow beyond n =
  // 35792.
  return 1000 + static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % n) * 60000 / n;
}

void BM_IdleAddTimers(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Sized once and never resized, because the notifier is handed the addresses of the elements.
  std::vector<QuietTimer> timers(static_cast<size_t>(n));
  for (auto _ : state) {
    // Built and destroyed in each pass, so tearing down n timers is part of the time, as it is for
    // the multimap.
    IdleNotifier notifier;
    for (int i = 0; i < n; ++i) notifier.addTimer(&timers[static_cast<size_t>(i)], spread_interval(i, n));
    benchmark::DoNotOptimize(notifier.timeUntilNextTimer(false));
  }
}

void BM_MultimapAddTimers(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<QuietTimer> timers(static_cast<size_t>(n));
  for (auto _ : state) {
    // A multimap, so that timers with equal deadlines can stand side by side. Its first key
    // answers the question that timeUntilNextTimer is asked above.
    std::multimap<int64_t, TimerListener*> deadlines;
    for (int i = 0; i < n; ++i) deadlines.emplace(spread_interval(i, n), &timers[static_cast<size_t>(i)]);
    benchmark::DoNotOptimize(deadlines.begin()->first);
  }
}
BENCHMARK(BM_IdleAddTimers)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MultimapAddTimers)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Every timer is due in every pass: each pass fires and re-arms all of them.
void BM_IdleFireAllTimers(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<QuietTimer> timers(static_cast<size_t>(n));
  // Declared after the timers and so destroyed before them, while the listeners it was given still
  // exist.
  IdleNotifier notifier;
  // Added once, outside the timing; the loop only passes over timers that are already there.
  for (int i = 0; i < n; ++i) notifier.addTimer(&timers[static_cast<size_t>(i)], 0);
  for (auto _ : state) notifier.notifyTimers(false);
  benchmark::DoNotOptimize(timers[0].fired);
}

void BM_MultimapFireAllTimers(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<QuietTimer> timers(static_cast<size_t>(n));
  std::multimap<int64_t, TimerListener*> deadlines;
  for (int i = 0; i < n; ++i) deadlines.emplace(0, &timers[static_cast<size_t>(i)]);
  // Stays 0, the same as every deadline, so all entries are due in each pass and return with an
  // equal key.
  int64_t now = 0;
  for (auto _ : state) {
    std::vector<TimerListener*> due;
    // The due entries are all taken out before any is put back. Re-arming inside this loop would
    // insert keys that are again <= now, and it would never end. erase returns the next position,
    // so the loop has no step of its own.
    for (auto it = deadlines.begin(); it != deadlines.end() && it->first <= now;) {
      due.push_back(it->second);
      it = deadlines.erase(it);
    }
    // Re-armed before any callback runs, so the map is complete again by the time a listener is
    // called.
    for (TimerListener* timer : due) deadlines.emplace(now, timer);
    for (TimerListener* timer : due) timer->timerExpired(static_cast<int32_t>(now));
  }
  benchmark::DoNotOptimize(timers[0].fired);
}
BENCHMARK(BM_IdleFireAllTimers)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MultimapFireAllTimers)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// n timers removed listener by listener, in another order than added (the
// adding is not timed).
void BM_IdleRemoveTimers(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<QuietTimer> timers(static_cast<size_t>(n));
  for (auto _ : state) {
    state.PauseTiming();
    // Held by pointer so that the notifier can be destroyed at a chosen point, inside the paused
    // part, and not at the end of the timed scope.
    auto notifier = std::make_unique<IdleNotifier>();
    for (int i = 0; i < n; ++i) notifier->addTimer(&timers[static_cast<size_t>(i)], spread_interval(i, n));
    state.ResumeTiming();
    // As 7 shares no factor with 1000 or 10000, every timer is removed exactly once. With n = 1000
    // the order is 0, 7, 14 up to 994, then 1, 8 and so on, so the removals do not follow the
    // order of adding.
    for (int i = 0; i < n; ++i) notifier->removeTimer(&timers[static_cast<size_t>((static_cast<int64_t>(i) * 7) % n)]);
    benchmark::DoNotOptimize(notifier->timeUntilNextTimer(false));
    state.PauseTiming();
    notifier.reset();
    state.ResumeTiming();
  }
}

void BM_MultimapRemoveTimers(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<QuietTimer> timers(static_cast<size_t>(n));
  for (auto _ : state) {
    state.PauseTiming();
    std::multimap<int64_t, TimerListener*> deadlines;
    // Deadlines are sorted by time, so finding a listener there would mean walking the whole map.
    // This second index leads straight to its entries; the stored iterators stay valid while other
    // entries come and go.
    std::unordered_multimap<TimerListener*, std::multimap<int64_t, TimerListener*>::iterator> byListener;
    for (int i = 0; i < n; ++i) {
      TimerListener* timer = &timers[static_cast<size_t>(i)];
      byListener.emplace(timer, deadlines.emplace(spread_interval(i, n), timer));
    }
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) {
      auto [first, last] = byListener.equal_range(&timers[static_cast<size_t>((static_cast<int64_t>(i) * 7) % n)]);
      // The entries in deadlines go first, because their iterators are held in the index range
      // that the next statement erases.
      for (auto it = first; it != last; ++it) deadlines.erase(it->second);
      byListener.erase(first, last);
    }
    benchmark::DoNotOptimize(deadlines.empty());
  }
}
BENCHMARK(BM_IdleRemoveTimers)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MultimapRemoveTimers)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// ---- Attributes of one block -------------------------------------------------

std::vector<std::string> attribute_names(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("attribute_" + std::to_string(i));
  return names;
}

void BM_AttributeSetMany(benchmark::State& state) {
  const std::vector<std::string> names = attribute_names(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    AttributeNode node("block");
    // The names are all different, so each call adds an attribute. If each one searched through
    // those already present, the work would grow with the square of n, and the larger size would
    // take about a hundred times as long.
    for (size_t i = 0; i < names.size(); ++i) node.setInt32(names[i].c_str(), static_cast<int32_t>(i));
    benchmark::DoNotOptimize(node.getInt32(names.back().c_str(), 0));
  }
}

void BM_UnorderedMapSetMany(benchmark::State& state) {
  const std::vector<std::string> names = attribute_names(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<std::string, int32_t> node;
    // Like setInt32 above, it sets a value whether or not the name exists, so both cases do the
    // same logical work.
    for (size_t i = 0; i < names.size(); ++i) node.insert_or_assign(names[i], static_cast<int32_t>(i));
    benchmark::DoNotOptimize(node.find(names.back()));
  }
}
BENCHMARK(BM_AttributeSetMany)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnorderedMapSetMany)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_AttributeAppendString(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    AttributeNode node("block");
    // One attribute grows by ten characters per call. Copying the whole text on each append would
    // move about 5 MB for 1000 calls and 500 MB for 10000, so quadratic growth would stand out
    // between the two sizes.
    for (int i = 0; i < n; ++i) node.appendString("text", "0123456789");
    benchmark::DoNotOptimize(node.getString("text", nullptr));
  }
}

void BM_StdStringAppend(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "0123456789";
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_AttributeAppendString)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdStringAppend)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Removes every child, first to last (range 1 = 0) or last to first (1).
void BM_AttributeRemoveChildren(benchmark::State& state) {
  const std::vector<std::string> names = attribute_names(static_cast<int>(state.range(0)));
  // Both directions are measured because a search from one end of the children is short in one
  // order and long in the other.
  const bool from_last = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    AttributeNode node("block");
    std::vector<AttributeNode*> children;
    // The pointers are collected while building, so the timed loop removes children it already has
    // in hand and looks none up by name.
    for (const std::string& name : names) children.push_back(node.addChild(name.c_str()));
    if (from_last) std::reverse(children.begin(), children.end());
    state.ResumeTiming();
    for (AttributeNode* child : children) node.removeChild(child, true);
    benchmark::DoNotOptimize(node.firstChild());
  }
}

void BM_ListAndMapRemoveChildren(benchmark::State& state) {
  const std::vector<std::string> names = attribute_names(static_cast<int>(state.range(0)));
  const bool from_last = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::list<std::string> children;
    // Stands in for a lookup by name kept next to the ordered list, so each removal has to keep
    // two structures in step.
    std::multimap<std::string, std::list<std::string>::iterator> index;
    std::vector<std::list<std::string>::iterator> order;
    for (const std::string& name : names) {
      auto it = children.insert(children.end(), name);
      index.emplace(name, it);
      order.push_back(it);
    }
    if (from_last) std::reverse(order.begin(), order.end());
    state.ResumeTiming();
    for (auto it : order) {
      // Must come before the list erase, since *it is the string stored in the list node. Erasing
      // by key removes every entry of that name, which is exactly one here because the names are
      // distinct.
      index.erase(*it);
      children.erase(it);
    }
    benchmark::DoNotOptimize(children.empty());
  }
}
// Gives four cases: each of the two sizes with each of the two directions.
BENCHMARK(BM_AttributeRemoveChildren)->ArgsProduct({{1000, 10000}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListAndMapRemoveChildren)->ArgsProduct({{1000, 10000}, {0, 1}})->Unit(benchmark::kMicrosecond);

// ---- Short lines in a buffer that once held a long one ---------------------

constexpr int32_t kLongLine = 1 << 20;
// The text has 43 characters; the uses below pass sizeof - 1 to leave out the terminator.
const char kShortLine[] = "    page_size = 256 ; sector_size = 0x10000";

void BM_CharBufferLinesAfterLongLine(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CharBuffer line;
  // Done once before the loop, so that the short lines meet a buffer with 1 MiB reserved.
  line.reserve(kLongLine);
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      // The cost of this call is the point of the case. Were it to touch the whole reserved space,
      // 1000 lines would write about 1 GB for 43000 characters of text.
      line.clear();
      line.appendChars(kShortLine, sizeof kShortLine - 1);
    }
    benchmark::DoNotOptimize(line.text());
  }
}

void BM_StdStringLinesAfterLongLine(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string line;
  // Gives the string the same large capacity, so both cases start from the same state.
  line.reserve(kLongLine);
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      line.clear();
      line.append(kShortLine, sizeof kShortLine - 1);
    }
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BM_CharBufferLinesAfterLongLine)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdStringLinesAfterLongLine)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// ---- An event-loop pass over idle sockets ---------------------------------

struct IdleSocket : SocketListener {
  PlatSocket socket = -1;
  // The answers describe a connection at rest: it has a socket, waits to read, holds no buffered
  // work and is not finished. The callbacks are empty, so what is measured is the notifier's own
  // work.
  bool hasSocket() override { return true; }
  int64_t getSocket() override { return socket; }
  bool wantsRead() override { return true; }
  bool wantsWrite() override { return false; }
  bool hasBufferedWork() override { return false; }
  bool isFinished() override { return false; }
  void onReadable(int) override {}
  void onWritable(int) override {}
  void processBufferedWork() override {}
  void finish() override {}
};

// Socket pairs whose first ends nobody writes to; closed at the end.
class IdlePairs {
 public:
  // The vector gets its final size here and is not resized later, so the addresses given to the
  // notifier stay valid as long as this object lives.
  explicit IdlePairs(int n) : m_listeners(static_cast<size_t>(n)) {
    for (IdleSocket& listener : m_listeners) {
      PlatSocket pair[2];
      // A listener whose pair could not be made keeps its -1. At 500 pairs the benchmark asks for
      // 1000 descriptors, so the process limit can matter.
      if (!plat_socket_pair(pair)) continue;
      listener.socket = pair[0];
      // The other end is kept open on purpose: closing it would make the first end readable with
      // end of stream, and the socket would no longer be idle.
      m_peers.push_back(pair[1]);
    }
  }
  ~IdlePairs() {
    for (IdleSocket& listener : m_listeners) plat_socket_close(listener.socket);
    for (PlatSocket peer : m_peers) plat_socket_close(peer);
  }
  // A copy would hold the same sockets and close them a second time.
  IdlePairs(const IdlePairs&) = delete;
  IdlePairs& operator=(const IdlePairs&) = delete;
  std::vector<IdleSocket>& listeners() { return m_listeners; }

 private:
  std::vector<IdleSocket> m_listeners;
  std::vector<PlatSocket> m_peers;
};

void BM_IdleSocketPass(benchmark::State& state) {
  // Declared before the notifier, so the sockets are closed only after the notifier is gone.
  IdlePairs pairs(static_cast<int>(state.range(0)));
  IdleNotifier notifier;
  for (IdleSocket& listener : pairs.listeners()) notifier.addSocketListener(&listener);
  for (auto _ : state) notifier.notifySocketActivity(0, true, false);
  // Takes back every listener that was added, so the notifier keeps no pointer to one while both
  // objects are destroyed.
  for (IdleSocket& listener : pairs.listeners()) notifier.removeSocketListener(&listener);
}

void BM_OnePollOfIdleSockets(benchmark::State& state) {
  IdlePairs pairs(static_cast<int>(state.range(0)));
  std::vector<PlatPollSocket> polled;
  // The set is prepared once and used again in every pass, so the loop holds nothing but the poll.
  // That makes it a baseline for BM_IdleSocketPass: the excess there is the notifier's bookkeeping
  // per listener.
  for (IdleSocket& listener : pairs.listeners()) polled.push_back(PlatPollSocket{listener.socket, PLAT_POLL_READ, 0});
  for (auto _ : state) benchmark::DoNotOptimize(plat_poll_sockets(polled.data(), static_cast<int>(polled.size()), 0));
}
BENCHMARK(BM_IdleSocketPass)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OnePollOfIdleSockets)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace

// Runs the benchmarks registered above; the registrations are static objects, so they are in place
// before main starts.
BENCHMARK_MAIN();
