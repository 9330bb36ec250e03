#pragma once
// Callbacks through which the configuration-text layer (attribute files,
// source reader, preprocessor) reaches files and outside values. A missing
// table, or a missing callback in it, gives the default behaviour: nothing
// defined, no values, every read allowed, the library's own open, no block
// headers. Every static operation accepts a null table.
#include <cstdio>

class FileAccessHooks {
 public:
  using DestroyFn = void (*)(void* user);
  using IsDefinedFn = bool (*)(void* user, const char* name);
  // The owner's text for the name, or null; the text stays the owner's.
  using GetValueFn = const char* (*)(void* user, const char* name);
  // A new text (released through gen_hook_free by the caller), or null.
  using EvalCommandFn = char* (*)(void* user, const char* command);
  // includingPath is null for a top-level read.
  using AllowReadFn = bool (*)(void* user, const char* includingPath, const char* path, int depth);
  using OpenFileFn = FILE* (*)(void* user, const char* path, const char* mode);
  // prefix is null for the root block.
  using WriteHeaderFn = void (*)(void* user, FILE* stream, const char* prefix, bool flat);

  FileAccessHooks() = default;

  void set(void* user, DestroyFn destroy, IsDefinedFn isDefined, GetValueFn getValue, EvalCommandFn evalCommand,
           AllowReadFn allowRead, OpenFileFn openFile, WriteHeaderFn writeHeader);

  // Runs the destroy callback, then deletes the table when asked to.
  static void destroy(FileAccessHooks* hooks, bool free);

  static bool isDefined(const FileAccessHooks* hooks, const char* name);
  static const char* getValue(const FileAccessHooks* hooks, const char* name);
  static char* evalCommand(const FileAccessHooks* hooks, const char* command);
  static bool allowRead(const FileAccessHooks* hooks, const char* includingPath, const char* path, int depth);
  // Without a callback: the viewpath-aware library open (gen_fopen).
  static FILE* openFile(const FileAccessHooks* hooks, const char* path, const char* mode);
  static void writeHeader(const FileAccessHooks* hooks, FILE* stream, const char* prefix, bool flat);

  void* userData = nullptr;
  DestroyFn destroyFn = nullptr;
  IsDefinedFn isDefinedFn = nullptr;
  GetValueFn getValueFn = nullptr;
  EvalCommandFn evalCommandFn = nullptr;
  AllowReadFn allowReadFn = nullptr;
  OpenFileFn openFileFn = nullptr;
  WriteHeaderFn writeHeaderFn = nullptr;
};
