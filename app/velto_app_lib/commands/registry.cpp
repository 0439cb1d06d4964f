/*
 * Maps a command name to its index in the command table and runs the body stored at that same
 * index. Registration goes through set(), which ends the process for a name the table lacks, while
 * a call with such a name only gets an error reply. Bodies with arguments call read_arguments
 * first, so a bad argument is answered before the folder's own code runs.
 */
#include "velto_app_lib/commands/registry.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace velto_app_lib::commands {

std::expected<void, std::string> read_arguments(std::string_view command, const CommandArgs& args,
                                                std::span<const velto_base::json::MemberOps> fields, void* out) {
  for (const auto& field : fields) {
    // Checked inside the loop, so a command that declares no fields accepts a bytes payload too.
    if (args.bytes) {
      return std::unexpected(fmt::format(
          "invalid args `{}` for command `{}`: command {} expected a value for key {} but the IPC call used a bytes payload",
          field.key, command, command, field.key));
    }
    // An array or plain value counts as having no keys: ["a","b"] reports the first required key
    // as missing.
    const velto_base::json::Value* value = args.json.is_object() ? args.json.find(field.key) : nullptr;
    // Null stands for "no value" only where the argument may be left out.
    if (!value || (!field.required && value->is_null())) {
      if (field.required) {
        return std::unexpected(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                                           field.key, command, command, field.key));
      }
      field.set_default(field.field, out);
      continue;
    }
    velto_base::json::Error err;
    if (!field.read(field.field, *value, out, err)) {
      // Members read before the failing one stay written in `out`, so the caller must drop it on
      // failure.
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", field.key, command, err.message));
    }
  }
  return {};
}

std::string state_not_managed(std::string_view parameter, std::string_view command) {
  return fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
                     parameter, command);
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

void Registry::set(std::string_view name, std::vector<std::string_view> keys, std::string (*reply_name)(), Fn fn) {
  auto index = find_command(name);
  if (!index) {
    std::fprintf(stderr, "velto: the command %.*s is not in the command table\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  // Registering a name again replaces its earlier body without notice.
  entries_[*index] = Entry{std::move(fn), std::move(keys), reply_name};
}

std::string Registry::reply_type(std::size_t index) const {
  const auto& entry = entries_[index];
  return entry.fn && entry.reply_type ? entry.reply_type() : std::string();
}

bool Registry::has_body(std::string_view name) const {
  auto index = find_command(name);
  return index && entries_[*index].fn;
}

Reply Registry::run(shell::App& app, std::string_view name, const CommandArgs& args) const {
  auto index = find_command(name);
  if (!index) return std::unexpected(command_not_found(name));
  return run(app, *index, args);
}

Reply Registry::run(shell::App& app, std::size_t index, const CommandArgs& args) const {
  // The index is not range-checked; it must come from find_command.
  const auto& info = command_table()[index];
  const auto& entry = entries_[index];
  if (!entry.fn) return std::unexpected(std::string(unavailable_sentence(info.feature)));
  return entry.fn(app, info.name, args);
}

}  // namespace velto_app_lib::commands
