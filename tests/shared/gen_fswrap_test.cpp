/*
 * Exercises the gen_* file wrappers on real files: opening, reading, writing, seeking, closing and
 * memory mapping. The fixture gives each test an empty scratch directory, in which it makes its
 * input. Two kinds of failure are told apart: some calls end the process, which EXPECT_EXIT checks
 * in a child, while others return a value and report a message, which a MessageCapture alive
 * before the call collects. The mapping tests also follow the GenMappedView record that comes with
 * a view and that gen_munmap takes.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gen_envtime.h"
#include "gen_fswrap.h"
#include "indgen.h"
#include "plat_file.h"
#include "child_scenario.h"

namespace fs = std::filesystem;

namespace {

class FsWrap : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs apart and the test name keeps the tests of one run
    // apart. Removing the directory first clears what an earlier process with the same id left.
    dir_ = fs::temp_directory_path() / ("fswrap_" + std::to_string(gen_getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const char* name) const { return (dir_ / name).string(); }
  void write(const char* name, const std::string& text) const { std::ofstream(dir_ / name, std::ios::binary) << text; }
  std::string read(const char* name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A file whose byte at offset i is i's low byte plus its second byte, so
  // that a view at a wrong offset shows.
  void write_pattern(const char* name, size_t n) const {
    std::string s(n, 0);
    // The sum is cut to one byte: offset 0x12345 gives 0x45 + 0x123 = 0x168, stored as 0x68.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i & 0xFF) + (i >> 8));
    write(name, s);
  }
  static char pattern_at(uint64_t i) { return static_cast<char>((i & 0xFF) + (i >> 8)); }
  fs::path dir_;
};

TEST_F(FsWrap, SafeOpenOfADirectoryEndsTheProcess) {
  EXPECT_EXIT(gen_safe_fopen(dir_.string().c_str(), "output file", "wb"), ::testing::ExitedWithCode(1),
              "Unable to open output file '.*' for output: Is a directory");
  // On Linux a plain fopen with "r" opens a directory without complaint, so the wrapper has to
  // detect this case itself. A null kind leaves out the words before the name.
  EXPECT_EXIT(gen_safe_fopen(dir_.string().c_str(), nullptr, "r"), ::testing::ExitedWithCode(1),
              "Unable to open .*fswrap_.* for input: Is a directory");
  EXPECT_EXIT(gen_safe_fopen(at("missing").c_str(), "list", "rt"), ::testing::ExitedWithCode(1),
              "Unable to open list '.*missing' for input: No such file or directory");
}

TEST_F(FsWrap, SafeOpenAppendsAtTheEnd) {
  write("f", "hello");
  FILE* f = gen_safe_fopen(at("f").c_str(), "log", "a+");
  ASSERT_NE(f, nullptr);
  // Five is the length of "hello": the position must be at the end before the first write, which C
  // leaves to the implementation for append streams.
  EXPECT_EQ(gen_ftell64(f), 5);
  EXPECT_EQ(gen_safe_fwrite("log", "!", 1, 1, f), 1);
  EXPECT_EQ(gen_safe_fclose(at("f").c_str(), "log", f), 0);
  EXPECT_EQ(read("f"), "hello!");
}

TEST_F(FsWrap, ReadsReportEmptyResults) {
  write("f", "abcdef");
  FILE* f = gen_fopen_plain(at("f").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  MessageCapture messages;
  char buf[8] = {};
  EXPECT_EQ(gen_safe_fread("f", nullptr, 1, 1, f), -1);
  EXPECT_EQ(gen_safe_fread64(nullptr, nullptr, 1, 1, f), -1);
  EXPECT_EQ(gen_safe_fread("f", buf, 2, 2, f), 2);
  EXPECT_STREQ(buf, "abcd");
  // Only "ef" is left, less than one 4-byte element, so the count is 0 and an error is reported.
  // The zero-count read below also returns 0 but adds no line to the expected list.
  EXPECT_EQ(gen_safe_fread64("f", buf, 4, 1, f), 0);
  EXPECT_EQ(gen_safe_fread(nullptr, buf, 1, 0, f), 0);
  EXPECT_EQ(gen_safe_fread(nullptr, buf, 4, 1, f), 0);
  std::vector<std::string> expected = {
      "3:internal: null buffer passed to gen_safe_fread",
      "3:internal: null buffer passed to gen_safe_fread64",
      "103:Error reading from 'f'",
      "103:Error reading from file",
  };
  EXPECT_EQ(messages.lines, expected);
  std::fclose(f);
}

TEST_F(FsWrap, ReadAllocGivesTheBufferOnlyForAFullRead) {
  write("f", "abcde");
  FILE* f = gen_fopen_plain(at("f").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char* got = static_cast<char*>(gen_safe_fread_alloc("f", f, nullptr, 3));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got, 3), "abc");
  MessageCapture messages;
  // Three of the five bytes are gone, so "de" cannot fill the request. A partial read gives null
  // whether the buffer is to be allocated or is the caller's.
  EXPECT_EQ(gen_safe_fread_alloc("f", f, nullptr, 3), nullptr);
  char mine[4] = {'x', 'y', 'z', 0};
  EXPECT_EQ(gen_safe_fread_alloc("f", f, mine, 3), nullptr);
  EXPECT_TRUE(messages.contains(GEN_MSG_WITH_ERRNO + GEN_MSG_ERROR, "Error reading from 'f'"));
  std::rewind(f);
  // After the rewind the read is complete and returns the caller's own buffer; got was allocated
  // by the function and is released with gen_hook_free.
  EXPECT_EQ(gen_safe_fread_alloc("f", f, mine, 3), mine);
  gen_hook_free(got);
  std::fclose(f);
}

TEST_F(FsWrap, ReadAllocOfMoreThanTheFileHoldsAllocatesNothing) {
  write("f", "abcde");
  FILE* f = gen_fopen_plain(at("f").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The oversized request must fail without moving the stream, since the next read still expects
  // all five bytes. Both results are folded into the exit code, because the parent sees only that
  // and stderr.
  EXPECT_EXIT(
      {
        void* got = gen_safe_fread_alloc("f", f, nullptr, uint64_t{1} << 62);
        char* rest = static_cast<char*>(gen_safe_fread_alloc("f", f, nullptr, 5));
        std::exit(got == nullptr && rest && std::string(rest, 5) == "abcde" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Error reading from 'f'");
  std::fclose(f);
}

TEST_F(FsWrap, ShortWritesAreReported) {
  write("f", "");
  // A read-only stream makes the writes fail. Results count whole elements, so 1 x 3 and 3 x 1
  // both give 0.
  FILE* f = gen_fopen_plain(at("f").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  MessageCapture messages;
  EXPECT_EQ(gen_safe_fwrite(nullptr, "abc", 1, 3, f), 0);
  EXPECT_EQ(gen_safe_fwrite64("out", "abc", 3, 1, f), 0);
  EXPECT_TRUE(messages.contains(GEN_MSG_WITH_ERRNO + GEN_MSG_ERROR, "Error writing to file"));
  EXPECT_TRUE(messages.contains(GEN_MSG_WITH_ERRNO + GEN_MSG_ERROR, "Error writing to 'out'"));
  std::fclose(f);
}

TEST_F(FsWrap, CloseReportsANullStream) {
  MessageCapture messages;
  EXPECT_EQ(gen_safe_fclose("a.txt", "output file", nullptr), -1);
  EXPECT_EQ(gen_safe_fclose("b.txt", nullptr, nullptr), -1);
  EXPECT_TRUE(messages.contains(GEN_MSG_ERROR, "Attempt to close NULL file output file 'a.txt'"));
  EXPECT_TRUE(messages.contains(GEN_MSG_ERROR, "Attempt to close NULL file b.txt"));
}

TEST_F(FsWrap, FailedSeeksEndTheProcess) {
  write("f", "abc");
  FILE* f = gen_fopen_plain(at("f").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(gen_safe_fseek("f", f, 2, SEEK_SET), 0);
  EXPECT_EQ(std::fgetc(f), 'c');
  // 2^32 lies far past the end of the 3-byte file, which is still a valid position, and it would
  // become 0 if cut to 32 bits.
  EXPECT_EQ(gen_safe_fseek64("f", f, 0x100000000ll, SEEK_SET), 0);
  EXPECT_EQ(gen_ftell64(f), 0x100000000ll);
  EXPECT_EXIT(gen_safe_fseek("data", f, -5, SEEK_SET), ::testing::ExitedWithCode(1),
              "seek failed to -5 in 'data': Invalid argument");
  EXPECT_EXIT(gen_safe_fseek(nullptr, f, -5, SEEK_SET), ::testing::ExitedWithCode(1), "seek failed to -5 in file");
  // The 64-bit variant prints the offset as unsigned hex, so -0x10 appears as 2^64 - 16; the plain
  // variant prints signed decimal.
  EXPECT_EXIT(gen_safe_fseek64(nullptr, f, -0x10, SEEK_SET), ::testing::ExitedWithCode(1),
              "seek failed to 0xfffffffffffffff0 in file");
  EXPECT_EXIT(gen_safe_fseek64("data", f, -1, SEEK_SET), ::testing::ExitedWithCode(1),
              "seek failed to 0xffffffffffffffff in 'data'");
  std::fclose(f);
}

TEST_F(FsWrap, SixtyFourBitPositions) {
  write("f", "abc");
  int fd = gen_open_plain(at("f").c_str(), PLAT_O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(gen_lseek64(fd, 0x123456789ll, SEEK_SET), 0x123456789ll);
  EXPECT_EQ(gen_lseek64(fd, 0, SEEK_END), 3);
  EXPECT_EQ(gen_lseek64(fd, -10, SEEK_SET), -1);
  plat_close(fd);
  FILE* f = gen_fopen_vp(at("f").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(gen_fseek64(f, 0x200000000ll, SEEK_SET), 0);
  EXPECT_EQ(gen_ftell64(f), 0x200000000ll);
  std::fclose(f);
}

TEST_F(FsWrap, OpenEntryPointsRefuseNullNames) {
  EXPECT_EQ(gen_open_plain(nullptr, PLAT_O_RDONLY, 0), -1);
  EXPECT_EQ(gen_creat_plain(nullptr, 0600), -1);
  EXPECT_EQ(gen_fopen_plain(nullptr, "r"), nullptr);
  EXPECT_EQ(gen_freopen_plain(nullptr, "r", stdin), nullptr);
  EXPECT_EQ(gen_open_vp(nullptr, PLAT_O_RDONLY, 0), -1);
  EXPECT_EQ(gen_creat_vp(nullptr, 0600), -1);
  EXPECT_EQ(gen_fopen_vp(nullptr, "r"), nullptr);
  EXPECT_EQ(gen_freopen_vp(nullptr, "r", stdin), nullptr);
  int fd = gen_creat_vp(at("c").c_str(), 0666);
  ASSERT_GE(fd, 0);
  plat_close(fd);
  // 0177 covers the owner's execute bit and all group and other bits, so of the requested 0666 at
  // most owner read and write may remain.
  EXPECT_EQ(static_cast<unsigned>(fs::status(at("c")).permissions()) & 0177, 0u);
  EXPECT_EQ(gen_stub_minus_one(), -1);
  EXPECT_EQ(gen_stub_neg1(), -1);
  EXPECT_EQ(gen_stub_false(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(FsWrap, MappedViewStartsAtTheGranuleBelowTheOffset) {
  write_pattern("m", 0x30000);
  GenMappedView* rec = reinterpret_cast<GenMappedView*>(1);
  // The offset is rounded down to a 64 KiB boundary: 0x12345 becomes 0x10000, and the view points
  // 0x2345 bytes into the mapping. The record keeps the real base and the enlarged size, 0x100 +
  // 0x2345 = 0x2445, because the view pointer itself is not page-aligned and cannot be unmapped
  // directly.
  char* view = static_cast<char*>(gen_mmap_file(at("m").c_str(), 0x100, 0x12345, 1, 0, &rec));
  ASSERT_NE(view, nullptr);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(static_cast<char*>(rec->base) + 0x2345, view);
  EXPECT_EQ(rec->size, 0x100 + 0x2345);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(rec->base) % 4096, 0u);
  for (uint64_t i : {0ull, 1ull, 0xFFull}) EXPECT_EQ(view[i], pattern_at(0x12345 + i)) << i;
  EXPECT_EQ(static_cast<char*>(rec->base)[0], pattern_at(0x10000));
  EXPECT_EQ(gen_munmap(rec), 0);
  EXPECT_EQ(gen_munmap(nullptr), -1);
}

TEST_F(FsWrap, WritableAndCopyViews) {
  write("m", std::string(100, 'a'));
  GenMappedView* rec = nullptr;
  // With both flags 0 the view is writable and shared, so 'W' reaches offset 5 of the file.
  char* view = static_cast<char*>(gen_mmap_file(at("m").c_str(), 10, 5, 0, 0, &rec));
  ASSERT_NE(view, nullptr);
  view[0] = 'W';
  EXPECT_EQ(gen_munmap(rec), 0);
  // With both flags 1 the view is private: 'C' at offset 6 must not reach the file. view[-1] is
  // readable because the mapping starts at the granule below, and it shows the 'W' written
  // earlier.
  view = static_cast<char*>(gen_mmap_file(at("m").c_str(), 10, 6, 1, 1, &rec));
  ASSERT_NE(view, nullptr);
  view[0] = 'C';
  EXPECT_EQ(view[-1], 'W');
  EXPECT_EQ(gen_munmap(rec), 0);
  std::string text = read("m");
  EXPECT_EQ(text.substr(4, 3), "aWa");
  // Length 0 means up to the end of the file: 10 bytes from offset 90, plus the 90 bytes below
  // them, make the size 100.
  view = static_cast<char*>(gen_mmap_file(at("m").c_str(), 0, 90, 1, 0, &rec));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(rec->size, 100);
  EXPECT_EQ(gen_munmap(rec), 0);
}

TEST_F(FsWrap, ViewsPastTheEndExtendOnlyWritableFiles) {
  write("m", std::string(100, 'a'));
  // The non-null start value shows that a failed call clears the record pointer.
  GenMappedView* rec = reinterpret_cast<GenMappedView*>(1);
  EXPECT_EQ(gen_mmap_file(at("m").c_str(), 200, 0, 1, 0, &rec), nullptr);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(gen_mmap_file(at("m").c_str(), 0, 100, 1, 0, &rec), nullptr);
  char* view = static_cast<char*>(gen_mmap_file(at("m").c_str(), 200, 0, 0, 0, &rec));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[150], 0);
  EXPECT_EQ(gen_munmap(rec), 0);
  EXPECT_EQ(fs::file_size(at("m")), 200u);
}

TEST_F(FsWrap, MappingFailuresGiveNull) {
  GenMappedView* rec = reinterpret_cast<GenMappedView*>(1);
  EXPECT_EQ(gen_mmap_handle(-1, 10, 0, 1, 0, &rec), nullptr);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(gen_mmap_file(at("none").c_str(), 10, 0, 1, 0, &rec), nullptr);
  write("m", "abc");
  int fd = gen_open_plain(at("m").c_str(), PLAT_O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(gen_mmap_handle(fd, 2, 0, 1, 0, nullptr), nullptr);
  EXPECT_EQ(gen_mmap_handle(fd, 2, -1, 1, 0, &rec), nullptr);
  // UINT64_MAX + 1 wraps to 0, so a bounds check on the plain sum would let this request through.
  EXPECT_EQ(gen_mmap_handle(fd, UINT64_MAX, 1, 1, 0, &rec), nullptr);
  char* view = static_cast<char*>(gen_mmap_handle(fd, 2, 1, 1, 0, &rec));
  // The view is read after this close: a mapping does not depend on its descriptor staying open.
  plat_close(fd);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view, 2), "bc");
  EXPECT_EQ(gen_munmap(rec), 0);
}

}  // namespace
