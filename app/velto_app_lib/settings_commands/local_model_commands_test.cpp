#include "velto_app_lib/settings_commands/local_model_commands.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "velto_app_lib/dictation/cleanup_servers_test_support.hpp"
#include "velto_app_lib/settings/included_models.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_core/llm/local_model_catalogue.hpp"

namespace velto_app_lib::settings_commands {
namespace {

using velto_core::config::LocalCleanupSize;
using velto_core::trace::LocalProfileLevel;

// The same facts object is changed step by step through the test, so each later stage keeps the
// fields that the earlier ones set.
TEST(LocalCleanupRows, SizesRecommendationUseAndBackend) {
  LocalCleanupFacts f;
  f.table = &velto_core::llm::profile_model_table(LocalProfileLevel::Base);
  f.configured = LocalCleanupSize::Large;  // no large slot here: the recommended small is in force
  f.wanted = true;
  f.installed_bytes = [](const velto_core::llm::LocalModelEntry&) { return std::optional<std::uint64_t>(7); };
  auto rows = local_cleanup_rows(f);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].recommended);
  EXPECT_TRUE(rows[0].in_use);
  EXPECT_EQ(rows[0].installed_bytes, 7u);
  // No probe has been set at this stage, so the row must leave the backend empty and not invent
  // one.
  EXPECT_FALSE(rows[0].backend);

  // This table offers two sizes. With nothing configured, the default Large decides, so the second
  // row is both the recommended one and the one in use.
  f.table = &velto_core::llm::profile_model_table(LocalProfileLevel::Gpu);
  f.default_size = LocalCleanupSize::Large;
  f.configured.reset();
  velto_core::llm::local_runtime::BackendProbe probe;
  probe.backend = velto_core::llm::local_runtime::LocalBackend::Vulkan;
  probe.device = "Card";
  f.probe = probe;
  f.included = [](std::string_view id) { return id == "gemma-4-e4b-it-qat-ud-q4-k-xl"; };
  rows = local_cleanup_rows(f);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0].in_use);
  EXPECT_TRUE(rows[1].in_use);
  EXPECT_TRUE(rows[1].recommended);
  EXPECT_TRUE(rows[1].included);
  ASSERT_TRUE(rows[1].backend);
  EXPECT_TRUE(rows[1].backend->is_gpu);
  EXPECT_EQ(rows[1].backend->id, "vulkan");

  // Not wanted: nothing is in use.
  f.wanted = false;
  for (const auto& r : local_cleanup_rows(f)) EXPECT_FALSE(r.in_use);
}

// The notes model runs only on a local model server: without one set up, the included models
// offer no notes model to fetch; with the user's own server, they do.
TEST(IncludedNotesModel, IsPlannedOnlyWhereALocalServerCanRunIt) {
  velto_app_lib::testing::FakeApp fake;
  const velto_core::config::AppConfig config;
  const auto without = settings::included_model_for_role(settings::IncludedRole::MeetingNotes, config, app_profile_view(*fake.app));
  EXPECT_FALSE(without.model);
  EXPECT_EQ(without.reason, settings::UnavailableReason::NotInThisBuild);
  EXPECT_TRUE(settings::models_for_role(settings::IncludedRole::MeetingNotes, app_profile_view(*fake.app)).empty());

  const dictation::testing::LocalServerStandin server;
  const auto with = settings::included_model_for_role(settings::IncludedRole::MeetingNotes, config, app_profile_view(*fake.app));
  ASSERT_TRUE(with.model);
  EXPECT_EQ(with.model->id(), "qwen3-5-4b-q4-k-m");
}

// A missing port comes from the scheme (https gives 443), the path is dropped and IPv6 brackets
// are stripped. Port 0, a port above 65535 such as 99999, a port that is no number, an empty host
// and another scheme give none.
TEST(EndpointHostPort, ParsesHubAddresses) {
  EXPECT_EQ(endpoint_host_port("https://huggingface.co"), std::pair(std::string("huggingface.co"), std::uint16_t{443}));
  EXPECT_EQ(endpoint_host_port("http://127.0.0.1:8080/x"), std::pair(std::string("127.0.0.1"), std::uint16_t{8080}));
  EXPECT_EQ(endpoint_host_port("http://[::1]:9"), std::pair(std::string("::1"), std::uint16_t{9}));
  for (auto bad : {"ftp://x", "http://", "http://h:0", "http://h:99999", "http://h:x"}) EXPECT_FALSE(endpoint_host_port(bad)) << bad;
}

TEST(TcpReachable, ConnectsOnLoopbackOnly) {
  // A listening socket of our own, then the same port closed.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The zeroed port asks the system for any free one, and getsockname reads back which it chose.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Nothing calls accept: the kernel completes the connection from the listen queue, which is
  // enough for the connection to open.
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const auto port = ntohs(a.sin_port);
  EXPECT_TRUE(tcp_reachable("127.0.0.1", port, std::chrono::seconds(5)));
  ::close(fd);
  EXPECT_FALSE(tcp_reachable("127.0.0.1", port, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace velto_app_lib::settings_commands
