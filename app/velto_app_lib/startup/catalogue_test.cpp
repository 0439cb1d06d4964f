// The interface's catalogue: every command with the type of its reply, every event with the
// type of its payload and the names of the main window's pages, as the program declares them,
// written to web/golden/catalogue.json. The interface's own test checks its declarations
// (commands.ts, events.ts, records.ts) against that file, so a reply, payload or page that
// changes on this side fails there until the pages follow.
// VELTO_WRITE_GOLDEN=1 rewrites the file after a deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>

#include "velto_app_lib/assistant/board.hpp"
#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/calendar/calendar_views.hpp"
#include "velto_app_lib/overlay/overlay.hpp"
#include "velto_app_lib/level_meter/level_meter.hpp"
#include "velto_app_lib/meeting/state/levels.hpp"
#include "velto_app_lib/records/choices.hpp"
#include "velto_app_lib/records/interface_type.hpp"
#include "velto_app_lib/records/meeting_events.hpp"
#include "velto_app_lib/records/meeting_views.hpp"
#include "velto_app_lib/settings/included_downloads.hpp"
#include "velto_app_lib/settings/model_download.hpp"
#include "velto_app_lib/shell/events.hpp"
#include "velto_app_lib/startup/command_table.hpp"
#include "velto_app_lib/updater/update_check.hpp"
#include "velto_app_lib/updater/update_install.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/testing/read_file.hpp"

template <>
struct velto_app_lib::records::InterfaceName<velto_app_lib::shell::NoPayload> {
  static constexpr std::string_view name = "null";
};

namespace velto_app_lib::startup {
namespace {

namespace fs = std::filesystem;
namespace json = velto_base::json;

fs::path catalogue_file() { return fs::path(__FILE__).parent_path() / "../../../web/golden/catalogue.json"; }

std::string catalogue_text() {
  const commands::Registry registry = application_commands();
  json::Writer w(json::Style::Pretty);
  w.begin_object();
  w.key("commands");
  w.begin_object();
  for (std::size_t i = 0; i < commands::kCommandCount; ++i) {
    w.key(commands::command_table()[i].name);
    const std::string reply = registry.reply_type(i);
    if (reply.empty()) {
      w.null();
    } else {
      w.string(reply);
    }
  }
  w.end_object();
  w.key("events");
  w.begin_object();
  std::apply(
      [&](const auto&... event) {
        ((w.key(event.name), w.string(records::interface_type<typename std::decay_t<decltype(event)>::Payload>())), ...);
      },
      shell::events::kAll);
  w.end_object();
  w.key("pages");
  w.begin_array();
  for (const auto& page : records::Choice<records::AppPage>::names) {
    if (!page.alias) w.string(page.text);
  }
  w.end_array();
  w.end_object();
  return std::move(w).finish().value_or("refused");
}

TEST(InterfaceCatalogue, MatchesTheInterfaceFile) {
  const std::string text = catalogue_text() + "\n";
  if (std::getenv("VELTO_WRITE_GOLDEN") != nullptr) {
    std::ofstream(catalogue_file(), std::ios::binary | std::ios::trunc) << text;
    return;
  }
  ASSERT_TRUE(fs::exists(catalogue_file())) << catalogue_file() << " is missing; run with VELTO_WRITE_GOLDEN=1";
  EXPECT_EQ(velto_base::testing::read_file(catalogue_file()), text) << "a reply, an event or a page changed: update the interface's declarations, then the catalogue";
}

TEST(InterfaceCatalogue, EveryEventIsDeclaredOnceAndEveryCommandHasABody) {
  std::set<std::string_view> names;
  std::apply([&](const auto&... event) { (names.insert(event.name), ...); }, shell::events::kAll);
  EXPECT_EQ(names.size(), std::tuple_size_v<std::decay_t<decltype(shell::events::kAll)>>);
  const commands::Registry registry = application_commands();
  for (const auto& c : commands::command_table()) EXPECT_TRUE(registry.has_body(c.name)) << c.name;
}

}  // namespace
}  // namespace velto_app_lib::startup
