#pragma once
// One compiled copy of nlohmann-json's parser and writer: a file that calls json::parse or
// dump itself compiles the lexer and parser, or the serializer, again at full optimisation.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velto_base::json {

// The tree of `text`, or a discarded value when it is not JSON.
nlohmann::json parse_tree(std::string_view text);
// The tree of `text`, or the parser's own message (what json::exception says).
std::expected<nlohmann::json, std::string> parse_tree_or_message(std::string_view text);
// The tree's text as dump(indent) writes it. Invalid UTF-8 throws unless `replace_invalid`,
// which writes U+FFFD instead.
std::string dump_tree(const nlohmann::json& tree, int indent = -1, bool replace_invalid = false);

}  // namespace velto_base::json
