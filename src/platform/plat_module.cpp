/*
 * Answers questions about loaded ELF images and wraps the dynamic loader's library calls. An
 * address is first matched to an image by walking the loader's list. A section lookup then opens
 * that image's file, because section headers need not be mapped in memory, and shifts the address
 * found there by the load bias. The library calls record their outcome in the last-error cell, and
 * a failure also leaves its number and text in per-thread variables that plat_dl_error_text reads
 * back.
 */
#include "plat_module.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "plat_error.h"
#include "plat_osname.h"

namespace {

// ELF files of the other class have headers of a different layout, which the ElfW types used here
// cannot read.
constexpr unsigned char kNativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

// The image that holds an address, as the dynamic loader lists it.
struct ImageSearch {
  uintptr_t address;
  bool found;
  bool is_executable;
  uintptr_t load_bias;
  std::string name;
};

bool segment_holds(const dl_phdr_info* info, uintptr_t address) {
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    // Program headers hold link-time addresses, so the load bias is added: p_vaddr 0x1000 in an
    // image loaded at 0x7f0000000000 starts at 0x7f0000001000.
    uintptr_t low = info->dlpi_addr + ph.p_vaddr;
    if (address >= low && address <= low + ph.p_memsz) return true;
  }
  return false;
}

// Callback for dl_iterate_phdr: 0 moves on to the next image and 1 stops the walk, so the first
// image that holds the address wins.
int visit_image(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<ImageSearch*>(data);
  if (!segment_holds(info, search->address)) return 0;
  search->found = true;
  search->load_bias = info->dlpi_addr;
  search->name = info->dlpi_name ? info->dlpi_name : "";
  // The loader lists the executable without a name.
  search->is_executable = search->name.empty();
  return 1;
}

ImageSearch find_image(const void* address) {
  ImageSearch search{reinterpret_cast<uintptr_t>(address), false, false, 0, {}};
  dl_iterate_phdr(visit_image, &search);
  return search;
}

bool executable_path(std::string* out) {
  std::vector<char> buf(4096);
  for (;;) {
    // readlink cuts a long target without an error and adds no terminator, so a result that fills
    // the buffer counts as cut and is read again at twice the size.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buf.size()) {
      out->assign(buf.data(), static_cast<size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

// The file to read an image's headers from.
bool image_file(const ImageSearch& image, std::string* out) {
  if (image.is_executable) return executable_path(out);
  *out = image.name;
  return true;
}

// Reads exactly n bytes or fails: a short read continues where it stopped, EINTR retries, and a
// file that ends early is a failure.
bool read_at(int fd, void* data, size_t n, uint64_t offset) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

// A range of the file that lies wholly inside it.
bool in_file(uint64_t offset, uint64_t length, uint64_t file_size) {
  // Subtracting avoids the wraparound that offset + length could have: in a file of 100 bytes,
  // offset 90 leaves room for a length of at most 10.
  return offset <= file_size && length <= file_size - offset;
}

// The section headers of an ELF file of this machine's class, each bounded
// by the file's size, with the section-name table.
struct SectionTable {
  std::vector<ElfW(Shdr)> headers;
  std::vector<char> names;
};

bool read_section_count(int fd, const ElfW(Ehdr)& eh, uint64_t* count, uint64_t* names_index) {
  *count = eh.e_shnum;
  *names_index = eh.e_shstrndx;
  // Both header fields are 16 bits wide. A count of 0 or an index of SHN_XINDEX marks a value that
  // did not fit.
  if (*count != 0 && *names_index != SHN_XINDEX) return true;
  // Large section counts and indexes live in the first section header.
  ElfW(Shdr) first;
  if (!read_at(fd, &first, sizeof first, eh.e_shoff)) return false;
  if (*count == 0) *count = first.sh_size;
  if (*names_index == SHN_XINDEX) *names_index = first.sh_link;
  return true;
}

bool read_sections(int fd, SectionTable* table) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return false;
  uint64_t file_size = static_cast<uint64_t>(st.st_size);
  ElfW(Ehdr) eh;
  if (!read_at(fd, &eh, sizeof eh, 0)) return false;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != kNativeClass) return false;
  if (eh.e_shoff == 0 || eh.e_shentsize != sizeof(ElfW(Shdr))) return false;
  uint64_t count = 0;
  uint64_t names_index = 0;
  // The first section header must lie inside the file before read_section_count may need it. This
  // also keeps the subtraction in the count check from wrapping.
  if (!in_file(eh.e_shoff, sizeof(ElfW(Shdr)), file_size)) return false;
  if (!read_section_count(fd, eh, &count, &names_index)) return false;
  // The count is bounded before it sizes the vector: with 64-byte headers and 640 bytes left after
  // e_shoff, at most 10 are accepted. A count of 0 fails too, since no index is below it.
  if (count > (file_size - eh.e_shoff) / sizeof(ElfW(Shdr)) || names_index >= count) return false;
  table->headers.resize(count);
  if (!read_at(fd, table->headers.data(), count * sizeof(ElfW(Shdr)), eh.e_shoff)) return false;
  const ElfW(Shdr)& names = table->headers[names_index];
  if (names.sh_type != SHT_STRTAB || !in_file(names.sh_offset, names.sh_size, file_size)) return false;
  // The extra byte holds a terminator, so strcmp in find_section stops inside the buffer even when
  // the file's last name has none.
  table->names.resize(names.sh_size + 1);
  table->names[names.sh_size] = '\0';
  return read_at(fd, table->names.data(), names.sh_size, names.sh_offset);
}

// The result points into table.headers and is valid only as long as the table. Sections without
// SHF_ALLOC are skipped because they take up no memory in the loaded image.
const ElfW(Shdr)* find_section(const SectionTable& table, const char* name) {
  for (const ElfW(Shdr)& sh : table.headers) {
    if (sh.sh_name >= table.names.size() || (sh.sh_flags & SHF_ALLOC) == 0) continue;
    if (std::strcmp(table.names.data() + sh.sh_name, name) == 0) return &sh;
  }
  return nullptr;
}

// The last failed library call of this thread: its number and text.
thread_local uint32_t failed_code = 0;
thread_local std::string failed_text;

void succeed() { plat_set_last_error(0); }

void fail(uint32_t code, const std::string& text) {
  failed_code = code;
  failed_text = text;
  plat_set_last_error(code);
}

// dlerror hands out its message once and then clears it, so it is taken right after the failed
// call. The fallback covers a null answer.
void fail_from_loader(uint32_t code, const char* fallback) {
  const char* text = ::dlerror();
  fail(code, text ? text : fallback);
}

}  // namespace

PlatModuleNameResult plat_module_file_name(const void* address, char* buf, size_t size) {
  ImageSearch image = find_image(address);
  if (!image.found) return PLAT_MODULE_NOT_FOUND;
  std::string name;
  // The terminator must fit as well: a name of 10 characters needs a size of at least 11.
  if (!image_file(image, &name) || name.empty() || name.size() >= size) return PLAT_MODULE_NAME_FAILED;
  std::memcpy(buf, name.c_str(), name.size() + 1);
  return PLAT_MODULE_NAME_OK;
}

bool plat_module_section(const void* address, const char* name, uintptr_t* start, uintptr_t* end) {
  ImageSearch image = find_image(address);
  std::string file;
  if (!image.found || !image_file(image, &file)) return false;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  SectionTable table;
  bool ok = read_sections(fd, &table);
  ::close(fd);
  const ElfW(Shdr)* section = ok ? find_section(table, name) : nullptr;
  if (!section) return false;
  *start = image.load_bias + section->sh_addr;
  *end = *start + section->sh_size;
  return true;
}

void* plat_dlopen(const char* path) {
  // dlopen would answer a null name with a handle to the main program, so such names are stopped
  // here.
  if (!path || !*path) {
    fail(PLAT_ERROR_INVALID_PARAMETER, "no library name given");
    return nullptr;
  }
  ::dlerror();
  void* handle = ::dlopen(plat_os_name(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle) {
    succeed();
  } else {
    fail_from_loader(PLAT_ERROR_MOD_NOT_FOUND, "the library cannot be loaded");
  }
  return handle;
}

void* plat_dlsym(void* handle, const char* name) {
  if (!handle) {
    fail(PLAT_ERROR_INVALID_HANDLE, "no library handle given");
    return nullptr;
  }
  if (!name) {
    fail(PLAT_ERROR_INVALID_PARAMETER, "no symbol name given");
    return nullptr;
  }
  link_map* library = nullptr;
  // The handle's link map identifies the library itself, to be compared with the symbol's owner
  // below.
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &library) != 0) {
    fail_from_loader(PLAT_ERROR_INVALID_HANDLE, "invalid library handle");
    return nullptr;
  }
  ::dlerror();
  void* symbol = ::dlsym(handle, name);
  if (!symbol) {
    fail_from_loader(PLAT_ERROR_PROC_NOT_FOUND, "undefined symbol");
    return nullptr;
  }
  Dl_info info;
  link_map* owner = nullptr;
  // dlsym also searches the library's dependencies. The symbol's address is therefore traced back
  // to the image that contains it, and a symbol from another image is refused.
  if (::dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 || owner != library) {
    fail(PLAT_ERROR_PROC_NOT_FOUND, std::string(library->l_name) + ": symbol not defined here: " + name);
    return nullptr;
  }
  succeed();
  return symbol;
}

bool plat_dlclose(void* handle) {
  if (!handle) {
    fail(PLAT_ERROR_INVALID_HANDLE, "no library handle given");
    return false;
  }
  ::dlerror();
  if (::dlclose(handle) != 0) {
    fail_from_loader(PLAT_ERROR_INVALID_HANDLE, "the library cannot be unloaded");
    return false;
  }
  succeed();
  return true;
}

const char* plat_dl_error_text(uint32_t code) {
  if (code == 0 || code != failed_code) return nullptr;
  return failed_text.c_str();
}
