/*
 * Loads golden files and runs tables of failing texts for the trace record tests, reporting
 * problems through GoogleTest.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "velto_core/trace/trace_test_support.hpp"

namespace velto_core::trace::testing {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELTO_TEST_DATA_DIR) + "/trace/" + name);
  // ASSERT_TRUE needs a function returning void, so a file that can't be opened is reported here
  // and yields an empty text.
  EXPECT_TRUE(in) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

const std::string& meeting_required_members() {
  static const std::string members =
      "\"event\":\"meeting_complete\",\"duration_bucket_ms\":60000,\"paused_bucket_ms\":0,\"track_count\":2,"
      "\"speaker_count\":1,\"gaps\":0,\"stream_rebuilds\":0";
  return members;
}

void expect_read_errors(const void* read, ReadError error_of, std::initializer_list<ErrorCase> cases) {
  for (const auto& c : cases) {
    const auto error = error_of(read, std::string(c.input));
    // Stops the whole table at the first text that reads without error, since the next line
    // dereferences the message.
    ASSERT_TRUE(error.has_value()) << c.input;
    EXPECT_EQ(*error, c.message) << c.input;
  }
}

}  // namespace velto_core::trace::testing
