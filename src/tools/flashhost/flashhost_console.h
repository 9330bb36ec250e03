#pragma once
// What flashhost shows its user: results on standard output, errors and
// warnings on standard error, the service's texts routed by their flags,
// verbose notes only with --verbose, and a progress bar for long work when
// standard output is a terminal.
//
// Output goes through a sink, so that tests collect it; the standard sink
// writes to the process's standard streams. While a progress bar is drawn,
// any other line first clears the bar's line and the bar is drawn again
// after it, so bar and messages never mix on one line.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace flashhost {

enum class Stream { out, err };

class ProgressBar;

class Console {
 public:
  using Sink = std::function<void(Stream, std::string_view)>;

  Console(Sink sink, bool verbose, bool terminal);
  // Standard output and error; a terminal when standard output is one.
  static Console standard(bool verbose);

  bool verbose() const { return m_verbose; }
  void set_verbose(bool verbose) { m_verbose = verbose; }
  bool terminal() const { return m_terminal; }

  // A line (or lines) of text; a missing final newline is added.
  void print(std::string_view text);
  void error(std::string_view text);
  // Shown with --verbose only, on standard output.
  void note(std::string_view text);
  // A text of the service, as print_string flags it.
  void service_text(std::string_view text, bool error, bool verbose_only);

 private:
  friend class ProgressBar;
  void emit(Stream stream, std::string_view text);
  void raw(std::string_view text) { m_sink(Stream::out, text); }

  Sink m_sink;
  bool m_verbose;
  bool m_terminal;
  ProgressBar* m_bar = nullptr;  // the bar on the screen, if any
};

// A bar of done out of total units, drawn only on a terminal:
//   "label  [#########-----------]  45%  58/128 blocks"
// redrawn when the shown percentage or count changes. finish (or the
// destructor) ends its line; nothing remains of it off a terminal.
class ProgressBar {
 public:
  ProgressBar(Console& console, std::string label, uint64_t total, std::string unit);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void update(uint64_t done);
  void finish();

  // The bar's text for a count, without the carriage return.
  std::string text(uint64_t done) const;

 private:
  friend class Console;
  void draw();
  void erase();

  Console& m_console;
  std::string m_label;
  uint64_t m_total;
  std::string m_unit;
  uint64_t m_done = 0;
  std::string m_shown;  // the text on the screen, "" when none
  bool m_finished = false;
};

}  // namespace flashhost
