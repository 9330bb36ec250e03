#pragma once
#include <cstddef>
#include <cstdint>

// The environment. Names and values are plain 8-bit texts.
const char* plat_getenv(const char* name);

// Sets a variable; the environment keeps copies of its own, which stay
// readable after the variable is set again. False on failure (a name that
// is empty or holds '=').
bool plat_setenv(const char* name, const char* value);

// The version of the system this stands in for: the NT family (platform id
// 2), version 10.0. Returns false when it cannot be told.
bool plat_os_version(uint32_t* platform_id, uint32_t* major, uint32_t* minor);

// The separator between the entries of a search-path list such as "PATH".
char plat_path_list_separator();

// The machine's host name into buf; false when it cannot be had or does not
// fit.
bool plat_gethostname(char* buf, size_t size);

// The official (canonical) name of a host from the name service into buf;
// false when the lookup gives none or it does not fit.
bool plat_official_host_name(const char* name, char* buf, size_t size);

// The name of the account the process runs as into buf; false when it
// cannot be had or does not fit.
bool plat_username(char* buf, size_t size);

// The user's home directory ("HOME", else the account's entry) into buf;
// false when there is none or it does not fit.
bool plat_home_dir(char* buf, size_t size);

// A per-user special folder into buf; false when this platform has no such
// folder or it does not fit. Folder 26 (application data) is
// "XDG_CONFIG_HOME", else ".config" in the home directory; with create set a
// missing folder is made.
bool plat_special_folder(int folder, bool create, char* buf, size_t size);

// The target of a symbolic link, and the path of the process's executable
// file. Each returns the full length of the text, 0 on failure; the text was
// stored (terminated) only when the length is below size.
size_t plat_read_link(const char* name, char* buf, size_t size);
size_t plat_exe_path(char* buf, size_t size);
