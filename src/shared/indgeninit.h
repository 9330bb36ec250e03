#pragma once
// Library initialisation and teardown: the program name and path, the file
// mode, socket start-up, the named switches with all their sources, the
// calling thread's trace buffer and the viewpathing mode.

// Set once the calling thread's trace buffer has been fetched; a caller that
// has fetched it already sets it before initialising.
extern unsigned char threadTraceAttached;
// The same cell under its library name.
inline unsigned char& gen_trace_attached = threadTraceAttached;

// For a shared object: the arguments are {module file name}. What it makes
// on the heap (program name and path, the switch registry, the viewpath
// table) is given back when the image that holds this library is unloaded,
// or at process exit, so that a host that loads and unloads the module
// again and again keeps its memory flat.
void gen_init_so(const char* module_file, int extra, int viewpath_mode);
// For a program: switch arguments are removed from the caller's count and
// vector, then the remaining arguments are traced (switch
// "VarloLogArgsOnStartup").
void gen_init(int* argc, char*** argv, int extra, int viewpath_mode);
void gen_init_common(int flag, int* argc, char*** argv, int extra, int viewpath_mode);
void gen_destruct();
void gen_destruct_tvn();
void gen_init_extra(const char* program_path, int extra);
void gen_restore_memory_priority();
void gen_attach_thread_trace();
const char* gen_version_stamp();

// The arguments as one text separated by blanks, an argument that holds a
// blank in double quotes; a new text.
char* gen_join_program_args(int argc, char* const* argv);
