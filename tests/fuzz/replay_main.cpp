// Replays inputs through a fuzz target without the fuzzing engine, so that
// its corpus and the inputs that once crashed it run as an ordinary test.
// Every file of each directory named is fed to LLVMFuzzerTestOneInput once,
// in name order; names starting with '.' are skipped. The first directory
// (the corpus) must hold at least one input; the others may be missing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputs_in(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::fprintf(stderr, "replaying %s\n", file.string().c_str());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [CRASH_DIR...]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> dirs(argv + 1, argv + argc);
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  size_t count = 0;
  for (size_t i = 0; i < dirs.size(); ++i) {
    std::vector<fs::path> files = inputs_in(dirs[i]);
    if (i == 0 && files.empty()) {
      std::fprintf(stderr, "no inputs in %s\n", dirs[i].c_str());
      return 1;
    }
    for (const fs::path& file : files) replay(file);
    count += files.size();
  }
  std::fprintf(stderr, "replayed %zu inputs\n", count);
  return 0;
}
