/*
 * Copies a module into a scratch directory, optionally patches the copy's bytes on disk, then
 * loads it and looks up the probe functions by name. The patch finds one value in the ELF dynamic
 * section and overwrites it in the file, so it has to happen before the load. The handle kept by
 * the load is what the probe resolves its functions from.
 */
#include "module_copy.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "plat_module.h"

namespace fs = std::filesystem;

// The directory member is declared before the path member, so it already exists when the path is
// built from it.
ModuleCopy::ModuleCopy(const std::string& module_path, const std::string& file_name)
    : m_path(m_dir.path(file_name)) {
  fs::copy_file(module_path, m_path);
}

std::string ModuleCopy::beside(const std::string& extension) const {
  return fs::path(m_path).replace_extension(extension).string();
}

void ModuleCopy::write(const std::string& file_path, const std::string& bytes) const {
  std::ofstream out(file_path, std::ios::binary);
  out << bytes;
}

namespace {

// The ELF64 fields read, by their offsets in the file format.
constexpr size_t kProgramHeaderOffset = 0x20;  // e_phoff
constexpr size_t kProgramHeaderSize = 0x36;    // e_phentsize
constexpr size_t kProgramHeaderCount = 0x38;   // e_phnum
constexpr uint32_t kDynamicSegment = 2;        // PT_DYNAMIC
constexpr int64_t kInitArraySize = 27;         // DT_INIT_ARRAYSZ
constexpr size_t kDynamicEntrySize = 16;       // d_tag, d_val

template <class T>
bool readAt(const std::string& bytes, size_t offset, T* value) {
  // The offset is checked first so that the subtraction cannot wrap below zero.
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(value, bytes.data() + offset, sizeof(T));
  return true;
}

// The file offset of the d_val of the DT_INIT_ARRAYSZ entry, or 0.
size_t initArraySizeAt(const std::string& elf) {
  // After the magic, byte 2 means 64-bit and byte 1 little-endian. The literal is split because
  // the E of ELF would otherwise be read as part of the hex escape.
  if (elf.compare(0, 6, "\x7f" "ELF\x02\x01") != 0) return 0;
  uint64_t phoff = 0;
  uint16_t phentsize = 0;
  uint16_t phnum = 0;
  if (!readAt(elf, kProgramHeaderOffset, &phoff) || !readAt(elf, kProgramHeaderSize, &phentsize) ||
      !readAt(elf, kProgramHeaderCount, &phnum)) {
    return 0;
  }
  for (uint16_t i = 0; i < phnum; ++i) {
    // With a table at 64 and entries of 56 bytes, header 2 starts at 64 + 2 * 56 = 176; its file
    // offset is then read at 184 and its file size at 208.
    const size_t header = phoff + size_t{i} * phentsize;
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    if (!readAt(elf, header, &type) || !readAt(elf, header + 8, &offset) || !readAt(elf, header + 32, &size)) return 0;
    if (type != kDynamicSegment) continue;
    for (uint64_t at = offset; at + kDynamicEntrySize <= offset + size; at += kDynamicEntrySize) {
      int64_t tag = 0;
      // Tag 0 ends the dynamic table, whatever room the segment has left.
      if (!readAt(elf, at, &tag) || tag == 0) return 0;
      if (tag == kInitArraySize) return at + 8;
    }
  }
  return 0;
}

}  // namespace

bool ModuleCopy::skipStaticInitialisers() {
  std::string elf;
  {
    // The inner scope closes the reader before the same file is truncated for writing.
    std::ifstream in(m_path, std::ios::binary);
    elf.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t at = initArraySizeAt(elf);
  if (at == 0) return false;
  // Overwrites the eight bytes in place, so no other offset in the file moves.
  std::memset(elf.data() + at, 0, sizeof(uint64_t));
  std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
  out << elf;
  return static_cast<bool>(out);
}

void* ModuleCopy::load() {
  m_handle = plat_dlopen(m_path.c_str());
  return m_handle;
}

namespace {

template <class Fn>
bool take(void* handle, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(plat_dlsym(handle, name));
  return *out != nullptr;
}

}  // namespace

bool SwitchProbe::resolve(const ModuleCopy& module) { return resolve(module.raw_handle()); }

// Stops at the first missing name and leaves the later pointers unassigned, so use the probe only
// after a true result.
bool SwitchProbe::resolve(void* handle) {
  return handle && take(handle, "GSwitch_SORegistrationCallback", &callback) && take(handle, "probe_is_on", &is_on) &&
         take(handle, "probe_origin", &origin) && take(handle, "probe_set", &set) &&
         take(handle, "probe_set_by_name", &set_by_name) && take(handle, "probe_init", &init) &&
         take(handle, "probe_pass_on_args", &pass_on_args) &&
         take(handle, "probe_module_file_name", &module_file_name) &&
         take(handle, "probe_section_records", &section_records) && take(handle, "probe_open_library", &open_library);
}
