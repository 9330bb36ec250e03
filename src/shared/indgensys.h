#pragma once
// Process and machine services: priority, a wait for readable sockets,
// truncation, path hashes, memory, disk and processor facts, the MVFS test,
// the CPU-time limit and argument files ("@@file").
#include <cstdint>

struct GenPathHash {
  int32_t a;
  int32_t b;
  int32_t c;
};

int gen_set_idle_priority(int idle);
unsigned gen_select_read_wait(unsigned ms, int count, const int* sockets);
int gen_truncate(const char* path, int size);
int gen_ftruncate(int fd, int size);

// The one static record, overwritten by each call; null when the path has
// no absolute form.
GenPathHash* gen_path_hash3(const char* path);
GenPathHash* gen_path_hash(const char* path);
GenPathHash* gen_path_hash_copy(const GenPathHash* record);
int gen_path_hash_equal(const GenPathHash* a, const GenPathHash* b);

uint64_t gen_disk_free_bytes(const char* path);
uint64_t gen_total_physical_memory();
int gen_num_host_processors();
int gen_is_mvfs(const char* path);
void gen_set_cpu_time_limit(uint64_t seconds);

// Argument files: "@@name" stands for the lines of the file name, one
// argument a line; "-remove_atatfile" deletes the file once read.
char** gen_expand_atfiles(char** argv, int argc, int* new_count);
char** gen_splice_atfile(const char* file, char** argv, int* index, int* count);
void gen_make_atfile(char** argv, int limit);

void* gen_noop_ptr(void* p);
uint32_t gen_u32_identity(uint32_t value);
int gen_stub_zero();
