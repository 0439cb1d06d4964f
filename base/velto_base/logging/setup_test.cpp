/*
 * Takes one process through the life of the log installation: a failed attempt, a successful one,
 * a refused second one, then some events and the release of the guard. The file is read only after
 * that release, which has the writer put out everything queued. The order of the steps matters,
 * because a successful installation cannot be repeated in the same process.
 */
#include "velto_base/logging/setup.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include <gtest/gtest.h>

#include "velto_base/logging/filter.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/logging/rolling_file.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_base::logging {
namespace {

// Whether `text` starts with `shape`, where '9' stands for any digit (no std::regex: it alone
// would cost this file seconds of compile time).
bool starts_with_shape(std::string_view text, std::string_view shape) {
  if (text.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // A '9' in the shape matches any digit, so a shape cannot ask for a literal 9.
    const bool ok = shape[i] == '9' ? text[i] >= '0' && text[i] <= '9' : text[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

// Installation is once per process, so the whole story is one test.
TEST(InitLogging, InstallsOnceAndWritesFilteredLinesToTheRollingFile) {
  // A value inherited from the environment would replace the default filter that the expectations
  // below rely on.
  unsetenv(kFilterEnvVar);
  testing::TempDir dir;

  // Comes first on purpose: the success that follows shows that a failed attempt does not use up
  // the single installation.
  auto missing = init_logging(dir.path() / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, LogSetupError::Kind::AppenderFailed);
  EXPECT_TRUE(missing.error().message().starts_with("could not initialize the rolling log file appender: could not open "))
      << missing.error().message();

  auto guard = init_logging(dir.path());
  ASSERT_TRUE(guard.has_value()) << guard.error().message();

  auto again = init_logging(dir.path());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, LogSetupError::Kind::AlreadyInstalled);
  EXPECT_EQ(again.error().message(), "a global logging facility is already installed");

  info("velto_core::keystore", "storing a secret in OS keyring", {{"slot", "openai"}});
  // Info for this target is expected to be dropped by the default filter, unlike the info line
  // above.
  info(kModelHubTarget, "fetching a file");
  warn(kOnnxRuntimeLogTarget, "graph optimisation skipped");
  debug("velto_core::meeting", "too fine for the default");
  { auto released = std::move(*guard); }

  const auto path = dir.path() / RollingFile::file_name_for(clock::real_clock().wall());
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  constexpr std::string_view kStamp = "9999-99-99T99:99:99.999999Z";
  // Two blanks follow the stamp: one from the pattern and one from padding INFO to five places.
  EXPECT_TRUE(starts_with_shape(s, kStamp) &&
              s.substr(kStamp.size()).starts_with("  INFO velto_core::keystore: storing a secret in OS keyring slot=openai\n"))
      << s;
  EXPECT_NE(s.find(" WARN onnxruntime: graph optimisation skipped\n"), std::string::npos) << s;
  EXPECT_EQ(s.find("fetching a file"), std::string::npos) << s;
  EXPECT_EQ(s.find("too fine"), std::string::npos) << s;
  EXPECT_EQ(s.find("\x1b["), std::string::npos) << "no colour codes in the file";
}

}  // namespace
}  // namespace velto_base::logging
