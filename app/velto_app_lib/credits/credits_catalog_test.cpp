// The credits: each row gets its licence text (after its notice), the package list is read as
// built, and the build's own data failing is a whole sentence.
#include "velto_app_lib/credits/credits_catalog.hpp"

#include <gtest/gtest.h>

#include "velto_base/json/value.hpp"

namespace velto_app_lib::credits {
namespace {

// Checks the JSON shape on the embedded data first, then the joining of texts on two made-up rows:
// A has neither a short name nor a notice, B has both.
TEST(CreditsCatalog, RowsCarryTheirNoticesAndLicenceTexts) {
  auto catalog = credits_catalog();
  ASSERT_TRUE(catalog) << catalog.error();
  auto text = velto_base::json::to_text(*catalog);
  ASSERT_TRUE(text) << text.error();
  auto value = velto_base::json::parse(*text);
  ASSERT_TRUE(value);
  const auto members = value->members();
  // A wrong count stops the test here, since the lines below index three members.
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "models");
  EXPECT_EQ(members[1].key, "software");
  EXPECT_EQ(members[2].key, "packages");

  std::vector<records::CreditSource> rows = {
      {"A", "cleanup", "Apache-2.0", std::nullopt, "Apache-2.0", std::nullopt},
      {"B", "speech", "NVIDIA Open Model License", "NVIDIA Open Model", "NVIDIA-Open-Model-License", "Made by N."},
  };
  // The function takes its rows by value, so this call works on a copy and the same rows can be
  // altered and used again below.
  auto views = attach_licence_texts(rows);
  ASSERT_TRUE(views) << views.error();
  EXPECT_EQ((*views)[0].license_short, "Apache-2.0");
  EXPECT_EQ((*views)[0].text, std::string(*licence_text("Apache-2.0")));
  EXPECT_NE((*views)[0].text.find("Apache License"), std::string::npos);
  EXPECT_EQ((*views)[1].license_short, "NVIDIA Open Model");
  EXPECT_EQ((*views)[1].text, "Made by N.\n\n" + std::string(*licence_text("NVIDIA-Open-Model-License")));
  // A licence this machine does not carry is named with where it is published.
  EXPECT_NE((*views)[1].text.find("https://www.nvidia.com/"), std::string::npos);
  EXPECT_TRUE(licence_text("MIT")->starts_with("MIT License\n\nPermission is hereby granted"));
  EXPECT_EQ(licence_text("MIT")->find("Copyright"), std::string::npos);

  // Licence keys match by exact case, so "mit" finds nothing although "MIT" does. The error names
  // the row, A, and not the key, and the good row B is not returned either.
  rows[0].text = "mit";
  auto unknown = attach_licence_texts(rows);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "A names a licence text that does not exist");
}

// Runs over the embedded list first, then over three small documents that must be refused.
TEST(CreditsCatalog, PackagesAreWhatTheBuildShipsInNameOrder) {
  auto packages = read_packages_document(packages_document());
  ASSERT_TRUE(packages) << packages.error();
  bool preact = false, sqlite = false, onnxruntime = false;
  for (std::size_t i = 0; i < packages->size(); ++i) {
    const auto& p = (*packages)[i];
    // Names are compared as plain strings across both ecosystems, and equal neighbours are
    // allowed.
    if (i > 0) { EXPECT_LE((*packages)[i - 1].name, p.name); }
    // A flag that has become true stays true for the rest of the loop, so one matching row
    // anywhere is enough.
    preact = preact || (p.name == "preact" && p.ecosystem == "npm");
    sqlite = sqlite || (p.name == "libsqlite3-0" && p.ecosystem == "debian");
    onnxruntime = onnxruntime || p.name == "onnxruntime";
  }
  EXPECT_TRUE(preact && sqlite && onnxruntime);

  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"([{"name":"a","version":"1","license":"MIT","ecosystem":"pip"}])",
       "packages.json is invalid: unknown variant `pip`, expected `debian` or `npm`"},
      {R"([{"name":"a","version":"1","ecosystem":"npm"}])", "packages.json is invalid: missing field `license`"},
      {R"({})", "packages.json is invalid: invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = read_packages_document(c.text);
    ASSERT_FALSE(r) << c.text;
    // Only the start is compared, so details the JSON reader appends do not fail a case.
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
}

}  // namespace
}  // namespace velto_app_lib::credits
