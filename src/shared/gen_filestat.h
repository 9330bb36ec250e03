#pragma once
// The lowest file layer: the status record with a true size, descriptor
// reads and writes with 64-bit counts, the plain file calls that never map a
// name through the viewpath, directory tests and creation, full paths.
#include <cstdint>
#include <cstdio>

#include "plat_file.h"

struct GenStat {
  uint64_t device;
  int32_t mode;
  int32_t links;
  int32_t uid;
  int32_t gid;
  uint64_t rdev;
  int32_t size;
  int32_t unused1;
  int32_t unused2;
  int64_t atime;
  int64_t mtime;
  int64_t ctime;
  uint64_t inode;
  int64_t size64;
  int64_t unused3;
};

constexpr int32_t GEN_S_IFMT = 0xF000;
constexpr int32_t GEN_S_IFDIR = 0x4000;
constexpr int32_t GEN_S_IFREG = 0x8000;

// The current-directory cache: empty means unknown. It holds a directory of
// any length; its text is changed in place by the next set or reset and
// moves only when a longer directory is set.
const char* gen_cwd_cache();
void gen_cwd_cache_set(const char* dir);

// Viewpath activity, kept by viewpathing.
extern int gen_vp_active;
extern int gen_vp_node_count;

int gen_stat_exact(const char* path, GenStat* out);
int gen_fstat(int fd, GenStat* out);
GenStat* gen_stat_from_crt(GenStat* out, const PlatStat* record);
int64_t gen_file_size64(const char* path);

int64_t gen_read(int fd, void* buffer, uint64_t count);
int64_t gen_write(int fd, const void* data, uint64_t count);

int V_raw_access(const char* path, int mode);
int V_raw_chdir(const char* path);
int V_raw_creat(const char* path, int permission);
int V_raw_open(const char* path, int flags, int permission);
FILE* V_raw_fopen(const char* path, const char* mode);
FILE* V_raw_freopen(const char* path, const char* mode, FILE* stream);
int V_raw_stat(const char* path, GenStat* record);
int V_raw_fstat(int fd, GenStat* record);
int V_raw_unlink(const char* path);
int V_raw_stub();

int gen_fclose(FILE* stream);
void gen_set_stream_inheritable(FILE* stream, int flag);

int gen_isdir(const char* path);
int gen_isdir_int(const char* path);
// gen_isdir of name joined to dir (gen_path_join_rel).
int gen_isdir_in(const char* dir, const char* name);
int gen_mkdir_raw(const char* path, int mode);
int gen_mkdir(const char* path, int mode);
void gen_getcwd_reset();
char* gen_os_fullpath(const char* path);
bool gen_is_volume_root(const char* text, int n);
int gen_viewpath_active();
