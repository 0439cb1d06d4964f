#pragma once
// The version texts the updater and the release notes meet: a dotted three-part version
// (leading zeros allowed, nothing else), a semantic version with pre-release and build
// metadata, and the short label people read (2.10 for 2.10.0).
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto_app_lib::updater {

using DottedVersion = std::array<std::uint64_t, 3>;

// Exactly three runs of ASCII digits separated by dots, each fitting in 64 bits.
std::optional<DottedVersion> parse_dotted_version(std::string_view text);

// Whether `candidate` reads and is at least `reference` (which must read too).
bool version_at_least(const std::optional<std::string>& candidate, std::string_view reference);

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::string build;                     // kept for display; never ranks
};

std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence without build metadata: two builds of one release are the same release, so
// neither is offered as an update over the other.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

// Whether `text` reads as a semantic version ranking strictly above `running`.
bool is_newer_version(std::string_view text, const SemanticVersion& running);

// major.minor when the patch is 0, otherwise major.minor.patch.
std::string version_label_of(const SemanticVersion& v);
// The label of a semantic version text; none when it does not read.
std::optional<std::string> version_label(std::string_view text);

}  // namespace velto_app_lib::updater
