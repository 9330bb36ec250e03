/*
 * Moves bytes between non-blocking sockets through a kernel pipe and checks both the bytes and the
 * bookkeeping. A test sends into in.end[1], fills the pipe from in.end[0], drains it to out.end[0]
 * and reads the result at out.end[1]. The pipe's held count has to follow each step, rising with a
 * fill and falling with a drain or a read. The open failures are provoked by exchanging calls in
 * the global plat_kpipe_ops, which has to be reset before other code opens a pipe.
 */
#include "plat_kpipe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "open_descriptors.h"
#include "plat_error.h"
#include "socket_pair.h"

namespace {

// The period of 23 shares no factor with the round sizes used below, so a lost or repeated piece
// shifts the letters: offset 25000 holds 'w' and offset 25100 holds 'h'.
std::string pattern(size_t n) {
  std::string text(n, '\0');
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

// Bytes go from one socket pair's written end into the pipe and from the
// pipe into another pair, whose watched end reads them.
class KernelPipe : public ::testing::Test {
 protected:
  // EXPECT is used since GoogleTest's ASSERT macros cannot return from a constructor; after a
  // failure here the test body still runs.
  KernelPipe() {
    for (SocketPair* pair : {&in, &out}) {
      EXPECT_TRUE(plat_socket_set_blocking(pair->end[0], false));
      EXPECT_TRUE(plat_socket_set_blocking(pair->end[1], false));
    }
    EXPECT_TRUE(plat_kpipe_open(&pipe, 65536));
  }
  ~KernelPipe() override {
    plat_kpipe_close(&pipe);
    plat_kpipe_ops_reset();
  }
  // Makes a single receive with room for 1 MiB and returns what is waiting; an error or a closed
  // sender gives an empty string.
  std::string readOut() {
    std::string got(1 << 20, '\0');
    const int64_t n = plat_socket_recv(out.end[1], got.data(), got.size());
    return n > 0 ? got.substr(0, static_cast<size_t>(n)) : std::string();
  }
  SocketPair in;
  SocketPair out;
  PlatKernelPipe pipe{};
};

TEST_F(KernelPipe, BytesGoThroughThePipeUnchangedAndAreCounted) {
  EXPECT_GE(pipe.capacity, 65536);
  const std::string text = pattern(40000);
  ASSERT_EQ(plat_socket_send(in.end[1], text.data(), text.size()), int64_t(text.size()));
  PlatMoveResult r = plat_kpipe_fill(&pipe, in.end[0], 30000);
  ASSERT_EQ(r.kind, PlatMoveKind::MOVED);
  EXPECT_EQ(r.bytes, 30000);
  // Asks for 30000 again with only 10000 left in the socket: a short move still counts as MOVED.
  r = plat_kpipe_fill(&pipe, in.end[0], 30000);
  ASSERT_EQ(r.kind, PlatMoveKind::MOVED);
  EXPECT_EQ(r.bytes, 10000);
  EXPECT_EQ(pipe.held, 40000);
  r = plat_kpipe_drain(&pipe, out.end[0], 25000);
  ASSERT_EQ(r.kind, PlatMoveKind::MOVED);
  EXPECT_EQ(r.bytes, 25000);
  char front[100];
  // Takes the next bytes out of the pipe into memory, so they never reach the out pair. With the
  // full 100 read, 14900 stay held, and the text compared at the end lacks offsets 25000 to 25099.
  r = plat_kpipe_read(&pipe, front, sizeof front);
  ASSERT_EQ(r.kind, PlatMoveKind::MOVED);
  EXPECT_EQ(pipe.held, 40000 - 25000 - int64_t(r.bytes));
  r = plat_kpipe_drain(&pipe, out.end[0], pipe.held);
  ASSERT_EQ(r.kind, PlatMoveKind::MOVED);
  EXPECT_EQ(pipe.held, 0);
  EXPECT_EQ(readOut(), text.substr(0, 25000) + text.substr(25100));
}

TEST_F(KernelPipe, AnEmptySocketAFullPipeAndAnEmptyPipeWouldBlock) {
  PlatMoveResult r = plat_kpipe_fill(&pipe, in.end[0], 1000);
  EXPECT_EQ(r.kind, PlatMoveKind::WOULD_BLOCK);
  EXPECT_EQ(plat_get_last_error(), PLAT_WSAEWOULDBLOCK);
  r = plat_kpipe_drain(&pipe, out.end[0], 1000);
  EXPECT_EQ(r.kind, PlatMoveKind::WOULD_BLOCK);

  // Four times the capacity, so that the pipe fills up before the socket runs dry. The socket may
  // take less than that, which is why the loop stops at a refused send and sent keeps the true
  // amount.
  const std::string text = pattern(4 * size_t(pipe.capacity));
  size_t sent = 0;
  while (sent < text.size()) {
    const int64_t n = plat_socket_send(in.end[1], text.data() + sent, text.size() - sent);
    if (n <= 0) break;
    sent += size_t(n);
  }
  for (;;) {
    r = plat_kpipe_fill(&pipe, in.end[0], int64_t(text.size()));
    if (r.kind != PlatMoveKind::MOVED) break;
  }
  // Full while the socket still has bytes: the capacity bounds the pipe's
  // slots, not exactly its bytes.
  EXPECT_EQ(r.kind, PlatMoveKind::WOULD_BLOCK);
  EXPECT_GT(pipe.held, 0);
  // Shows that the last fill was stopped by the full pipe and not by an empty socket, which would
  // give the same WOULD_BLOCK.
  EXPECT_LT(pipe.held, int64_t(sent));
}

TEST_F(KernelPipe, AClosedSenderIsClosedAndAClosedReaderFailsWithoutASignal) {
  plat_socket_close(in.end[1]);
  // The system may hand the closed number to the next descriptor opened, so it must not stay here
  // to be closed a second time.
  in.end[1] = PLAT_INVALID_SOCKET;
  EXPECT_EQ(plat_kpipe_fill(&pipe, in.end[0], 1000).kind, PlatMoveKind::CLOSED);

  // A second pair supplies the bytes, as the sender of the first is gone.
  SocketPair more;
  ASSERT_TRUE(plat_socket_set_blocking(more.end[0], false));
  ASSERT_EQ(plat_socket_send(more.end[1], "abcd", 4), 4);
  ASSERT_EQ(plat_kpipe_fill(&pipe, more.end[0], 4).kind, PlatMoveKind::MOVED);
  plat_socket_close(out.end[1]);
  out.end[1] = PLAT_INVALID_SOCKET;
  // SIGPIPE would by default end the whole test process, so reaching the checks below is itself
  // the proof that no signal came.
  const PlatMoveResult r = plat_kpipe_drain(&pipe, out.end[0], 4);
  EXPECT_EQ(r.kind, PlatMoveKind::FAILED);
  EXPECT_EQ(r.error, PLAT_WSAECONNRESET);
  // A failed drain leaves the count as it was.
  EXPECT_EQ(pipe.held, 4);
}

// A pipe the system will not make or enlarge leaves nothing open behind.
TEST(KernelPipeOpen, ARefusedPipeOrSizeFailsWithNothingLeftOpen) {
  // A null function keeps the real call. In the two size cases the real pipe therefore exists
  // before its size is refused, and plat_kpipe_open has to close both ends again. The last case
  // sets no errno: 4096 granted for 65536 asked is a success to the system and is still reported
  // as PLAT_WSAENOBUFS.
  struct Case {
    const char* name;
    int (*pipe)(int[2]);
    int (*setSize)(int, int);
    uint32_t error;
  };
  const Case cases[] = {
      {"no descriptor", [](int[2]) { return errno = EMFILE, -1; }, nullptr, PLAT_WSAEMFILE},
      {"size refused", nullptr, [](int, int) { return errno = EPERM, -1; }, PLAT_WSAEACCES},
      {"size smaller than asked", nullptr, [](int, int) { return 4096; }, PLAT_WSAENOBUFS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = openDescriptors();
    if (c.pipe) plat_kpipe_ops.pipe = c.pipe;
    if (c.setSize) plat_kpipe_ops.setSize = c.setSize;
    PlatKernelPipe pipe{};
    EXPECT_FALSE(plat_kpipe_open(&pipe, 65536));
    EXPECT_EQ(plat_get_last_error(), c.error);
    // Reset within the loop, or the refusing pipe call of the first case would still be in place
    // for the second.
    plat_kpipe_ops_reset();
    EXPECT_EQ(openDescriptors(), before);
  }
}

}  // namespace
