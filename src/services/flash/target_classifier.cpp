/*
 * Turns the CPU text reported for a target into a processor class and a sub-variant.
 * classify_target reads the text once and takes one of two paths: text starting with "id" and a
 * hexadecimal digit is decoded as a number by classify_id_code, while other text is matched
 * against known names by class_of_name. Both paths fill the caller's references, and a PowerPC
 * result is then checked against a register to single out the VLE class. No state is kept between
 * calls.
 */
#include "target_classifier.h"

#include <initializer_list>

#include "gen_number.h"
#include "gen_string.h"

namespace {

// The CPU text is read with room for 63 characters.
constexpr int32_t kCpuTextBytes = 64;

bool in(uint32_t value, std::initializer_list<uint32_t> values) {
  for (uint32_t v : values) {
    if (v == value) return true;
  }
  return false;
}

bool between(uint32_t value, uint32_t low, uint32_t high) { return value >= low && value <= high; }

// The hexadecimal number after key (",maj", ",min") when the text holds the
// key followed by a hexadecimal digit.
void override_from_key(const char* text, const char* key, uint32_t& value) {
  // When the key is absent or no digit follows it, value keeps the number taken from the id code.
  const char* at = gen_strstr(text, key);
  if (!at) return;
  at += gen_strlen(key);
  if (is_hex_digit(*at)) value = gen_strtoul(at, nullptr, 16);
}

int32_t arm_sub_variant(TargetHandle ti, uint32_t minor) {
  switch (minor) {
    case 0x02: return 1;
    case 0x0F: return 4;
    // Bits 19..16 of the register decide: 0x00050000 gives 6, any other value there gives 5, and
    // so does a failed read, which counts as 0.
    case 0x12: return ((host_target_regread(ti, "ID", nullptr) >> 16) & 0xF) == 5 ? 6 : 5;
    case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x2A: return 0;
    case 0x21: return 9;
    case 0x25: return 7;
    case 0x2D: case 0x45: return 11;
    case 0x31: case 0x43: return 12;
    case 0x36: case 0x44: return 10;
    default: return TARGET_SUB_UNKNOWN;
  }
}

// An id code: "id" followed by a hexadecimal number whose low 16 bits give
// the major (bits 15..8) and minor (bits 7..0) numbers, each replaceable by
// ",maj<hex>" and ",min<hex>".
void classify_id_code(TargetHandle ti, const char* text, TargetArchClass& arch_class, int32_t& sub) {
  // Example: "id1021,min48" gives code 0x1021, so major 0x10 and minor 0x21; the override then
  // makes the minor 0x48, which ends as PowerPC with sub-variant 2.
  const uint32_t code = gen_strtoul(text + 2, nullptr, 16) & 0xFFFF;
  uint32_t major = code >> 8;
  uint32_t minor = code & 0xFF;
  override_from_key(text, ",maj", major);
  override_from_key(text, ",min", minor);
  // Both results are set before the switch, so a major number without a case leaves them unknown.
  arch_class = TARGET_ARCH_UNKNOWN;
  sub = TARGET_SUB_UNKNOWN;
  switch (major) {
    case 0x03:
      arch_class = minor >= 8 ? TARGET_ARCH_COLDFIRE : TARGET_ARCH_UNKNOWN;
      break;
    case 0x0A:
      arch_class = in(minor, {0x02, 0x26, 0x29, 0x2A, 0x35, 0x38, 0x42, 0x43, 0x44}) ? TARGET_ARCH_MIPS_VARIANT
                                                                                      : TARGET_ARCH_MIPS;
      break;
    case 0x10:
      arch_class = between(minor, 0x80, 0x83) || in(minor, {0xCC, 0xE3, 0xE4, 0xE6, 0xE7, 0xE9, 0xEA})
                       ? TARGET_ARCH_POWERPC_VLE
                       : TARGET_ARCH_POWERPC;
      if (in(minor, {0x0D, 0x0E, 0x1D, 0x34, 0x35}) || between(minor, 0x23, 0x26) || between(minor, 0x3D, 0x3F) ||
          between(minor, 0x4F, 0x52)) {
        sub = 8;
      } else if (minor == 0x48) {
        sub = 2;
      }
      break;
    case 0x11:
      arch_class = TARGET_ARCH_ID11;
      break;
    case 0x18:
      arch_class = in(minor, {0x00, 0x01, 0x03, 0x04, 0x05}) ? TARGET_ARCH_UNKNOWN : TARGET_ARCH_ARM;
      // None of the five minors excluded above has a case in arm_sub_variant, so an unknown class
      // here also keeps the unknown sub-variant.
      sub = arm_sub_variant(ti, minor);
      break;
    case 0x24:
      arch_class = TARGET_ARCH_BLACKFIN;
      break;
    case 0x32:
      arch_class = TARGET_ARCH_ARM64;
      break;
    default:
      break;
  }
}

bool equals_any(const char* text, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (gen_strequal(text, name)) return true;
  }
  return false;
}

bool begins_with_any(const char* text, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes) {
    if (gen_strcaseprefix(text, prefix)) return true;
  }
  return false;
}

// A CPU name, ASCII case ignored; the first rule that holds gives the class.
TargetArchClass class_of_name(const char* text) {
  // Only the first six characters are compared for "mips32", so longer names that start with it
  // match too; "bcm7115" must be the whole text.
  if (gen_strnequal(text, "mips32", 6) || gen_strequal(text, "bcm7115")) return TARGET_ARCH_MIPS;
  if (equals_any(text, {"ppc755", "PowerPC", "powerpc32"})) return TARGET_ARCH_POWERPC;
  if (gen_strcaseprefix(text, "MCF5") || gen_strequal(text, "coldfire")) return TARGET_ARCH_COLDFIRE;
  if (begins_with_any(text, {"ARM920T", "ARM7T", "ARM1136JF"}) || gen_strequal(text, "thumb")) return TARGET_ARCH_ARM;
  if (gen_strcaseprefix(text, "blackfin")) return TARGET_ARCH_BLACKFIN;
  return TARGET_ARCH_UNKNOWN;
}

}  // namespace

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void classify_target(TargetHandle ti, TargetArchClass& arch_class, int32_t& sub) {
  char text[kCpuTextBytes];
  host_get_cpu_string(ti, text, kCpuTextBytes);
  if (text[0] == '\0') {
    arch_class = TARGET_ARCH_UNKNOWN;
    return;
  }
  // The digit test sends names that merely begin with "id" to the name rules. Reading text[2] is
  // valid because the prefix has matched, so it is at worst the terminator.
  if (gen_strprefix(text, "id") && is_hex_digit(text[2])) {
    classify_id_code(ti, text, arch_class, sub);
  } else {
    arch_class = class_of_name(text);
    // "ARM7TDMI-S" reaches the ARM class through the "ARM7T" prefix and is the one name that gets
    // a sub-variant, 0.
    sub = arch_class == TARGET_ARCH_ARM && gen_strequal(text, "ARM7TDMI-S") ? 0 : TARGET_SUB_UNKNOWN;
  }
  // This applies to both paths, and the register is read only for the plain PowerPC class. The
  // sub-variant stays: code 0x1048 keeps 2 even when the class becomes VLE.
  if (arch_class == TARGET_ARCH_POWERPC && host_target_regread(ti, "RAM_VLE", nullptr) != 0) {
    arch_class = TARGET_ARCH_POWERPC_VLE;
  }
}
