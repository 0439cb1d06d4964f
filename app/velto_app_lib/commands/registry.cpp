#include "velto_app_lib/commands/registry.hpp"

#include <fmt/format.h>

namespace velto_app_lib::commands {

std::expected<void, std::string> read_arguments(std::string_view command, const velto_base::json::Value& args,
                                                std::span<const velto_base::json::MemberOps> fields, void* out) {
  for (const auto& field : fields) {
    const velto_base::json::Value* value = args.is_object() ? args.find(field.key) : nullptr;
    if (!value) {
      if (field.required) {
        return std::unexpected(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                                           field.key, command, command, field.key));
      }
      field.set_default(field.field, out);
      continue;
    }
    velto_base::json::Error err;
    if (!field.read(field.field, *value, out, err)) {
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", field.key, command, err.message));
    }
  }
  return {};
}

std::string state_not_managed(std::string_view parameter, std::string_view command) {
  return fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
                     parameter, command);
}

Reply Registry::run(shell::App& app, std::string_view name, const velto_base::json::Value& args) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::unexpected(fmt::format("command {} not found", name));
  return it->second(app, name, args);
}

}  // namespace velto_app_lib::commands
