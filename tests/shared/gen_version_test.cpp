/*
 * Checks the identification stamps built into the program, the version numbers and texts derived
 * from the banner, and the release sequence number read from marker files. The stamps are
 * fixed-size texts, and the accessors return pointers into them, so many checks compare addresses
 * rather than contents. Parsing turns a banner into three numbers, which formatting falls back on
 * when the text itself is of no use. The sequence number is kept after its first reading, so tests
 * that change process state run in a child.
 */
#include "gen_version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "child_check.h"
#include "genout.h"
#include "temp_tree.h"

namespace {

TEST(VersionStamps, FieldsHaveTheirFixedLayout) {
  for (const char* whole : {versionString(0), customerStamp(0), directoryStamp(0), vcInfoStamp(0)}) {
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(std::strlen(whole), GEN_STAMP_BYTES - 1);
    EXPECT_EQ(std::string(whole, 4), "@(#)");
    // The text is padded with blanks up to the terminator, which sits in the last byte.
    EXPECT_EQ(whole[GEN_STAMP_BYTES - 2], ' ');
  }
  EXPECT_EQ(versionString(1), versionString(0) + 4);
  EXPECT_EQ(versionString(2), versionString(0) + GEN_BANNER_VERSION_OFFSET);
  // An index without a meaning of its own falls back to the whole stamp.
  EXPECT_EQ(versionString(7), versionString(0));
  EXPECT_EQ(customerStamp(1), customerStamp(0) + 4);
  EXPECT_EQ(std::string(customerStamp(1)).rfind("[Customer version stamp space]", 0), 0u);
  EXPECT_EQ(std::string(directoryStamp(1)).rfind("[Directory] ", 0), 0u);
  EXPECT_EQ(std::string(vcInfoStamp(1)).rfind("[VCInfo] ", 0), 0u);
  EXPECT_NE(std::string(vcInfoStamp(1)).find(" (built by "), std::string::npos);
}

TEST(VersionStamps, ChangedTextShowsWhichStampsTheBuildFilled) {
  EXPECT_EQ(versionString(3), versionString(0) + GEN_BANNER_VERSION_OFFSET);
  // Index 3 gives the text only when it differs from its template. The customer stamp still holds
  // its template here, so the answer is null.
  EXPECT_EQ(customerStamp(3), nullptr);
  EXPECT_EQ(directoryStamp(3), directoryStamp(0) + 4);
  EXPECT_EQ(vcInfoStamp(3), vcInfoStamp(0) + 4);
}

TEST(VersionStamps, ChangedStampTextRules) {
  struct Case {
    const char* stamp;
    const char* stamp_template;
    bool changed;
  };
  // The first four characters of the stamp are skipped. Extra blanks at the end of the stamp count
  // as a change, but blanks that only the template has do not.
  const Case cases[] = {
      {"@(#)same", "same", false},
      {"@(#)same   ", "same", true},
      {"@(#)sane", "same", true},
      {"@(#)sa", "same", true},
      {"@(#)same", "same  ", false},
      {"@(#)", "", false},
  };
  for (const Case& c : cases) {
    const char* r = changedStampText(c.stamp, c.stamp_template, 4);
    EXPECT_EQ(r != nullptr, c.changed) << c.stamp << " / " << c.stamp_template;
    if (r) {
      EXPECT_EQ(r, c.stamp + 4);
    }
  }
  EXPECT_EQ(changedStampText(nullptr, "x", 4), nullptr);
}

TEST(VersionStamps, AllFourAreInTheImage) {
  std::ifstream image("/proc/self/exe", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(image)), std::istreambuf_iterator<char>());
  for (const char* whole : {versionString(0), customerStamp(0), directoryStamp(0), vcInfoStamp(0)}) {
    // The search includes the terminator and needs the bytes in one piece, so a stamp put together
    // at run time would not be found.
    EXPECT_NE(bytes.find(std::string(whole, GEN_STAMP_BYTES)), std::string::npos) << whole;
  }
}

TEST(VersionStamps, BuildWordsCountFromTheEnd) {
  // Valid indexes are 0 to 9; the values just outside give all bits set.
  EXPECT_EQ(buildStamp(-1), 0xFFFFFFFFu);
  EXPECT_EQ(buildStamp(10), 0xFFFFFFFFu);
  EXPECT_GT(buildStamp(0), 1700000000u);
  EXPECT_EQ(buildStamp(6), buildStamp(0));
  for (int i : {1, 2, 3, 4, 5, 7, 8, 9}) EXPECT_EQ(buildStamp(i), 0u) << i;
  stampNoop();
}

TEST(VersionNumbers, ParsedFromTheBannerText) {
  struct Case {
    const char* text;
    int result, major, minor, patch;
  };
  // No number, or a major number of 0, gives result 0 and 7.0.0. Prefixes choose the base, so 0x10
  // is 16 and 010 is 8. 4294967295 becomes -1, which is kept as a minor number, but as a patch
  // number it turns into 0 and makes the result 0.
  const Case cases[] = {
      {"2.5.3 Family name       ", 1, 2, 5, 3},
      {"7.1 Family", 1, 7, 1, 0},
      {"No digits here", 0, 7, 0, 0},
      {nullptr, 0, 7, 0, 0},
      {"Version 0.9", 0, 7, 0, 0},
      {"v0x10.010.9", 1, 16, 8, 9},
      {"3.4294967295", 1, 3, -1, 0},
      {"3.1.4294967295", 0, 3, 1, 0},
      {"12", 1, 12, 0, 0},
      {"4..2", 1, 4, 0, 2},
  };
  for (const Case& c : cases) {
    int major = 0, minor = 0, patch = 0;
    EXPECT_EQ(gen_parse_version_text(c.text, &major, &minor, &patch), c.result) << (c.text ? c.text : "(null)");
    EXPECT_EQ(major, c.major) << (c.text ? c.text : "(null)");
    EXPECT_EQ(minor, c.minor) << (c.text ? c.text : "(null)");
    EXPECT_EQ(patch, c.patch) << (c.text ? c.text : "(null)");
  }
}

TEST(VersionNumbers, TextsInShortAndLongForm) {
  struct Case {
    const char* text;
    char short_form;
    int major, minor, patch;
    const char* out;
  };
  // The long form returns usable text with its trailing blanks. The short form drops a leading
  // "version" and trims the end, or uses the numbers when the text starts with a digit or is
  // blank. A patch number of 0 is left out.
  const Case cases[] = {
      {"2.5.3 Family   ", 0, 2, 5, 3, "2.5.3 Family   "},
      {"2.5.3 Family   ", 1, 2, 5, 3, "V2.5.3"},
      {"7.1 Family", 1, 7, 1, 0, "V7.1"},
      {"version 3.2 beta \t ", 1, 3, 2, 0, "V3.2 beta"},
      {"   \t", 1, 7, 0, 0, "V7.0"},
      {"   \t", 0, 7, 2, 1, "Version 7.2.1"},
      {nullptr, 0, 4, 0, 0, "Version 4.0"},
  };
  for (const Case& c : cases) {
    char buffer[132];
    EXPECT_STREQ(gen_format_version_text(c.text, c.short_form, c.major, c.minor, c.patch, buffer, sizeof buffer),
                 c.out)
        << (c.text ? c.text : "(null)");
  }
  char small[8];
  // Eight bytes hold seven characters and the terminator, so the digits are cut after 6.
  EXPECT_STREQ(gen_format_version_text("Version 123456789", 1, 0, 0, 0, small, sizeof small), "V123456");
}

TEST(VersionNumbers, TheLibrarysOwnBanner) {
  // Starting at -1 shows that the zeros below were written by the call.
  int minor = -1, patch = -1;
  EXPECT_EQ(gen_parse_version(), 1);
  EXPECT_EQ(gen_get_version(&minor, &patch), 5);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(patch, 0);
  EXPECT_EQ(gen_major_version(), 5);
  EXPECT_STREQ(gen_version_text(1), "V5.0");
  EXPECT_EQ(gen_version_text(0), versionString(2));
}

TEST(ReleaseSequence, KnownReleaseNames) {
  EXPECT_EQ(gen_release_sequence("v50"), 149);
  EXPECT_EQ(gen_release_sequence("v54"), 219);
  // Names are matched by case, so V54 is unknown and gets the same large number as null.
  EXPECT_EQ(gen_release_sequence("V54"), 1000000);
  EXPECT_EQ(gen_release_sequence(nullptr), 1000000);
}

using SequenceFile = TempTree;

TEST_F(SequenceFile, FirstLineOfTheMarkerOrTheBuiltInRelease) {
  struct Case {
    const char* comp;
    const char* plain;
    int number;
  };
  // The .comp_sequence marker wins over .sequence. Zero, negative, non-numeric and overflowing
  // values give 149, the number of v50.
  const Case cases[] = {
      {"301\n", nullptr, 301}, {"0\n", nullptr, 149},  {"text\n", nullptr, 149}, {"-5", nullptr, 149},
      {nullptr, "222\n", 222}, {nullptr, nullptr, 149}, {"17", "222", 17},        {"99999999999", nullptr, 149},
  };
  int i = 0;
  for (const Case& c : cases) {
    // Each case gets its own directory, so a marker of an earlier case cannot be picked up.
    std::string d = dir("case" + std::to_string(i++));
    if (c.comp) file(d.substr(root_.string().size() + 1) + "/.comp_sequence", c.comp);
    if (c.plain) file(d.substr(root_.string().size() + 1) + "/.sequence", c.plain);
    EXPECT_EQ(gen_sequence_number_in(d.c_str()), c.number) << (c.comp ? c.comp : "-") << (c.plain ? c.plain : "-");
  }
}

TEST_F(SequenceFile, WithoutADirectoryTheCurrentDirectoryIsNotRead) {
  // The marker lies in what becomes the current directory, so 301 would appear if a null or empty
  // directory were joined into a relative path.
  file(".comp_sequence", "301\n");
  const std::string root = root_.string();
  RUN_IN_CHILD({
    CHILD_CHECK(::chdir(root.c_str()) == 0);
    CHILD_CHECK(gen_sequence_number_in(nullptr) == 149);
    CHILD_CHECK(gen_sequence_number_in("") == 149);
    // No program path: no install directory and so no site defaults.
    gen_set_program_path(nullptr);
    CHILD_CHECK(gen_sequence_number() == 149);
  });
}

TEST_F(SequenceFile, NumberComesFromTheToolsSiteDefaultsAndIsKept) {
  const std::string prog = file("inst/prog", "#!");
  // The marker is found from the program path: inst/prog leads to inst/defaults. Rewriting it to 5
  // after the first call must not change the answer.
  file("inst/defaults/.comp_sequence", "301\n");
  const std::string marker = path("inst/defaults/.comp_sequence");
  RUN_IN_CHILD({
    gen_set_program_path(prog.c_str());
    CHILD_CHECK(gen_sequence_number() == 301);
    std::ofstream(marker) << "5\n";
    CHILD_CHECK(gen_sequence_number() == 301);
  });
}

}  // namespace
