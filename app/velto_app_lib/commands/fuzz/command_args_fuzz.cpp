// The commands' argument reader over arbitrary bytes: no input may crash, hang or leak; a refusal
// is a sentence that names the key and the command; whatever it accepts, written back as an
// object, reads back the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_base/testing/fuzz_fail.hpp"

namespace {

namespace json = velto_base::json;

struct Args {
  std::string name;
  bool enabled = false;
  std::optional<std::uint32_t> epoch;
  std::optional<std::int32_t> offset;
  std::vector<std::string> keys;
  std::optional<double> level;
};
constexpr auto kArgs = json::Fields{json::req("name", &Args::name),           json::req("enabled", &Args::enabled),
                                    json::opt("epoch", &Args::epoch),         json::opt("utcOffsetMinutes", &Args::offset),
                                    json::opt("keys", &Args::keys),           json::opt("level", &Args::level)};

using velto_base::testing::fuzz_fail;

std::expected<Args, std::string> read(const json::Value& v) {
  Args out{};
  const auto ops = kArgs.ops<Args>();
  const velto_app_lib::commands::CommandArgs args{v, false};
  if (auto ok = velto_app_lib::commands::read_arguments("fuzz_command", args, ops, &out); !ok) return std::unexpected(ok.error());
  return out;
}

// None when the writer refuses a number it cannot write (a level too large to be finite).
std::optional<std::string> write(const Args& a) {
  json::Writer w(json::Style::Compact);
  json::write_record(w, a, kArgs);
  auto text = std::move(w).finish();
  if (!text) {
    if (text.error().find(" is not finite (") == std::string::npos) fuzz_fail("the writer refused an accepted record: " + text.error());
    return std::nullopt;
  }
  return *text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  const json::Value args = value ? std::move(*value) : json::Value{};
  auto first = read(args);
  if (!first) {
    if (!first.error().starts_with("invalid args `") || first.error().find("` for command `fuzz_command`: ") == std::string::npos) {
      fuzz_fail("a refusal that does not name the key and the command: " + first.error());
    }
    return 0;
  }
  const auto written = write(*first);
  if (!written) return 0;
  auto again_value = json::parse(*written);
  if (!again_value) fuzz_fail("its own output is not JSON: " + *written);
  auto again = read(*again_value);
  if (!again) fuzz_fail("its own output does not read back: " + again.error() + "\n" + *written);
  if (write(*again) != written) fuzz_fail("writing is not stable: " + *written);
  return 0;
}
