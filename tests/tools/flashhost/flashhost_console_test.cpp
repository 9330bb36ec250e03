// The console: streams, verbose notes, and the progress bar, which is drawn
// only on a terminal and gives way to every other line.
#include "flashhost_console.h"

#include <gtest/gtest.h>

#include "client_fixture.h"

namespace flashhost_test {
namespace {

using flashhost::ProgressBar;

// A newline already at the end is not doubled, and an empty text writes nothing, not even a
// newline. A note is dropped until verbose is set; it is not kept for later.
TEST(Console, LinesGoToTheirStreamsEndingInANewline) {
  Shown shown;
  flashhost::Console console = shown.console();
  console.print("result");
  console.error("flashhost: failed\n");
  console.note("hidden");
  console.print("");
  EXPECT_EQ(shown.out, "result\n");
  EXPECT_EQ(shown.err, "flashhost: failed\n");
  console.set_verbose(true);
  console.note("shown");
  EXPECT_EQ(shown.out, "result\nshown\n");
}

// The bar has 30 cells, so 64 of 128 fills 15. A count above the total is held at the total, a
// total of 0 counts as complete, and an empty unit leaves no space at the end.
TEST(ProgressBarText, FillsByTheShareDone) {
  Shown shown;
  flashhost::Console console = shown.console();
  ProgressBar bar(console, "erase  ", 128, "blocks");
  EXPECT_EQ(bar.text(0), "erase   [------------------------------]   0%  0/128 blocks");
  EXPECT_EQ(bar.text(64), "erase   [###############---------------]  50%  64/128 blocks");
  EXPECT_EQ(bar.text(128), "erase   [##############################] 100%  128/128 blocks");
  EXPECT_EQ(bar.text(500), bar.text(128));
  ProgressBar empty(console, "x", 0, "");
  EXPECT_EQ(empty.text(0), "x [##############################] 100%  0/0");
}

TEST(ProgressBar, OffATerminalNothingIsDrawn) {
  Shown shown;
  flashhost::Console console = shown.console(false, false);
  {
    ProgressBar bar(console, "erase", 4, "blocks");
    bar.update(2);
    console.print("between");
    bar.update(4);
  }
  EXPECT_EQ(shown.out, "between\n");
}

TEST(ProgressBar, OnATerminalItRedrawsOnChangeAndGivesWayToLines) {
  Shown shown;
  flashhost::Console console = shown.console(false, true);
  {
    ProgressBar bar(console, "p", 3, "");
    bar.update(0);  // unchanged: not drawn again
    bar.update(1);
    console.error("warning");
    bar.update(3);
  }
  console.print("done");
  const std::string clear = "\r\x1b[K";
  Shown other;
  flashhost::Console quiet = other.console();
  // On a console without a terminal this bar supplies the expected texts without drawing anything.
  ProgressBar probe(quiet, "p", 3, "");
  // In order: the constructor draws 0, update(1) draws 1, the warning clears the line and has 1
  // drawn again after it, and update(3) draws 3.
  EXPECT_EQ(shown.out, clear + probe.text(0) + clear + probe.text(1) + clear + clear + probe.text(1) + clear +
                           probe.text(3) + "\n" + "done\n");
  EXPECT_EQ(shown.err, "warning\n");
}

TEST(ProgressBar, OnlyOneBarIsDrawnAtATime) {
  Shown shown;
  flashhost::Console console = shown.console(false, true);
  ProgressBar outer(console, "a", 2, "");
  // Taken after the outer bar's first drawing; the inner bar's construction, update and end must
  // add nothing to it.
  const size_t drawn = shown.out.size();
  {
    ProgressBar inner(console, "b", 2, "");
    inner.update(1);
  }
  EXPECT_EQ(shown.out.size(), drawn);
  outer.finish();
  EXPECT_EQ(shown.out.back(), '\n');
}

}  // namespace
}  // namespace flashhost_test
