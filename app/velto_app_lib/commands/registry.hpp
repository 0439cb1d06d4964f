#pragma once
// The program's own commands. Every name of the command table (command_table.hpp) has one
// entry here: the body a folder registered for it, or else the sentence of its missing feature.
//
// How a folder adds its commands: it offers `void add_<topic>_commands(commands::Registry&)`
// beside its bodies, and startup/command_table.cpp calls it once, in application_commands().
// A body declares the record its arguments are read into and the record its reply is written
// from, both through the JSON record layer (velto_base/json/codec.hpp); the registry reads the
// arguments key by key, runs the body and writes the reply. Registering a name that is not in
// the command table stops the program at start-up: the table is the interface's contract.
#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_app_lib/commands/command_table.hpp"
#include "velto_app_lib/records/interface_type.hpp"
#include "velto_base/json/codec.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::commands {

// The arguments of a command that takes none: any argument value is accepted.
struct NoArgs {};
// The result of a command that has none: it replies JSON null once its work is done.
struct Done {};

// A reply: the result as JSON text, or the failure's sentence.
using Reply = std::expected<std::string, std::string>;

// What a call carries as arguments: a JSON value, or a raw byte payload that no command reads.
struct CommandArgs {
  velto_base::json::Value json;
  bool bytes = false;
};

// Reads the declared arguments from the call into `out`: for each member in its declared
// order, the value under its key. An absent key (or arguments that are not an object), or null
// for an optional member, gives the member's default; a required member must be present. The
// first member that cannot be read gives the failure's sentence.
[[nodiscard]] std::expected<void, std::string> read_arguments(std::string_view command, const CommandArgs& args,
                                                              std::span<const velto_base::json::MemberOps> fields,
                                                              void* out);

// The failure of a command whose shared state was not registered at start-up.
std::string state_not_managed(std::string_view parameter, std::string_view command);

// "Command {name} not found", the name exactly as received.
std::string command_not_found(std::string_view name);

// The state, or the failure of a command that cannot run without it.
template <class T>
[[nodiscard]] std::expected<std::reference_wrapper<T>, std::string> need_state(const std::shared_ptr<T>& state,
                                                                               std::string_view parameter,
                                                                               std::string_view command) {
  if (!state) return std::unexpected(state_not_managed(parameter, command));
  return std::ref(*state);
}

class Registry {
 public:
  template <class Result>
  using Body = std::function<std::expected<Result, std::string>(shell::App&)>;
  template <class Args, class Result>
  using BodyWith = std::function<std::expected<Result, std::string>(shell::App&, Args)>;

  // A command without arguments.
  template <class Result>
  void add(std::string_view name, Body<Result> body) {
    set(name, {}, &records::interface_type<Result>,
        [body = std::move(body)](shell::App& app, std::string_view, const CommandArgs&) -> Reply { return reply_of(body(app)); });
  }

  // A command whose arguments are the record `Args` with these fields.
  template <class Args, class Result, class Fields>
  void add(std::string_view name, const Fields& fields, BodyWith<Args, Result> body) {
    std::vector<std::string_view> keys;
    for (const auto& op : fields.template ops<Args>()) keys.push_back(op.key);
    set(name, std::move(keys), &records::interface_type<Result>,
        [fields, body = std::move(body)](shell::App& app, std::string_view command, const CommandArgs& args) -> Reply {
          const auto ops = fields.template ops<Args>();
          Args read{};
          if (auto ok = read_arguments(command, args, ops, &read); !ok) return std::unexpected(std::move(ok.error()));
          return reply_of(body(app, std::move(read)));
        });
  }

  // Whether a folder registered a body for this name.
  bool has_body(std::string_view name) const;
  // The argument keys the registered body reads, in order; empty for none.
  std::span<const std::string_view> declared_keys(std::size_t index) const { return entries_[index].keys; }
  // The interface's name for the type of the registered body's reply ("SettingsView",
  // "CalendarPrompt | null"); empty for a command without a body.
  std::string reply_type(std::size_t index) const;

  // Runs the named command: "Command {name} not found" for a name outside the table, the
  // feature's sentence for a command without a body.
  [[nodiscard]] Reply run(shell::App& app, std::string_view name, const CommandArgs& args) const;
  // The same with JSON arguments (never a bytes payload).
  [[nodiscard]] Reply run(shell::App& app, std::string_view name, const velto_base::json::Value& args) const {
    return run(app, name, CommandArgs{args, false});
  }
  // The same for a table index that find_command gave.
  [[nodiscard]] Reply run(shell::App& app, std::size_t index, const CommandArgs& args) const;

 private:
  using Fn = std::function<Reply(shell::App&, std::string_view command, const CommandArgs& args)>;
  struct Entry {
    Fn fn;
    std::vector<std::string_view> keys;
    std::string (*reply_type)() = nullptr;
  };

  void set(std::string_view name, std::vector<std::string_view> keys, std::string (*reply_name)(), Fn fn);

  template <class Result>
  static Reply reply_of(std::expected<Result, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    if constexpr (std::is_same_v<Result, Done>) {
      return std::string("null");
    } else {
      auto text = velto_base::json::to_text(*result);
      if (!text) return std::unexpected(std::move(text.error()));
      return std::move(*text);
    }
  }

  std::array<Entry, kCommandCount> entries_;
};

}  // namespace velto_app_lib::commands

template <>
struct velto_app_lib::records::InterfaceName<velto_app_lib::commands::Done> {
  static constexpr std::string_view name = "null";
};
