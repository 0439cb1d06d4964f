#include "velto_platform/desktop/launch_at_login.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace velto_platform::desktop {
namespace {

TEST(LaunchAtLogin, ExecQuoting) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/velto_app", R"("/usr/bin/velto_app")"},
      {"/opt/My Apps/velto", R"("/opt/My Apps/velto")"},
      {"/a\"b", R"("/a\\"b")"},
      {"/a$b`c", R"("/a\\$b\\`c")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/100%/v", R"("/100%%/v")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(desktop_exec_quote(in), want) << in;
  EXPECT_FALSE(desktop_exec_quote("/a\nb"));
}

TEST(LaunchAtLogin, TheEntryStartsTheProgramInTheBackground) {
  std::string pattern = (std::filesystem::path(::testing::TempDir()) / "velto_autostart_XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const std::filesystem::path dir = std::filesystem::path(pattern) / "autostart";
  auto login = xdg_launch_at_login(dir, "ai.velto.app", "Velto", "/opt/Velto Apps/velto_app");
  EXPECT_EQ(login->is_enabled(), false);
  ASSERT_TRUE(login->enable());
  EXPECT_EQ(login->is_enabled(), true);
  std::ifstream in(dir / "ai.velto.app.desktop");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Velto\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"/opt/Velto Apps/velto_app\" --background\n"), std::string::npos) << text;
  ASSERT_TRUE(login->enable());  // rewriting an entry is fine
  ASSERT_TRUE(login->disable());
  EXPECT_EQ(login->is_enabled(), false);
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace velto_platform::desktop
