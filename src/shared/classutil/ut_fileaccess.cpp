/*
 * Forwards each operation of the configuration-text layer to a callback of a FileAccessHooks
 * table, handing the table's userData back as the first argument. The operations are static and
 * test the table before the callback, so callers can pass a null or partly filled table without
 * checking it first.
 */
#include "ut_fileaccess.h"

#include "gen_vpfile.h"

// Overwrites the whole table at once. The destroy callback of an earlier setting is not run, so a
// table in use needs destroy first.
void FileAccessHooks::set(void* user, DestroyFn destroy, IsDefinedFn isDefined, GetValueFn getValue,
                          EvalCommandFn evalCommand, AllowReadFn allowRead, OpenFileFn openFile,
                          WriteHeaderFn writeHeader) {
  userData = user;
  destroyFn = destroy;
  isDefinedFn = isDefined;
  getValueFn = getValue;
  evalCommandFn = evalCommand;
  allowReadFn = allowRead;
  openFileFn = openFile;
  writeHeaderFn = writeHeader;
}

// The callback runs while the table still exists. With free false the table keeps its callbacks
// and userData, and with free true it must have come from new.
void FileAccessHooks::destroy(FileAccessHooks* hooks, bool free) {
  if (hooks == nullptr) return;
  if (hooks->destroyFn != nullptr) hooks->destroyFn(hooks->userData);
  if (free) delete hooks;
}

bool FileAccessHooks::isDefined(const FileAccessHooks* hooks, const char* name) {
  return hooks != nullptr && hooks->isDefinedFn != nullptr && hooks->isDefinedFn(hooks->userData, name);
}

const char* FileAccessHooks::getValue(const FileAccessHooks* hooks, const char* name) {
  if (hooks == nullptr || hooks->getValueFn == nullptr) return nullptr;
  return hooks->getValueFn(hooks->userData, name);
}

char* FileAccessHooks::evalCommand(const FileAccessHooks* hooks, const char* command) {
  if (hooks == nullptr || hooks->evalCommandFn == nullptr) return nullptr;
  return hooks->evalCommandFn(hooks->userData, command);
}

bool FileAccessHooks::allowRead(const FileAccessHooks* hooks, const char* includingPath, const char* path, int depth) {
  if (hooks == nullptr || hooks->allowReadFn == nullptr) return true;
  return hooks->allowReadFn(hooks->userData, includingPath, path, depth);
}

FILE* FileAccessHooks::openFile(const FileAccessHooks* hooks, const char* path, const char* mode) {
  if (hooks == nullptr || hooks->openFileFn == nullptr) return gen_fopen(path, mode);
  return hooks->openFileFn(hooks->userData, path, mode);
}

void FileAccessHooks::writeHeader(const FileAccessHooks* hooks, FILE* stream, const char* prefix, bool flat) {
  if (hooks == nullptr || hooks->writeHeaderFn == nullptr) return;
  hooks->writeHeaderFn(hooks->userData, stream, prefix, flat);
}
