// The settings commands' own argument readers (the own server's draft with its credential, the
// meeting notes switch) over arbitrary bytes: no input may crash, hang or leak, and whatever they
// accept, written back, reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velto_app_lib/settings_commands/notes_switch.hpp"
#include "velto_app_lib/settings_commands/own_server_settings.hpp"
#include "velto_base/testing/fuzz_fail.hpp"

namespace {

namespace json = velto_base::json;
namespace sc = velto_app_lib::settings_commands;

using velto_base::testing::fuzz_fail;

void check_switch(const json::Value& v) {
  auto first = json::Codec<sc::MeetingNotesSwitch>::read(v);
  if (!first) return;
  auto text = json::to_text(*first);
  if (!text) fuzz_fail("an accepted switch could not be written");
  auto again = json::from_text<sc::MeetingNotesSwitch>(*text);
  if (!again || again->kind != first->kind || again->provider != first->provider || again->base_url != first->base_url ||
      again->model != first->model) {
    fuzz_fail("a written switch reads back differently: " + *text);
  }
  (void)sc::meeting_notes_route_check(*first, velto_app_lib::settings::NotesProviderRoute{}, velto_core::config::CloudProvider::OpenAi);
}

void check_draft(const json::Value& v) {
  auto first = json::Codec<sc::OwnServerSave>::read(v);
  if (!first) return;
  auto text = json::to_text(*first);
  if (!text) fuzz_fail("an accepted draft could not be written");
  // The secret is never written back out.
  if (text->find("\"secret\":") != std::string::npos) fuzz_fail("a written draft carries its secret: " + *text);
  // A replacing credential is written without its secret, so it cannot be read back.
  if (first->credential.kind == sc::OwnServerCredential::Kind::Replace) return;
  auto again = json::from_text<sc::OwnServerSave>(*text);
  if (!again || again->base_url != first->base_url || again->model != first->model ||
      again->context_tokens != first->context_tokens || again->plain_http_key_accepted != first->plain_http_key_accepted) {
    fuzz_fail("a written draft reads back differently: " + *text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  check_switch(*value);
  check_draft(*value);
  return 0;
}
