#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

#include "velto_app_lib/updater/update_install.hpp"
#include "velto_app_lib/updater/update_test_support.hpp"
#include "velto_base/testing/eventually.hpp"

namespace velto_app_lib::updater {
namespace {

namespace fs = std::filesystem;
using testing::ZipEntry;

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr const char* kNotes = R"({"version":"2.11.0","headline":"New","features":[]})";

struct InstallRig {
  testing::UpdateServer server;
  testing::UpdaterRig rig;
  testing::TestSigner signer;
  UpdaterSettings settings;
  InstallPlan plan;
  int restarts = 0;
  std::string package = testing::make_zip({{"velto_app", "the new version", 0755}, {"lib/", ""}, {"lib/libvoice.so", "voice"}});

  InstallRig() {
    settings = updater_settings(*rig.app);
    settings.endpoint_templates = {server.endpoint_template()};
    settings.public_key = signer.public_key_base64();
    plan = install_plan(*rig.app);
    plan.restart = [this] { ++restarts; };
  }
  std::string sign(std::string_view bytes, std::string_view version = "2.11.0") const {
    return signer.sign(bytes, "timestamp:1767225600\tfile:velto.zip\tversion:" + std::string(version));
  }
  void offer(const std::string& bytes, const std::string& signature, const std::string& version = "2.11.0") {
    server.offer(version, bytes, signature, std::string(kNotes));
  }
  std::expected<void, std::string> install() { return download_and_install_update(*rig.app, settings, plan); }
  // Nothing of the new version arrived and nothing was left behind.
  void expect_running_version_kept() {
    EXPECT_EQ(file_text(rig.program_dir() / "velto_app"), "the running version");
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(load_updater_state(*rig.app).reopen_whats_new, std::nullopt);
    for (const auto& e : fs::directory_iterator(rig.program_dir().parent_path())) {
      EXPECT_EQ(e.path().filename(), "velto") << "left behind: " << e.path();
    }
  }
};

TEST(UpdateInstall, AVerifiedPackageReplacesTheProgramFolderAndRestarts) {
  InstallRig r;
  r.offer(r.package, r.sign(r.package));
  modify_updater_state(*r.rig.app, [](UpdaterState& s) { s.available_version = "2.11.0"; });
  ASSERT_TRUE(r.install());
  EXPECT_EQ(r.restarts, 1);
  EXPECT_EQ(file_text(r.rig.program_dir() / "velto_app"), "the new version");
  EXPECT_EQ(file_text(r.rig.program_dir() / "lib" / "libvoice.so"), "voice");
  struct stat st{};
  ASSERT_EQ(::stat((r.rig.program_dir() / "velto_app").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((r.rig.data_dir() / "updates").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(r.rig.data_dir() / "updates"));
  const auto state = load_updater_state(*r.rig.app);
  EXPECT_EQ(state.reopen_whats_new, "2.11.0");
  EXPECT_EQ(state.available_version, std::nullopt);
  const auto progress = r.rig.events("update-download-progress");
  ASSERT_FALSE(progress.empty());
  const auto size = std::to_string(r.package.size());
  EXPECT_EQ(progress.back().second, R"({"downloadedBytes":)" + size + R"(,"totalBytes":)" + size + "}");
  // The old folder is gone; only the program's folder stays beside it.
  for (const auto& e : fs::directory_iterator(r.rig.program_dir().parent_path())) EXPECT_EQ(e.path().filename(), "velto");
}

TEST(UpdateInstall, EveryFailureLeavesTheRunningVersion) {
  struct Case {
    const char* name;
    std::function<void(InstallRig&)> arrange;
    const char* error;
  } cases[] = {
      {"signed with another key",
       [](InstallRig& r) { r.offer(r.package, testing::TestSigner(9).sign(r.package, "version:2.11.0")); },
       "another key"},
      {"changed after signing",
       [](InstallRig& r) {
         std::string changed = r.package;
         changed[changed.size() / 2] ^= 1;
         r.offer(changed, r.sign(r.package));
       },
       "does not match its content"},
      {"signed for an older version", [](InstallRig& r) { r.offer(r.package, r.sign(r.package, "2.9.0")); },
       "not signed for version 2.11.0"},
      {"truncated",
       [](InstallRig& r) {
         r.offer(r.package, r.sign(r.package));
         std::lock_guard lock(r.server.mutex);
         r.server.drop_half = true;
       },
       "update download"},
      {"oversized",
       [](InstallRig& r) {
         r.offer(r.package, r.sign(r.package));
         r.plan.max_bytes = 64;
       },
       "larger than the 64 bytes"},
      {"an older version on offer", [](InstallRig& r) { r.offer(r.package, r.sign(r.package, "2.9.0"), "2.9.0"); },
       "no update is available to install"},
      {"the same release with other build metadata",
       [](InstallRig& r) { r.offer(r.package, r.sign(r.package, "2.10.4+b7"), "2.10.4+b7"); }, "no update is available to install"},
      {"a package without the program",
       [](InstallRig& r) {
         const auto pkg = testing::make_zip({{"other", "x"}});
         r.offer(pkg, r.sign(pkg));
       },
       "does not hold the program velto_app"},
      {"a package reaching outside its folder",
       [](InstallRig& r) {
         const auto pkg = testing::make_zip({{"velto_app", "x", 0755}, {"../escaped", "x"}});
         r.offer(pkg, r.sign(pkg));
       },
       "outside its folder"},
      {"a package with a link",
       [](InstallRig& r) {
         const auto pkg = testing::make_zip({{"velto_app", "x", 0755}, {"link", "/etc/passwd", S_IFLNK | 0777}});
         r.offer(pkg, r.sign(pkg));
       },
       "other than files and folders"},
      {"a meeting in progress",
       [](InstallRig& r) {
         r.offer(r.package, r.sign(r.package));
         r.rig.app->process().meeting_session_active = 1;
       },
       "Velto can install after this meeting."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRig r;
    c.arrange(r);
    auto result = r.install();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    r.expect_running_version_kept();
    EXPECT_FALSE(fs::exists(r.rig.dir.path() / "install" / "escaped"));
  }
}

TEST(UpdateInstall, ASecondInstallIsRefusedWhileOneRuns) {
  InstallRig r;
  r.offer(r.package, r.sign(r.package));
  {
    std::lock_guard lock(r.server.mutex);
    r.server.hold_package = true;
  }
  std::expected<void, std::string> first;
  std::thread t([&] { first = r.install(); });
  ASSERT_TRUE(velto_base::testing::eventually([&] { return r.server.package_requests.load() == 1; }));
  auto second = r.install();
  {
    std::lock_guard lock(r.server.mutex);
    r.server.hold_package = false;
  }
  r.server.released.notify_all();
  t.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kInstallRunning);
  EXPECT_TRUE(first);
  EXPECT_EQ(r.restarts, 1);
  EXPECT_EQ(r.server.package_requests.load(), 1);
  // The turn is given back: a later install may run.
  auto third = r.install();
  EXPECT_TRUE(third || third.error() != kInstallRunning);
}

TEST(UpdateInstall, TheReopenVersionNeedsNotesNewerThanTheRunningVersion) {
  const auto running = *parse_semantic_version("2.10.4");
  EXPECT_EQ(whats_new_reopen_version("2.11.0", std::nullopt, running), std::nullopt);
  EXPECT_EQ(whats_new_reopen_version("2.11.0", R"({"version":"2.10.4","headline":"h","features":[]})", running), std::nullopt);
  EXPECT_EQ(whats_new_reopen_version("2.11.0", kNotes, running), "2.11.0");
}

}  // namespace
}  // namespace velto_app_lib::updater
