/*
 * Checks a table that maps names to a text value and a small flag and keeps its entries in name
 * order. Setting, looking up and removing accept text as a UTString, a C string or a pointer with
 * a length, and the Forms fixture runs the same tests through all three by switching on the test
 * parameter. The remaining tests cover sharing of text, insertion that does not overwrite, merging
 * and ordering. Most results are compared through dump, which shows content and order at once.
 */
#include "ut_deftable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Lines follow the iteration order of entries(), so an expected vector fixes the order too. Name A
// with value one and flag 7 gives A=one/7.
std::vector<std::string> dump(const DefinitionTable& table) {
  std::vector<std::string> lines;
  for (const DefinitionEntry& e : table.entries())
    lines.push_back(std::string(e.name) + "=" + static_cast<const char*>(e.value) + "/" + std::to_string(e.flag));
  return lines;
}

// The three text forms of every operation, driven through one interface.
enum class Form { Utstring, CString, Counted };

const char* form_name(Form form) {
  switch (form) {
    case Form::Utstring: return "Utstring";
    case Form::CString: return "CString";
    case Form::Counted: return "Counted";
  }
  return "?";
}

// GoogleTest finds this function by argument-dependent lookup and uses it to show the form's name
// in failure messages.
void PrintTo(Form form, std::ostream* os) { *os << form_name(form); }

struct Forms : testing::TestWithParam<Form> {
  // Returning the void call leaves the switch without a break. In the counted form a null value
  // gets length 0, because strlen must not be given null; the name has no such guard and must be
  // non-null.
  void set(const char* name, const char* value, uint8_t flag) {
    switch (GetParam()) {
      case Form::Utstring: return table.set(UTString(name), UTString(value), flag);
      case Form::CString: return table.set(name, value, flag);
      case Form::Counted: return table.set(name, int(strlen(name)), value, value ? int(strlen(value)) : 0, flag);
    }
  }
  const char* lookup(const char* name) {
    switch (GetParam()) {
      case Form::Utstring: return table.lookup(UTString(name));
      case Form::CString: return table.lookup(name);
      case Form::Counted: return table.lookup(name, int(strlen(name)));
    }
    return nullptr;
  }
  void remove(const char* name) {
    switch (GetParam()) {
      case Form::Utstring: return table.remove(UTString(name));
      case Form::CString: return table.remove(name);
      case Form::Counted: return table.remove(name, int(strlen(name)));
    }
  }
  // GoogleTest builds a new fixture for each test and parameter, so one form never sees entries
  // left by another.
  DefinitionTable table;
};

// Names go in as B, A, C to show that the order comes from the names and not from insertion.
// Setting A again replaces both value and flag without adding an entry, and removing the unknown Z
// leaves the count at 3.
TEST_P(Forms, DefineLookupAndRemove) {
  EXPECT_EQ(lookup("A"), nullptr);
  set("B", "2", 0);
  set("A", "1", 0);
  set("C", "3", 0);
  EXPECT_STREQ(lookup("A"), "1");
  set("A", "one", 7);
  EXPECT_STREQ(lookup("A"), "one");
  EXPECT_EQ(dump(table), (std::vector<std::string>{"A=one/7", "B=2/0", "C=3/0"}));
  remove("Z");
  EXPECT_EQ(table.count(), 3);
  remove("B");
  EXPECT_EQ(lookup("B"), nullptr);
  EXPECT_EQ(dump(table), (std::vector<std::string>{"A=one/7", "C=3/0"}));
}

// A name defined without a value stays distinct from an unknown one: lookup gives empty text for
// the first and null for the second. The entry itself still holds a null UTString.
TEST_P(Forms, NullValueReadsAsEmptyText) {
  set("EMPTY", nullptr, 0);
  const char* value = lookup("EMPTY");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "");
  EXPECT_TRUE(table.entries().find("EMPTY")->entry.value.isNull());
}

// The lambda supplies the test name suffixes, which GoogleTest requires to be unique and free of
// punctuation.
INSTANTIATE_TEST_SUITE_P(AllForms, Forms, testing::Values(Form::Utstring, Form::CString, Form::Counted),
                         [](const auto& info) { return std::string(form_name(info.param)); });

TEST(DefinitionTable, CountedFormUsesExactlyTheGivenBytes) {
  DefinitionTable table;
  // Four bytes of NAMEXYZ make the name NAME and five of valueXYZ make value. NAMEQ cut to 4 bytes
  // refers to the same entry, for lookup as well as removal.
  table.set("NAMEXYZ", 4, "valueXYZ", 5, 0);
  EXPECT_STREQ(table.lookup("NAME"), "value");
  EXPECT_EQ(table.lookup("NAMEXYZ"), nullptr);
  EXPECT_STREQ(table.lookup("NAMEQ", 4), "value");
  table.remove("NAMEQ", 4);
  EXPECT_EQ(table.count(), 0);
}

TEST(DefinitionTable, UTStringValuesAreShared) {
  DefinitionTable table;
  UTString name("N");
  UTString value("shared text");
  table.set(name, value, 0);
  // Equal addresses show that the table refers to the UTString's own text. A plain C string is
  // copied instead, so its stored text has another address.
  EXPECT_EQ(table.lookup("N"), static_cast<const char*>(value));
  const char* copied = "copied";
  table.set("M", copied, 0);
  EXPECT_NE(table.lookup("M"), copied);
}

TEST(DefinitionTable, InsertEntryKeepsExistingDefinition) {
  DefinitionTable table;
  DefinitionEntry entry;
  entry.value = "first";
  entry.flag = 3;
  // The entry carries no name, so K comes from the first argument. For a name already present both
  // the old value and the old flag stay, unlike set, where the later call wins.
  EXPECT_TRUE(table.insertEntry(UTString("K"), entry));
  entry.value = "second";
  entry.flag = 4;
  EXPECT_FALSE(table.insertEntry(UTString("K"), entry));
  EXPECT_EQ(dump(table), (std::vector<std::string>{"K=first/3"}));
}

TEST(DefinitionTable, MergeKeepsExistingDefinitions) {
  DefinitionTable into, from;
  into.set("A", "3", 0);
  from.set("A", "1", 0);
  from.set("B", "2", 5);
  // A is in both tables, so into keeps its 3; only B is added, along with its flag 5. The source
  // keeps its entries.
  into.merge(&from);
  EXPECT_EQ(dump(into), (std::vector<std::string>{"A=3/0", "B=2/5"}));
  EXPECT_EQ(into.lookup("B"), from.lookup("B"));  // the merged entry shares its text
  EXPECT_EQ(dump(from), (std::vector<std::string>{"A=1/0", "B=2/5"}));
}

TEST(DefinitionTable, MergeOfNullEmptyOrSelfChangesNothing) {
  DefinitionTable table, empty;
  table.set("A", "1", 0);
  table.merge(nullptr);
  table.merge(&empty);
  // With itself as the source, every name is already defined, so the rule of keeping existing
  // entries leaves the table unchanged.
  table.merge(&table);
  EXPECT_EQ(dump(table), (std::vector<std::string>{"A=1/0"}));
  empty.merge(&empty);
  EXPECT_EQ(empty.count(), 0);
}

TEST(DefinitionTable, ManyNamesStayOrdered) {
  DefinitionTable table;
  std::vector<std::string> names;
  // 37 and 200 have no common factor, so the formula yields each number from 0 to 199 once in
  // mixed order: 0, 37, 74, 111 and so on. Removing the even ones later leaves 100.
  for (int i = 0; i < 200; ++i) names.push_back("N" + std::to_string(i * 37 % 200));
  for (const std::string& n : names) table.set(n.c_str(), n.c_str(), 0);
  for (int i = 0; i < 200; i += 2) table.remove(("N" + std::to_string(i)).c_str());
  std::vector<std::string> seen;
  for (const DefinitionEntry& e : table.entries()) seen.push_back(std::string(e.name));
  EXPECT_EQ(seen.size(), 100u);
  // The order is that of text, not of numbers: N101 comes before N11.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  for (int i = 1; i < 200; i += 2) EXPECT_STREQ(table.lookup(("N" + std::to_string(i)).c_str()), ("N" + std::to_string(i)).c_str());
}

}  // namespace
