#pragma once
// Viewpathing: a private working tree (node 0) laid over lower trees named by
// "NVPATH", or pairs of trees named by "NVSRPATH" (source-root mode). Holds
// the process-wide node list and mode, and maps names onto the nodes.
// Every function that returns a text returns a new block (allocation hooks)
// that the caller frees, or null.
#include <cstddef>

#include "gen_filestat.h"

// The most nodes a list holds; further entries are ignored.
constexpr int V_MAX_NODES = 128;
// The room that callers usually give V_fullpath.
constexpr size_t V_PATH_ROOM = 1024;

// Access kinds of V_resolve.
enum : int { V_KIND_READ = 0, V_KIND_WRITE = 1, V_KIND_CREATE = 2 };

// Mode 0 off, 1 SLOW (every open for writing copies a lower file into node
// 0), 2 FAST (write-only opens create in node 0 without copying). The node
// list is read on the first switch on; later calls only change the mode.
void gen_viewpathing(int mode);
void V_get_vpath();
void V_reset();
const char* V_getenv_vpath();
char** gen_getviewpathnodes(int* count, int unused);

// The absolute form of text (text unchanged while viewpathing is active),
// cut to fit size bytes and always terminated. Null when an argument is null
// or size is 0.
char* V_fullpath(const char* text, char* buffer, size_t size);
// Copies the texts up to a null one after another into buffer, cut to fit
// size bytes and always terminated.
char* V_concat(char* buffer, size_t size, ...);

// Canonicalise in place; '/' is the only separator. An empty path is left as
// it is (it has no room for more) and "." is returned in its place.
char* V_compath(char* path);
// Canonicalise an absolute path in place; a relative one ends the process.
char* V2_compath(char* path);

int V_mkdir_keep_mode(const char* path);
char* V_relative_part(const char* path);
char* V_resolve(const char* path, int kind);
char* V_map_srcroot(const char* path);
int V_copy_to_root(const char* path);
int V_stat(const char* path, GenStat* st);
void V_set_cwd(const char* path);
char* V_map_to_root(const char* path);
char* V_map_to_next(const char* path);

// The node-0 name that a caret name ("^" or "^/...") stands for while
// viewpathing is active; null for any other name or while inactive.
char* V_map_caret(const char* path);

// The state, for callers that need the nodes themselves.
const char* V_node(int index);
int V_is_slow();
int V_is_srcroot();
const char* V_alternate_root();
const char* V_current_dir();
