#pragma once
// The module's identification stamps ("@(#)" strings in its image), their
// templates, the build time words, and the version number parsed from the
// product banner. Texts returned lie in the image or in a static buffer and
// are never freed.
#include <cstddef>
#include <cstdint>

// A stamp field: "@(#)", 379 blank-padded characters and a NUL. A template
// field: 379 blank-padded characters and a NUL.
constexpr size_t GEN_STAMP_BYTES = 384;
constexpr size_t GEN_STAMP_TEMPLATE_BYTES = 380;
// Where the version begins in the product banner.
constexpr int GEN_BANNER_VERSION_OFFSET = 26;

// Kinds: 1 without "@(#)", 2 (banner only) from the version on, 3 the
// changed text or null while the stamp holds its template, else the whole.
const char* versionString(unsigned kind);
const char* customerStamp(int kind);
const char* directoryStamp(int kind);
const char* vcInfoStamp(int kind);
const char* changedStampText(const char* stamp, const char* stamp_template, int prefix);
// Build time word i (0..9, counted from the end of the table); 0xFFFFFFFF
// (-1) for any other i.
uint32_t buildStamp(int i);
void stampNoop();

int gen_parse_version();
int gen_get_version(int* minor, int* patch);
int gen_major_version();
const char* gen_version_text(char short_form);
int gen_release_sequence(const char* release);
int gen_sequence_number();

// The steps behind the functions above, on a given banner text or directory.
int gen_parse_version_text(const char* text, int* major, int* minor, int* patch);
const char* gen_format_version_text(const char* text, char short_form, int major, int minor, int patch, char* buffer,
                                    size_t size);
// The release sequence number read from a site-defaults directory.
int gen_sequence_number_in(const char* dir);
