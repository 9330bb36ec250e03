#include "module_copy.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plat_module.h"

namespace fs = std::filesystem;

ModuleCopy::ModuleCopy(const std::string& module_path, const std::string& file_name) {
  std::string pattern = (fs::temp_directory_path() / "module_copy_XXXXXX").string();
  if (::mkdtemp(pattern.data())) dir_ = pattern;
  path_ = (fs::path(dir_) / file_name).string();
  fs::copy_file(module_path, path_);
}

ModuleCopy::~ModuleCopy() {
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

std::string ModuleCopy::beside(const std::string& extension) const {
  return fs::path(path_).replace_extension(extension).string();
}

void ModuleCopy::write(const std::string& file_path, const std::string& bytes) const {
  std::ofstream out(file_path, std::ios::binary);
  out << bytes;
}

void* ModuleCopy::load() {
  handle_ = plat_dlopen(path_.c_str());
  return handle_;
}

namespace {

template <class Fn>
bool take(void* handle, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(plat_dlsym(handle, name));
  return *out != nullptr;
}

}  // namespace

bool SwitchProbe::resolve(const ModuleCopy& module) { return resolve(module.raw_handle()); }

bool SwitchProbe::resolve(void* handle) {
  return handle && take(handle, "GSwitch_SORegistrationCallback", &callback) && take(handle, "probe_is_on", &is_on) &&
         take(handle, "probe_origin", &origin) && take(handle, "probe_set", &set) &&
         take(handle, "probe_set_by_name", &set_by_name) && take(handle, "probe_init", &init) &&
         take(handle, "probe_pass_on_args", &pass_on_args) &&
         take(handle, "probe_module_file_name", &module_file_name) &&
         take(handle, "probe_section_records", &section_records) && take(handle, "probe_open_library", &open_library);
}
