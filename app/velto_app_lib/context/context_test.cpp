/*
 * Tests two decisions made for web content: which shell operations a window may call, and which
 * embedded file answers a request. The grant tests pass the scopes returned by authorize on to
 * check_open_url, as the two steps belong together. The asset tests go from key resolution and
 * percent decoding up to the complete response of serve_asset, including its headers.
 */
#include <gtest/gtest.h>

#include "velto_app_lib/context/access_grants.hpp"
#include "velto_app_lib/context/application_context.hpp"
#include "velto_app_lib/context/embedded_assets.hpp"

// The grants hold their scopes as JSON trees.
#include <nlohmann/json.hpp>

namespace velto_app_lib::context {
namespace {

// Runs a table of operation, window and origin through authorize. The refused rows cover a granted
// operation from the wrong window or a remote page, a label that is only a grant set's name, and
// operations that no grant names.
TEST(AccessDecisions, GrantsInForce) {
  const AccessGrants g = access_grants();
  struct Case {
    std::string_view op;
    const char* window;
    ExecutionContext origin;
    bool allowed;
  };
  const Case cases[] = {
      {kEventListen, "main", ExecutionContext::Local, true},
      {kEventListen, "overlay", ExecutionContext::Local, true},
      {kEventUnlisten, "overlay", ExecutionContext::Local, true},
      {kOpenUrl, "main", ExecutionContext::Local, true},
      {kOpenUrl, "overlay", ExecutionContext::Local, false},
      {kEventListen, "main", ExecutionContext::Remote, false},
      {kEventListen, "main-macos", ExecutionContext::Local, false},
      {"plugin:event|emit", "main", ExecutionContext::Local, false},
      {"plugin:dialog|message", "main", ExecutionContext::Local, false},
      {"plugin:window|set_position", "overlay", ExecutionContext::Local, false},
      {"plugin:global-shortcut|register", "main", ExecutionContext::Local, false},
      {"plugin:updater|download_and_install", "main", ExecutionContext::Local, false},
  };
  for (const auto& c : cases) {
    auto r = authorize(g, c.op, Caller{c.window, c.origin, {}});
    EXPECT_EQ(r.has_value(), c.allowed) << c.op << " from " << c.window;
    // On refusal the error repeats the full operation key, prefix included.
    if (!r) {
      EXPECT_EQ(r.error(), "Command " + std::string(c.op) + " not allowed by ACL");
    }
  }
  EXPECT_FALSE(g.check_own_commands);
  EXPECT_FALSE(is_shell_operation("get_applied_window_material"));
  EXPECT_TRUE(is_shell_operation("plugin:event|listen"));
}

// authorize supplies the scopes and check_open_url compares each address with them. The refused
// cases differ from a permitted address by as little as a final slash, a query or http in place of
// https, which shows that the whole text must match.
TEST(AccessDecisions, TheMainWindowOpensExactlyTwoAddresses) {
  const AccessGrants g = access_grants();
  auto scopes = authorize(g, kOpenUrl, Caller{"main", ExecutionContext::Local, {}});
  ASSERT_TRUE(scopes);
  const std::pair<std::string, bool> cases[] = {
      {std::string(kDownloadPage), true},
      {std::string(kSupportAddress), true},
      {std::string(kDownloadPage) + "/", false},
      {std::string(kDownloadPage) + "?from=app", false},
      {"https://updates.velto.ai/other", false},
      {"https://example.com/", false},
      {"http://updates.velto.ai/download", false},
      {"mailto:someone@example.com", false},
      {"tel:+15551234", false},
  };
  for (const auto& [url, ok] : cases) {
    auto r = check_open_url(*scopes, url);
    EXPECT_EQ(r.has_value(), ok) << url;
    if (!r) {
      EXPECT_EQ(r.error(), "Not allowed to open url " + url);
    }
  }
  // With no scopes there is no allow entry to match, so the address is refused; the name of the
  // requested program is added to the message.
  EXPECT_EQ(check_open_url({}, "https://x", "firefox").error(), "Not allowed to open url https://x with firefox");
}

// Goes from allow to deny only: for each "allow-x" there must be a "deny-x". A deny entry without
// its allow entry would pass.
TEST(AccessDecisions, ManifestsPairAnAllowAndADenyForEveryOperation) {
  for (const auto& [service, m] : service_manifests()) {
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      if (id.starts_with("allow-")) {
        // substr(6) drops the six characters of "allow-".
        EXPECT_TRUE(m.permissions.contains("deny-" + id.substr(6))) << service << " " << id;
      }
    }
  }
  // The opener's catch-all address scope exists but is not granted.
  EXPECT_TRUE(service_manifests()["opener"].permissions.contains("default-urls"));
  EXPECT_TRUE(label_pattern_matches("ma*", "main"));
  // A pattern without wildcards must cover the whole label; a shared beginning is not enough.
  EXPECT_FALSE(label_pattern_matches("main", "main-macos"));
}

// Covers each way a path is brought to a key: a missing or trailing slash, an omitted ".html", a
// backslash, an escaped letter, and the final fallback to /index.html, which even a missing image
// gets.
TEST(AssetLookup, RequestsFindTheirFiles) {
  const EmbeddedAssetTable table = EmbeddedAssetTable::builtin();
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "/index.html"}, {"index.html", "/index.html"},   {"/", "/index.html"},
      {"", "/index.html"},             {"/app.js", "/app.js"},          {"/app.js/", "/app.js"},
      {"/index", "/index.html"},       {"/settings/general", "/index.html"},
      {"/missing.png", "/index.html"}, {"/%61pp.css", "/app.css"},     {"\\app.css", "/app.css"},
      {"/%ff%fe", "/index.html"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(resolve_asset_key(table, path), std::optional<std::string>(key)) << path;
  // "%ZZ" is no valid escape and stays as written, the three escapes e2 82 ac join into one euro
  // sign, and the lone ff becomes U+FFFD.
  EXPECT_EQ(percent_decode_lossy("/a%20b%ZZ%e2%82%ac%ff"), "/a b%ZZ\u20ac\ufffd");
}

TEST(AssetLookup, FilesComeBackWholeAndPagesCarryThePolicy) {
  const EmbeddedAssetTable table = EmbeddedAssetTable::builtin();
  for (const auto& f : embedded_files()) {
    auto body = table.fetch(f.key);
    // fetch returns a value only if decompression gives exactly the recorded size.
    ASSERT_TRUE(body) << f.key;
    EXPECT_EQ(body->size(), f.size) << f.key;
  }
  EXPECT_EQ(table.fetch("/nope"), std::nullopt);
  EXPECT_EQ(table.fetch("index.html"), std::nullopt);  // keys are exact

  const std::string csp = content_security_policy(false);
  auto page = serve_asset(table, csp, "velto://localhost", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  std::string policy;
  for (const auto& [k, v] : page.headers) {
    if (k == "Content-Security-Policy") policy = v;
  }
  // The hash must directly follow 'self', as csp_with_hashes appends it to the end of the
  // directive.
  EXPECT_NE(policy.find("script-src 'self' " + std::string(bridge_script_hash())), std::string::npos) << policy;
  // Under CSP a hash in style-src makes browsers ignore 'unsafe-inline', so none may be added
  // there.
  EXPECT_EQ(policy.find("style-src 'self' 'unsafe-inline' 'sha256"), std::string::npos);
  // Two quotes, the seven characters of "sha256-" and 44 of base64 for a 32-byte digest make 53.
  EXPECT_EQ(bridge_script_hash().size(), 53u);

  auto js = serve_asset(table, csp, "velto://localhost", "/app.js");
  EXPECT_EQ(js.content_type, "text/javascript");
  // Only pages carry the policy; a script is served without it.
  for (const auto& [k, v] : js.headers) EXPECT_NE(k, "Content-Security-Policy");

  // A table whose last fallback is missing answers 500 with the path.
  const EmbeddedFile none[] = {{"/a.txt", embedded_files()[0].compressed, embedded_files()[0].size}};
  // This table holds just /a.txt, so even the last candidate, /index.html, is not found.
  EmbeddedAssetTable small(none, {}, {});
  auto missing = serve_asset(small, csp, "velto://localhost", "/b");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.content_type, "text/plain");
  EXPECT_EQ(missing.body, "asset not found: /b");
  // The origin header is added before the lookup, so failures carry it too.
  EXPECT_EQ(missing.headers.front().first, "Access-Control-Allow-Origin");
}

}  // namespace
}  // namespace velto_app_lib::context
