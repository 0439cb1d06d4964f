// The stand-in server's reading of a chat request, apart from its answers: the JSON parser and
// writer together would make one slow file.
#include "llama_server_answers.hpp"

#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

std::string last_user_message(const std::string& request_body) {
  // With exceptions off, a broken body parses to a discarded value, which is not an object, so the
  // result is empty.
  auto body = nlohmann::json::parse(request_body, nullptr, false);
  std::string user;
  if (body.is_object() && body.contains("messages") && body["messages"].is_array()) {
    for (const auto& m : body["messages"]) {
      // Each match overwrites the one before, so the last wins. A user message whose content is
      // not a string is skipped and leaves the earlier text in place.
      if (m.value("role", "") == "user" && m.contains("content") && m["content"].is_string()) user = m["content"];
    }
  }
  return user;
}

namespace {

// The first object holding "properties" anywhere in the request's response format.
const nlohmann::json* schema_properties(const nlohmann::json& v) {
  if (v.is_object()) {
    // An object's own "properties" is tried before its children, so the outermost one wins. The
    // pointer leads into the argument, which must outlive it.
    if (auto p = v.find("properties"); p != v.end() && p->is_object()) return &*p;
    for (const auto& [key, child] : v.items()) {
      if (auto* found = schema_properties(child)) return found;
    }
  } else if (v.is_array()) {
    for (const auto& child : v) {
      if (auto* found = schema_properties(child)) return found;
    }
  }
  return nullptr;
}

// The transcript lines of the prompt's user text.
std::vector<std::string> transcript_lines(const std::string& user) {
  std::vector<std::string> lines;
  // Everything up to the first colon at a line's end is taken as instructions: "Notes:\nAnn: Hi"
  // leaves "Ann: Hi". Without one the whole text counts as transcript.
  const auto at = user.find(":\n");
  std::string rest = at == std::string::npos ? user : user.substr(at + 2);
  std::size_t start = 0;
  // start equals the size after a final newline; that pass finds an empty line, drops it and ends.
  while (start <= rest.size()) {
    const auto end = rest.find('\n', start);
    std::string line = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Blank lines and a remark about the previous reply are not speech.
    if (!line.empty() && line.rfind("The previous reply", 0) != 0) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// "§N Label: text" as (N, label, text); N is 0 for a line without a number.
struct Line {
  unsigned long id = 0;
  std::string label;
  std::string text;
};

Line parse_line(const std::string& line) {
  Line out;
  std::string rest = line;
  // The section sign as its two UTF-8 bytes, which is why the number begins at offset 2.
  static const std::string kSection = "\xc2\xa7";
  if (rest.rfind(kSection, 0) == 0) {
    const auto space = rest.find(' ');
    // In "§12 Ann: Hello" the space is at byte 4, so two bytes, "12", are read. With no space the
    // count is huge and substr stops at the end; text that is no number gives 0.
    out.id = std::strtoul(rest.substr(kSection.size(), space - kSection.size()).c_str(), nullptr, 10);
    rest = space == std::string::npos ? std::string() : rest.substr(space + 1);
  }
  // Only the first colon and space split the line: "Ann: Note: late" gives the label "Ann" and the
  // text "Note: late".
  const auto colon = rest.find(": ");
  if (colon == std::string::npos) {
    out.text = rest;
  } else {
    out.label = rest.substr(0, colon);
    out.text = rest.substr(colon + 2);
  }
  return out;
}

nlohmann::json completion(const std::string& content, const std::string& alias, std::size_t prompt_bytes) {
  // Token counts are a quarter of the bytes plus one, so 10 bytes count as 3 and empty text as 1.
  return {{"id", "chatcmpl-standin"},
          {"object", "chat.completion"},
          {"model", alias},
          {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}}},
          {"usage", {{"prompt_tokens", static_cast<int>(prompt_bytes / 4 + 1)}, {"completion_tokens", static_cast<int>(content.size() / 4 + 1)}}}};
}

}  // namespace

std::string notes_answer(const std::string& request_body, const std::string& alias, bool broken, bool off_schema,
                         bool every_line_an_item) {
  auto body = nlohmann::json::parse(request_body, nullptr, false);
  // An empty result tells the chat handler to give the plain tidied answer instead.
  if (body.is_discarded() || !body.is_object()) return {};
  // Held by name: the properties found point into them.
  const nlohmann::json response_format = body.value("response_format", nlohmann::json());
  const nlohmann::json output_format = body.value("output_format", nlohmann::json());
  const nlohmann::json* props = schema_properties(response_format);
  // output_format is looked at only when response_format holds no schema.
  if (!props) props = schema_properties(output_format);
  if (!props) return {};
  const std::string user = last_user_message(request_body);
  std::vector<Line> lines;
  for (const auto& l : transcript_lines(user)) lines.push_back(parse_line(l));
  nlohmann::json answer;
  // The schema's member names choose the shape: items first, then key_points, and a summary for
  // anything else.
  if (props->contains("items")) {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& l : lines) {
      if (items.size() == 5) break;
      const bool promise = l.text.find("I'll") != std::string::npos || l.text.find("I will") != std::string::npos;
      if (!promise && !every_line_an_item) continue;
      items.push_back({{"text", l.label + " will " + l.text.substr(l.text.find(' ') + 1)},
                       {"said_by", l.id},
                       {"assignee", l.label},
                       {"evidence", {l.id}},
                       {"due", nullptr}});
    }
    answer = {{"items", items}};
  } else if (props->contains("key_points")) {
    nlohmann::json points = nlohmann::json::array(), decisions = nlohmann::json::array();
    for (const auto& l : lines) {
      // The first six lines become points whatever they say; decisions are picked by word from all
      // lines, up to four.
      if (points.size() < 6) points.push_back(l.label.empty() ? l.text : l.label + " said: " + l.text);
      if (decisions.size() < 4 && (l.text.find("decide") != std::string::npos || l.text.find("agreed") != std::string::npos)) {
        decisions.push_back(l.text);
      }
    }
    answer = {{"key_points", points}, {"decisions", decisions}};
  } else {
    std::string details;
    for (const auto& l : lines) details += (details.empty() ? "" : " ") + l.text;
    // An empty transcript still fills the title and tldr.
    const std::string first = lines.empty() ? std::string("Nothing was said") : lines.front().text;
    answer = {{"title", "Meeting: " + first.substr(0, 40)}, {"tldr", first}, {"details", details}};
  }
  if (off_schema) answer["extra"] = true;
  // The fence spoils only the inner content; the completion around it stays valid JSON.
  const std::string content = broken ? "```json\n" + answer.dump() + "\n```" : answer.dump();
  return completion(content, alias, user.size()).dump();
}

std::string apply_template_answer(const std::string& request_body) {
  auto body = nlohmann::json::parse(request_body, nullptr, false);
  // The server turns an empty result into status 400.
  if (body.is_discarded() || !body.is_object() || !body.contains("messages") || !body["messages"].is_array()) return {};
  std::string prompt;
  for (const auto& m : body["messages"]) {
    // A missing role counts as user and missing content as empty. One user message "Hi" gives
    // "<|user|>\nHi\n<|assistant|>\n", ending in an open assistant turn.
    prompt += "<|" + m.value("role", std::string("user")) + "|>\n" + m.value("content", std::string()) + "\n";
  }
  prompt += "<|assistant|>\n";
  return nlohmann::json{{"prompt", prompt}}.dump();
}

std::string tokenize_answer(const std::string& request_body) {
  auto body = nlohmann::json::parse(request_body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("content") || !body["content"].is_string()) return {};
  // A reference into body, so body must stay alive and unchanged while it is used.
  const auto& content = body["content"].get_ref<const std::string&>();
  nlohmann::json tokens = nlohmann::json::array();
  // Ten bytes give i = 0, 4 and 8, so tokens 1, 2 and 3; a short last group still counts. Empty
  // content gives an empty list, which is still a valid answer.
  for (std::size_t i = 0; i < content.size(); i += 4) tokens.push_back(static_cast<int>(i / 4 + 1));
  return nlohmann::json{{"tokens", tokens}}.dump();
}

}  // namespace standin
