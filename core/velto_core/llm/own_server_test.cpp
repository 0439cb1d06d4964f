/*
 * Checks address clean-up, URL joining, the settings record, the provider configuration and the
 * loopback tests, then the URL parser they rest on. Tables of inputs drive the clean-up and
 * loopback tests, and a failing row prints its input. The last test pins parser behaviour that the
 * clean-up needs, above all the difference between an empty part and an absent one.
 */
#include "velto_core/llm/own_server.hpp"

#include <gtest/gtest.h>

#include "velto_core/llm/url.hpp"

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
      {" http://localhost:8080/v1/ ", "http://localhost:8080/v1"},
      {"http://localhost:8080/v1/chat/completions", "http://localhost:8080/v1"},
      {"http://localhost:8080/v1/chat/completions/", "http://localhost:8080/v1"},
      {"HTTP://LOCALHOST:80/", "http://localhost"},
      {"https://127.0.0.1:443/v1", "https://127.0.0.1/v1"},
      {"https://127.0.0.1:80", "https://127.0.0.1:80"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://127.0.0.1:8080/chat/completions", "http://127.0.0.1:8080"},
      // Number forms of IPv4, IPv6 compression, IDNA and dot segments.
      {"http://0x7f.1:8080", "http://127.0.0.1:8080"},
      {"http://2130706433/", "http://127.0.0.1"},
      {"http://0177.0.0.1/v1", "http://127.0.0.1/v1"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]"},
      {"http://[::ffff:127.0.0.1]:9/", "http://[::ffff:7f00:1]:9"},
      {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]"},
      {"http://Bücher.example/v1", "http://xn--bcher-kva.example/v1"},
      {"http://h.test/a/./b/../c/", "http://h.test/a/c"},
      {"http:\\\\h.test\\v1", "http://h.test/v1"},
      {"http://h.test/a b", "http://h.test/a%20b"},
      {"   ", std::unexpected(BaseUrlError::Empty)},
      {"x.test/v1", std::unexpected(BaseUrlError::NotHttp)},
      {"localhost:8080", std::unexpected(BaseUrlError::NotHttp)},
      {"127.0.0.1:8080", std::unexpected(BaseUrlError::NotHttp)},
      {"ftp://x.test/", std::unexpected(BaseUrlError::NotHttp)},
      {"https://user:pw@x.test/", std::unexpected(BaseUrlError::HasCredentials)},
      {"https://user@x.test/", std::unexpected(BaseUrlError::HasCredentials)},
      {"https://:pw@x.test/", std::unexpected(BaseUrlError::HasCredentials)},
      {"https://x.test/v1?key=1", std::unexpected(BaseUrlError::HasQuery)},
      {"https://x.test/v1/chat/completions?x=1", std::unexpected(BaseUrlError::HasQuery)},
      {"https://x.test/v1/?", std::unexpected(BaseUrlError::HasQuery)},
      {"https://x.test/v1#top", std::unexpected(BaseUrlError::HasFragment)},
      {"https://x.test/v1/#", std::unexpected(BaseUrlError::HasFragment)},
      {"http://", std::unexpected(BaseUrlError::NoHost)},
      {"http://:8080", std::unexpected(BaseUrlError::NoHost)},
      {"http://user@:8080/", std::unexpected(BaseUrlError::NoHost)},
      {"http://exa mple.test/", std::unexpected(BaseUrlError::NotAUrl)},
      {"http://h.test:99999/", std::unexpected(BaseUrlError::NotAUrl)},
      {"http://[::1/", std::unexpected(BaseUrlError::NotAUrl)},
      {"http://256.0.0.1/", std::unexpected(BaseUrlError::NotAUrl)},
      {"http://1.2.3.4.5/", std::unexpected(BaseUrlError::NotAUrl)},
  };
  // Both sides are std::expected, so a row matches on its value or on its error code.
  for (const auto& c : cases) EXPECT_EQ(llm::normalize_base_url(c.in), c.out) << c.in;
}

TEST(OwnServer, JoinUrl) {
  EXPECT_EQ(llm::join_url("http://localhost:8080/v1/", "/models"), "http://localhost:8080/v1/models");
  EXPECT_EQ(llm::join_url("http://localhost:8080", "v1"), "http://localhost:8080/v1");
  // An empty path still gets the joining slash, after both slashes of the base are taken off.
  EXPECT_EQ(llm::join_url("http://h//", ""), "http://h/");
}

TEST(OwnServer, ProviderConfig) {
  // Exercises all three inputs at once: the address loses its slash, the model is trimmed and
  // 200000 tokens are cut to the limit.
  auto ok = llm::own_server_provider_config("http://h/v1/", "  m  ", 200000);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->base_url, "http://h/v1");
  EXPECT_EQ(ok->model, "m");
  EXPECT_EQ(ok->context_tokens, 131072u);
  // Zero becomes an empty optional, not a limit of 0.
  EXPECT_EQ(llm::own_server_provider_config("http://h", "m", 0)->context_tokens, std::nullopt);
  EXPECT_EQ(llm::own_server_provider_config("http://h", "m", 131073)->context_tokens, 131072u);
  EXPECT_EQ(llm::own_server_provider_config("http://h", "m", 4096)->context_tokens, 4096u);
  auto empty_model = llm::own_server_provider_config("http://h", "   ", 1);
  EXPECT_EQ(empty_model.error().kind, llm::OwnServerConfigError::Kind::EmptyModel);
  EXPECT_EQ(empty_model.error().code(), 255);
  EXPECT_EQ(empty_model.error().message(), "enter the model name");
  // The address is looked at before the model.
  EXPECT_EQ(llm::own_server_provider_config("  ", "  ", 1).error().base_url, BaseUrlError::Empty);
  EXPECT_EQ(llm::own_server_provider_config("ftp://h", "m", 1).error().base_url, BaseUrlError::NotHttp);
}

TEST(OwnServer, ProviderFromKey) {
  auto none = llm::own_server_provider("http://h", "m", llm::own_server_key::None{}, 5, std::nullopt);
  EXPECT_EQ(none.name, "own_server");
  EXPECT_TRUE(std::holds_alternative<llm::key_source::None>(none.key_source));
  EXPECT_TRUE(none.self_hosted && none.openai_compatible);
  auto secret = llm::own_server_provider("http://h", "m", llm::own_server_key::Secret{"k"}, 30000, 8);
  // Stops the test on a mismatch, because std::get on another alternative would throw.
  ASSERT_TRUE(std::holds_alternative<llm::key_source::Secret>(secret.key_source));
  EXPECT_EQ(std::get<llm::key_source::Secret>(secret.key_source).secret.text(), "k");
  EXPECT_EQ(secret.max_tokens, 8u);
  auto unreadable = llm::own_server_provider("http://h", "m", llm::own_server_key::Unreadable{}, 0, std::nullopt);
  EXPECT_EQ(std::get<llm::key_source::Unreadable>(unreadable.key_source).slot, llm::SecretSlot::OwnServer);
}

TEST(OwnServer, LoopbackUrls) {
  struct Case {
    std::string_view url;
    bool loopback;
  } cases[] = {
      {"http://localhost:8080", true},          {"http://127.0.0.5:8080", true},
      {"http://[::1]:8080", true},              {"http://[::ffff:127.0.0.1]:8080", true},
      {"http://0x7f000001/", true},             {"https://LOCALHOST/", true},
      {"http://192.168.1.20:8080", false},      {"http://[::ffff:10.0.0.1]/", false},
      {"http://localhost.example/", false},     {"http://[::2]/", false},
      {"not a url", false},                     {"http://128.0.0.1/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(llm::is_loopback_url(c.url), c.loopback) << c.url;
  EXPECT_TRUE(llm::is_plain_http_to_remote("http://192.168.1.20:8080"));
  EXPECT_FALSE(llm::is_plain_http_to_remote("https://192.168.1.20:8080"));
  // Plain http, but to this machine.
  EXPECT_FALSE(llm::is_plain_http_to_remote("http://[::1]:8080"));
}

TEST(Url, PartsAndEmptyVersusAbsent) {
  // The ? is followed at once by #, so query and fragment are both present and empty.
  auto u = velto_core::llm::url::parse("HTTPS://a:b@Host.Test:8443/p?#");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "a");
  EXPECT_EQ(u->password, "b");
  EXPECT_EQ(u->host->serialize(), "host.test");
  EXPECT_EQ(u->port, 8443);
  // An empty optional does not compare equal to a string, so this proves presence too.
  // normalize_base_url depends on that to refuse a bare ? or #.
  EXPECT_EQ(u->query, "");
  EXPECT_EQ(u->fragment, "");
  auto plain = velto_core::llm::url::parse("http://h");
  ASSERT_TRUE(plain);
  // A missing path becomes /, which normalize_base_url strips again to leave the bare origin.
  EXPECT_EQ(plain->path, "/");
  EXPECT_FALSE(plain->query);
  EXPECT_FALSE(plain->fragment);
  // The text before the colon is read as the scheme and no host is set, so normalize_base_url
  // answers NotHttp and is_loopback_url answers false.
  auto opaque = velto_core::llm::url::parse("localhost:8080");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->scheme, "localhost");
  EXPECT_FALSE(opaque->host);
}

}  // namespace
