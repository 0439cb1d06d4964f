#pragma once
// Shared by the trace record tests: golden files and tables of reading errors.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velto_base/json/codec.hpp"

namespace velto_core::trace::testing {

// A golden file of core/testdata/trace, without its final line break.
inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELTO_TEST_DATA_DIR) + "/trace/" + name);
  EXPECT_TRUE(in) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

struct ErrorCase {
  std::string input;
  std::string message;  // the reading error without its position
};

template <class Read>
void expect_errors(Read read, const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    auto r = read(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().message, c.message) << c.input;
  }
}

template <class T>
void expect_errors(const std::vector<ErrorCase>& cases) {
  expect_errors([](const std::string& text) { return velto_base::json::from_text<T>(text); }, cases);
}

}  // namespace velto_core::trace::testing
