#pragma once
// The program's own commands, by name. Each declares the record its arguments are read into and
// the record its reply is written from, both through the JSON record layer; the registry reads
// the arguments key by key, runs the body and writes the reply.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

// Reads the declared arguments from the call's argument value into `out`: for each member in
// its declared order, the value under its key; an absent key (or arguments that are not an
// object) is the member's default when it is optional. The first member that cannot be read
// gives the failure's sentence.
[[nodiscard]] std::expected<void, std::string> read_arguments(std::string_view command, const velto_base::json::Value& args,
                                                              std::span<const velto_base::json::MemberOps> fields,
                                                              void* out);

// The failure of a command whose shared state was not registered at start-up.
std::string state_not_managed(std::string_view parameter, std::string_view command);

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
  void add(std::string name, Body<Result> body) {
    entries_.insert_or_assign(std::move(name), [body = std::move(body)](shell::App& app, std::string_view,
                                                                        const velto_base::json::Value&) -> Reply {
      return reply_of(body(app));
    });
  }

  // A command whose arguments are the record `Args` with these fields.
  template <class Args, class Result, class Fields>
  void add(std::string name, const Fields& fields, BodyWith<Args, Result> body) {
    entries_.insert_or_assign(
        std::move(name), [fields, body = std::move(body)](shell::App& app, std::string_view command,
                                                          const velto_base::json::Value& args) -> Reply {
          const auto ops = fields.template ops<Args>();
          Args read{};
          if (auto ok = read_arguments(command, args, ops, &read); !ok) return std::unexpected(std::move(ok.error()));
          return reply_of(body(app, std::move(read)));
        });
  }

  bool contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }

  // Runs the named command; an unknown name is "command {name} not found".
  [[nodiscard]] Reply run(shell::App& app, std::string_view name, const velto_base::json::Value& args) const;

 private:
  using Entry = std::function<Reply(shell::App&, std::string_view command, const velto_base::json::Value& args)>;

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

  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace velto_app_lib::commands
