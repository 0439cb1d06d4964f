/*
 * Checks how a provider's name, model and prompt inputs turn into a request, without a server or
 * runtime. Each hosted provider is looked up by its own name, then an own server is asked for
 * where none is configured.
 */
#include "velto_core/cleanup/llm_cleanup_gateway.hpp"

#include <gtest/gtest.h>

namespace velto_core::cleanup {
namespace {

using namespace std::chrono_literals;

TEST(LlmCleanupRequest, HostedProvidersByName) {
  // Default routes hold no own server. Hosted providers must work without one, and the last case
  // relies on its absence.
  const CleanupRoutes none;
  for (auto p : {config::CloudProvider::OpenRouter, config::CloudProvider::OpenAi, config::CloudProvider::Anthropic}) {
    const std::string name(llm::hosted_provider(p).name);
    auto request = llm_cleanup_request(ProviderConfig{name, "gpt-5.6-terra", {{"a"}, std::nullopt},
                                                      PromptVersion::MarkdownV1},
                                       none, 5000ms);
    ASSERT_TRUE(request) << name;
    EXPECT_EQ(request->provider, llm::hosted_provider_config(p, "gpt-5.6-terra", 5000)) << name;
    EXPECT_EQ(request->prices, llm::model_price_per_mtok(p, "gpt-5.6-terra")) << name;
    // MarkdownV1 converts to 4, the number the request carries.
    EXPECT_EQ(request->prompt_version, 4);
    EXPECT_EQ(request->terms, std::vector<std::string>{"a"});
  }
  auto no_server = llm_cleanup_request(ProviderConfig{"own_server", "m", {}, PromptVersion::CleanupV4}, none, 5000ms);
  ASSERT_FALSE(no_server);
  EXPECT_EQ(no_server.error().text, "invalid llm gateway configuration: no own server is configured");
}

}  // namespace
}  // namespace velto_core::cleanup
