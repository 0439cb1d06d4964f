// Every rule's examples as tables of cases, one file per rule family in testdata/.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "itn/en/cardinal.hpp"
#include "itn/en/date.hpp"
#include "itn/en/decimal.hpp"
#include "itn/en/electronic.hpp"
#include "itn/en/fraction.hpp"
#include "itn/en/measure.hpp"
#include "itn/en/money.hpp"
#include "itn/en/ordinal.hpp"
#include "itn/en/punctuation.hpp"
#include "itn/en/telephone.hpp"
#include "itn/en/time.hpp"
#include "itn/en/whitelist.hpp"
#include "itn/en/word.hpp"
#include "itn/itn.hpp"

namespace {

using Rule = std::function<std::optional<std::string>(std::string_view)>;

// Maps the operation names used in the data files to callables of one signature. The table is
// static, so a pointer to one of its values stays valid between lines and calls.
const std::map<std::string, Rule>& rules() {
  using namespace itn::en;
  static const std::map<std::string, Rule> table = {
      {"parse_cardinal_words",
       [](std::string_view s) -> std::optional<std::string> {
         // This function yields a number rather than text, so the value is printed in decimal and
         // a decline is passed on.
         auto v = cardinal::parse_cardinal_words(s);
         if (!v) return std::nullopt;
         return itn::text::to_decimal(*v);
       }},
      {"parse_year",
       [](std::string_view s) -> std::optional<std::string> {
         auto v = date::parse_year(s);
         if (!v) return std::nullopt;
         return itn::text::to_decimal(*v);
       }},
      {"parse_cardinal", cardinal::parse_cardinal},
      {"parse_ordinal", ordinal::parse_ordinal},
      {"parse_fraction", fraction::parse_fraction},
      {"parse_decimal", decimal::parse_decimal},
      {"parse_whitelist", whitelist::parse_whitelist},
      {"parse_punctuation", punctuation::parse_punctuation},
      {"parse_word", word::parse_word},
      {"parse_telephone", telephone::parse_telephone},
      {"parse_electronic", electronic::parse_electronic},
      {"parse_date", date::parse_date},
      {"parse_time", time::parse_time},
      {"parse_money", money::parse_money},
      {"parse_measure", measure::parse_measure},
      {"itn_normalize", [](std::string_view s) -> std::optional<std::string> { return itn::itn_normalize(s); }},
  };
  return table;
}

// Runs one data file, in which a [name] line selects the rule for the cases below it until the
// next such line. It returns void because the ASSERT macros leave the function with a plain
// return.
void run_table(const std::string& file) {
  const auto path = std::filesystem::path(VELTO_TEST_DATA_DIR) / file;
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::string line;
  int number = 0;
  int cases = 0;
  const Rule* rule = nullptr;
  std::string rule_name;
  while (std::getline(in, line)) {
    ++number;
    // Blank lines and # lines are skipped but still counted, so failure messages give the true
    // line number.
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      rule_name = line.substr(1, line.size() - 2);
      auto it = rules().find(rule_name);
      ASSERT_NE(it, rules().end()) << file << ":" << number << ": unknown operation " << rule_name;
      rule = &it->second;
      continue;
    }
    // The space after the arrow is not part of the search, so a line ending in " =>" is a valid
    // case that expects an empty string.
    const auto arrow = line.find(" =>");
    ASSERT_NE(arrow, std::string::npos) << file << ":" << number << ": no =>";
    ASSERT_NE(rule, nullptr) << file << ":" << number << ": no [operation] before the first case";
    const std::string phrase = line.substr(0, arrow);
    std::string expected = line.substr(arrow + 3);
    // Just one space is dropped, so further leading spaces belong to the expected text. For "b
    // twelve => b12", the arrow is at 8, the rest from 11 is " b12", and "b12" remains.
    if (!expected.empty() && expected[0] == ' ') expected.erase(0, 1);
    const auto got = (*rule)(phrase);
    // A data file writes (none) to expect a decline, which keeps it distinct from an empty answer.
    const std::string shown = got ? *got : "(none)";
    EXPECT_EQ(shown, expected) << file << ":" << number << ": " << rule_name << "(\"" << phrase << "\")";
    ++cases;
  }
  // Without this, a file holding no cases would pass unnoticed.
  EXPECT_GT(cases, 0) << file;
}

TEST(RuleTables, Cardinal) { run_table("cardinal.txt"); }
TEST(RuleTables, Decimal) { run_table("decimal.txt"); }
TEST(RuleTables, Words) { run_table("words.txt"); }
TEST(RuleTables, Telephone) { run_table("telephone.txt"); }
TEST(RuleTables, Electronic) { run_table("electronic.txt"); }
TEST(RuleTables, Date) { run_table("date.txt"); }
TEST(RuleTables, Time) { run_table("time.txt"); }
TEST(RuleTables, Money) { run_table("money.txt"); }
TEST(RuleTables, Measure) { run_table("measure.txt"); }
TEST(RuleTables, Entry) { run_table("itn_normalize.txt"); }

}  // namespace
