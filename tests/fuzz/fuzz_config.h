#pragma once
// Configuration files for the targets of the configuration-text readers:
// an input holds up to three files, separated by lines "%%file", that are
// written to the scratch directory as main.cfg, inc1.cfg and inc2.cfg (so a
// file includes another as "inc1.cfg"). The file-access hooks open only
// these files and the output files out1.cfg and out2.cfg, so that an
// include of any other name (a device, a directory, a file elsewhere) reads
// as a file that does not exist.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ut_fileaccess.h"

// Writes the files of the input (removing those it does not hold); gives
// the path of main.cfg.
std::string fuzz_write_config(const uint8_t* data, size_t size);

// The hooks described above; the table stays the caller's.
FileAccessHooks* fuzz_config_hooks();
