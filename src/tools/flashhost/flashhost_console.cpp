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
    : sink_(std::move(sink)), verbose_(verbose), terminal_(terminal) {}

Console Console::standard(bool verbose) {
  return Console(
      [](Stream stream, std::string_view text) {
        plat_write_all(stream == Stream::out ? 1 : 2, text.data(), text.size());
      },
      verbose, plat_is_terminal(1));
}

void Console::emit(Stream stream, std::string_view text) {
  if (text.empty()) return;
  ProgressBar* bar = bar_;
  if (bar) bar->erase();
  sink_(stream, text);
  if (text.back() != '\n') sink_(stream, "\n");
  if (bar) bar->draw();
}

void Console::print(std::string_view text) { emit(Stream::out, text); }
void Console::error(std::string_view text) { emit(Stream::err, text); }

void Console::note(std::string_view text) {
  if (verbose_) emit(Stream::out, text);
}

void Console::service_text(std::string_view text, bool error, bool verbose_only) {
  if (verbose_only && !verbose_) return;
  emit(error ? Stream::err : Stream::out, text);
}

ProgressBar::ProgressBar(Console& console, std::string label, uint64_t total, std::string unit)
    : console_(console), label_(std::move(label)), total_(total), unit_(std::move(unit)) {
  if (console_.terminal_ && !console_.bar_) {
    console_.bar_ = this;
    draw();
  }
}

ProgressBar::~ProgressBar() { finish(); }

std::string ProgressBar::text(uint64_t done) const {
  const uint64_t shown = std::min(done, total_);
  const uint64_t percent = total_ ? shown * 100 / total_ : 100;
  const int filled = static_cast<int>(total_ ? shown * kBarWidth / total_ : kBarWidth);
  std::string line = label_ + " [" + std::string(static_cast<size_t>(filled), '#') +
                     std::string(static_cast<size_t>(kBarWidth - filled), '-') + "] ";
  std::string number = std::to_string(percent);
  line += std::string(3 - std::min<size_t>(3, number.size()), ' ') + number + "%  ";
  line += std::to_string(shown) + "/" + std::to_string(total_);
  if (!unit_.empty()) line += " " + unit_;
  return line;
}

void ProgressBar::update(uint64_t done) {
  done_ = done;
  if (console_.bar_ == this && text(done_) != shown_) draw();
}

void ProgressBar::finish() {
  if (finished_) return;
  finished_ = true;
  if (console_.bar_ != this) return;
  console_.bar_ = nullptr;
  console_.raw("\n");
}

void ProgressBar::draw() {
  shown_ = text(done_);
  console_.raw(std::string(kClearLine) + shown_);
}

void ProgressBar::erase() {
  console_.raw(kClearLine);
  shown_.clear();
}

}  // namespace flashhost
