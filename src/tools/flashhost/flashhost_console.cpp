/*
 * Sends lines of text to a sink and keeps at most one progress bar intact among them. Console and
 * ProgressBar work as a pair: the bar registers itself in m_bar, and emit clears and redraws it
 * around each message. A console must therefore stay in place for as long as its bar lives.
 */
#include "flashhost_console.h"

#include <algorithm>

#include "plat_file.h"

namespace flashhost {

namespace {

constexpr int kBarWidth = 30;
// Back to the start of the line and clear it.
constexpr std::string_view kClearLine = "\r\x1b[K";

}  // namespace

Console::Console(Sink sink, bool verbose, bool terminal)
    : m_sink(std::move(sink)), m_verbose(verbose), m_terminal(terminal) {}

Console Console::standard(bool verbose) {
  return Console(
      [](Stream stream, std::string_view text) {
        plat_write_all(stream == Stream::out ? 1 : 2, text.data(), text.size());
      },
      verbose, plat_is_terminal(1));
}

void Console::emit(Stream stream, std::string_view text) {
  if (text.empty()) return;
  ProgressBar* bar = m_bar;
  // Done for error text too, since both streams may share one terminal.
  if (bar) bar->erase();
  m_sink(stream, text);
  if (text.back() != '\n') m_sink(stream, "\n");
  if (bar) bar->draw();
}

void Console::print(std::string_view text) { emit(Stream::out, text); }
void Console::error(std::string_view text) { emit(Stream::err, text); }

void Console::note(std::string_view text) {
  if (m_verbose) emit(Stream::out, text);
}

void Console::service_text(std::string_view text, bool error, bool verbose_only) {
  if (verbose_only && !m_verbose) return;
  emit(error ? Stream::err : Stream::out, text);
}

ProgressBar::ProgressBar(Console& console, std::string label, uint64_t total, std::string unit)
    : m_console(console), m_label(std::move(label)), m_total(total), m_unit(std::move(unit)) {
  // A bar that finds another one registered, or no terminal, stays silent for good.
  if (m_console.m_terminal && !m_console.m_bar) {
    m_console.m_bar = this;
    draw();
  }
}

ProgressBar::~ProgressBar() { finish(); }

std::string ProgressBar::text(uint64_t done) const {
  // The clamp keeps the count of empty cells from going negative. 1 of 3 gives 33% and 10 filled
  // cells; a total of 0 shows as complete.
  const uint64_t shown = std::min(done, m_total);
  const uint64_t percent = m_total ? shown * 100 / m_total : 100;
  const int filled = static_cast<int>(m_total ? shown * kBarWidth / m_total : kBarWidth);
  std::string line = m_label + " [" + std::string(static_cast<size_t>(filled), '#') +
                     std::string(static_cast<size_t>(kBarWidth - filled), '-') + "] ";
  std::string number = std::to_string(percent);
  line += std::string(3 - std::min<size_t>(3, number.size()), ' ') + number + "%  ";
  line += std::to_string(shown) + "/" + std::to_string(m_total);
  if (!m_unit.empty()) line += " " + m_unit;
  return line;
}

void ProgressBar::update(uint64_t done) {
  m_done = done;
  if (m_console.m_bar == this && text(m_done) != m_shown) draw();
}

// Runs its effect once, so an explicit call followed by the destructor ends the line only once.
void ProgressBar::finish() {
  if (m_finished) return;
  m_finished = true;
  if (m_console.m_bar != this) return;
  m_console.m_bar = nullptr;
  m_console.raw("\n");
}

void ProgressBar::draw() {
  m_shown = text(m_done);
  m_console.raw(std::string(kClearLine) + m_shown);
}

void ProgressBar::erase() {
  m_console.raw(kClearLine);
  m_shown.clear();
}

}  // namespace flashhost
