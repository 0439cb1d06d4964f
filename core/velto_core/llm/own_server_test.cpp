#include "velto_core/llm/own_server.hpp"

#include <gtest/gtest.h>

namespace {

namespace llm = velto_core::llm;
using llm::BaseUrlError;

TEST(OwnServer, NormalizeBaseUrl) {
  struct Case {
    std::string_view in;
    std::expected<std::string, BaseUrlError> out;
  } cases[] = {
      {"  https://api.example.test/v1/chat/completions/ ", "https://api.example.test/v1"},
      {"http://LOCALHOST:8080//", "http://localhost:8080"},
      {"https://x.test:443/v1/", "https://x.test/v1"},
      {"http://x.test:80/a/chat/completions", "http://x.test/a"},
      {"http://[::1]:11434/v1", "http://[::1]:11434/v1"},
      {"   ", std::unexpected(BaseUrlError::Empty)},
      {"x.test/v1", std::unexpected(BaseUrlError::Unparseable)},
      {"ftp://x.test/", std::unexpected(BaseUrlError::UnsupportedScheme)},
      {"https://user:pw@x.test/", std::unexpected(BaseUrlError::HasCredentials)},
      {"https://x.test/v1?key=1", std::unexpected(BaseUrlError::HasQuery)},
      {"https://x.test/v1#top", std::unexpected(BaseUrlError::HasFragment)},
  };
  for (const auto& c : cases) EXPECT_EQ(llm::normalize_base_url(c.in), c.out) << c.in;
}

TEST(OwnServer, ProviderConfig) {
  auto ok = llm::own_server_provider_config("http://h/v1/", "  m  ", 200000);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->base_url, "http://h/v1");
  EXPECT_EQ(ok->model, "m");
  EXPECT_EQ(ok->context_tokens, 131072u);
  EXPECT_EQ(llm::own_server_provider_config("http://h", "m", 0)->context_tokens, std::nullopt);
  EXPECT_EQ(llm::own_server_provider_config("http://h", " ", 1).error().kind, llm::OwnServerError::Kind::EmptyModel);
  EXPECT_EQ(llm::own_server_provider_config("ftp://h", "m", 1).error().base_url, BaseUrlError::UnsupportedScheme);
}

}  // namespace
