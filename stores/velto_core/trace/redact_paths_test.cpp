/*
 * Pins redact_paths down with a table of exact input and output pairs, recognised paths beside
 * near misses, and then checks that a second pass over its own output changes nothing.
 */
#include "velto_core/trace/redact_paths.hpp"

#include <gtest/gtest.h>

namespace velto_core::trace {
namespace {

struct Case {
  const char* input;
  const char* expected;
};

TEST(RedactPaths, ReplacesOnlyTheRecognisedForms) {
  // The backslash rows show where a Windows path with spaces ends. In `C:\a b c\d` the word `C:\a`
  // is replaced, `b` holds no backslash and breaks the run, so `c\d` stays.
  const Case cases[] = {
      {"", ""},
      {" \t\n ", " \t\n "},
      {"/", "/"},
      {"/x", "<path redacted>"},
      {"see (/tmp/x).", "see (<path redacted>)."},
      {"open /tmp/a.txt: denied", "open <path redacted>: denied"},
      {"C:", "C:"},
      {"c:/Users", "<path redacted>"},
      {"1:\\x", "1:\\x"},
      {"x://y", "<path redacted>"},
      {"C:\\Program Files\\App\\app.exe crashed", "<path redacted> <path redacted> crashed"},
      {"C:\\a b c\\d", "<path redacted> b c\\d"},
      {"C:/Program Files/App", "<path redacted> Files/App"},
      {"dir\\file", "dir\\file"},
      {"\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"[/tmp/x]", "[/tmp/x]"},
      {"file=/tmp/x", "file=/tmp/x"},
      {"... /x", "... <path redacted>"},
      {"`'/home/ana/model.onnx'`,", "`'<path redacted>'`,"},
      // The continuation survives any white space between the words, a line break included.
      {"C:\\Program\n\tFiles\\App", "<path redacted>\n\t<path redacted>"},
      // Unicode white space separates words too (no-break space, ideographic space).
      {"a\xC2\xA0/x\xE3\x80\x80z", "a\xC2\xA0<path redacted>\xE3\x80\x80z"},
      {"no paths here, only words.", "no paths here, only words."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_paths(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(RedactPaths, IsIdempotent) {
  // The marker itself is no replaced word. In the second text `\x` follows a literal marker and
  // stays, which is what keeps a second pass from eating words that the first one left.
  const char* inputs[] = {"could not open /tmp/a b\\c: C:\\x y\\z", "<path redacted> \\x", "(/a) (/b)"};
  for (const char* input : inputs) {
    const std::string once = redact_paths(input);
    EXPECT_EQ(redact_paths(once), once) << input;
  }
}

}  // namespace
}  // namespace velto_core::trace
