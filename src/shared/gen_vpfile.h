#pragma once
// The library's file calls that take a name, in viewpath-aware form: while
// viewpathing is active a name under node 0 also finds the lower nodes, and
// writing a file that lives only in a lower node works on a copy in node 0.
// While inactive each is the plain call (null names refused, interrupted
// opens retried). Results are those of the plain call: 0, a descriptor or a
// stream, or -1 or null with errno set.
#include <cstdio>

#include "gen_filestat.h"

// Mode bits: 4 read, 2 write, 1 execute (tested as read), 0 existence.
int gen_access(const char* path, int mode);
int gen_access_read(const char* path, int mode);
int gen_stat(const char* path, GenStat* st);
int gen_open(const char* path, int flags, int permission);
FILE* gen_fopen(const char* path, const char* mode);
FILE* gen_freopen(const char* path, const char* mode, FILE* stream);
// Keeps only the owner read and write bits of the permission.
int gen_creat(const char* path, int permission);
int gen_unlink(const char* path);
int gen_chdir(const char* path);

// The file's size as 32 bits, or -1.
int gen_file_size(const char* path);
