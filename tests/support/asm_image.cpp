/*
 * Loads the binary, listing and symbol table of one assembled source into memory for tests to
 * query. The constructor reads each file whole, then sends every listing line through parse_line,
 * which skips anything that isn't an instruction line and cleans the text with normalised. A file
 * that cannot be opened or a symbol that is missing records a test failure but does not stop the
 * code, which carries on with empty data or offset 0.
 */
#include "asm_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot read " << path << " (is the assembler installed?)";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A branch target that the disassembler could put a symbol to is printed
// as "1234 <sym+0x10>", one it could not as "0x1234": both become "0x1234".
std::string normalised(std::string text) {
  size_t symbol = text.find(" <");
  if (symbol != std::string::npos) {
    text.erase(symbol);
    // Without a blank the search gives npos, and adding 1 wraps to 0, the start of the text. "b
    // 1234" has operand 2 and becomes "b 0x1234".
    size_t operand = text.find_last_of(" \t,") + 1;
    if (text.compare(operand, 2, "0x") != 0) text.insert(operand, "0x");
  }
  std::string out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // Data directives lose their text, but the line keeps its address and bytes.
  if (out.rfind(".long", 0) == 0 || out.rfind(".short", 0) == 0 || out.rfind(".byte", 0) == 0) return "";
  return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// An instruction line: "  address:<tab>bytes in hex, blank-separated<tab>text".
std::optional<DisLine> parse_line(const std::string& line) {
  size_t colon = line.find(":\t");
  size_t tab = colon == std::string::npos ? colon : line.find('\t', colon + 2);
  if (tab == std::string::npos) return std::nullopt;
  size_t first = line.find_first_not_of(' ');
  // Checking the digits first keeps stoul from throwing on other lines that happen to hold a colon
  // and tab.
  if (first == colon || !std::all_of(line.begin() + first, line.begin() + colon, is_hex)) return std::nullopt;
  DisLine d{static_cast<uint32_t>(std::stoul(line.substr(first, colon - first), nullptr, 16)),
            {},
            normalised(line.substr(tab + 1))};
  std::istringstream hex(line.substr(colon + 2, tab - colon - 2));
  for (std::string byte; hex >> byte;) {
    if (byte.size() != 2 || !is_hex(byte[0]) || !is_hex(byte[1])) return std::nullopt;
    d.bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  }
  if (d.bytes.empty()) return std::nullopt;
  return d;
}

}  // namespace

AsmImage::AsmImage(const std::string& dir, const std::string& name) {
  std::string base = dir + "/" + name;
  std::string bin = read_file(base + ".bin");
  m_bytes.assign(bin.begin(), bin.end());

  std::istringstream dis(read_file(base + ".dis"));
  for (std::string line; std::getline(dis, line);) {
    if (auto d = parse_line(line)) m_lines.push_back(std::move(*d));
  }

  std::istringstream sym(read_file(base + ".sym"));
  for (std::string line; std::getline(sym, line);) {
    std::istringstream fields(line);
    std::string value, type, symbol;
    // Lines with fewer than three fields are skipped, and a repeated symbol keeps its last value.
    if (fields >> value >> type >> symbol) m_symbols[symbol] = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
  }
}

uint32_t AsmImage::symbol(const std::string& name) const {
  auto it = m_symbols.find(name);
  if (it == m_symbols.end()) {
    ADD_FAILURE() << "no symbol " << name;
    return 0;
  }
  return it->second;
}

uint16_t AsmImage::unit(uint32_t offset) const {
  // A unit cut off by the end reads as 0.
  if (offset + 1 >= m_bytes.size()) return 0;
  return static_cast<uint16_t>(m_bytes[offset] << 8 | m_bytes[offset + 1]);
}

std::string mnemonic_of(const std::string& text) { return text.substr(0, text.find(' ')); }
