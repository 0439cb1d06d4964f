#pragma once
// Shared by the trace record tests: golden files and tables of reading errors. The checks are
// compiled once (trace_test_support.cpp); a table only names its texts.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velto_base/json/codec.hpp"

namespace velto_core::trace::testing {

// A golden file of stores/testdata/trace, without its final line break.
std::string fixture(const std::string& name);

// The members a stored meeting record requires but `outcomes`, as object members.
const std::string& meeting_required_members();

// A text built in the table lives until the check returns.
struct ErrorCase {
  std::string_view input;
  std::string_view message;  // the reading error without its position
};

// The reading error's message, or nothing when the text was read.
using ReadError = std::optional<std::string> (*)(const void* read, const std::string& text);
void expect_read_errors(const void* read, ReadError error_of, std::initializer_list<ErrorCase> cases);

template <class Read>
void expect_errors(Read read, std::initializer_list<ErrorCase> cases) {
  expect_read_errors(
      &read,
      [](const void* r, const std::string& text) -> std::optional<std::string> {
        auto result = (*static_cast<const Read*>(r))(text);
        if (result) return std::nullopt;
        return std::move(result.error().message);
      },
      cases);
}

template <class T>
void expect_errors(std::initializer_list<ErrorCase> cases) {
  expect_errors([](const std::string& text) { return velto_base::json::from_text<T>(text); }, cases);
}

}  // namespace velto_core::trace::testing
