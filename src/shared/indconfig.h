#pragma once
// Install and configuration directories: the install directory of each
// install type (2 tools, 3 second tools install, 4 the IDE), the
// configuration, site-defaults and target directories below it, the user's
// configuration directory, and searches for configuration files in a fixed
// order. Install directories follow the program's directory unless its
// ".redirect_host32" marker names another. Returned `const char*` texts are
// cached and owned by the library; `char*` results belong to the caller.

const char* gen_getinstalldir(unsigned type);
const char* gen_getinstallconfigdir(unsigned type);
const char* gen_getinstallconfigdir4();
const char* gen_getsitedefaultconfigdir(unsigned type);
const char* gen_getsitedefaultsdir(int type);
const char* gen_gettargetdir();
const char* gen_gethosttype();
int gen_host_is_64bit();
int gen_is_rtos_install();
int gen_set_rtos_installdir(const char* dir);

// The error, when asked for, is set to null or to a new text that the
// caller frees; the directory is returned in either case. Null while there
// is neither "TVN_VAL_CFG_DIR" nor a home directory.
const char* gen_getuserconfigdir(char create, char** error);
const char* gen_getuserconfigdir_versioned(char create, char** error);
void gen_set_user_config_dir(const char* dir);
void gen_reset_config_dirs();

// Searches; type lists end with 0, directory lists with null.
int gen_path_usable(const char* path, int mode);
char* gen_find_in_install_dirs(const int* types, const char* name, int mode);
char* gen_find_config_file(const int* types, char skip, const char* name, int mode);
char* gen_find_config_file_in(const int* types, const char* dir, char skip, const char* name, int mode);
char* gen_locate_config(const char* name, int mode, char skip, const char* const* first, const char* const* second,
                        char** error);
char* gen_config_file_path(const char* dir, const char* name, char allow_name, char use_override);
char* gen_read_redirect_tools(const char* dir, char ignore_env);
const char* gen_redirect_tools_env_name();
char* gen_find_in_installdir(const char* name, const char* dir, char prefer64);
int gen_has_ide_sequence();
char* gen_progdir_file(const char* name);
const char* gen_get_program_dir();
// Cached: the program directory joined with the program name.
const char* gen_getprogpath();
void gen_indconfig_noop();
