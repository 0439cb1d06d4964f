// The stand-in server's JSON answers, compiled into the stand-in program only (as its request
// reader is: their testing/ folder keeps both out of the runtime library).
#include "llama_server_answers.hpp"

#include <cctype>
#include <string_view>

#include <nlohmann/json.hpp>

namespace standin {
namespace {

// Answers as a cleanup model would: the transcript inside the prompt's tags, capitalised and
// ended with a full stop.
std::string tidy(std::string text) {
  static constexpr std::string_view kOpen = "<transcript>";
  static constexpr std::string_view kClose = "</transcript>";
  if (const auto open = text.find(kOpen); open != std::string::npos) {
    const auto close = text.find(kClose, open);
    text = text.substr(open + kOpen.size(), close == std::string::npos ? std::string::npos : close - open - kOpen.size());
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(text.begin());
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (text.empty()) return text;
  if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  if (text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
  return text;
}

}  // namespace

std::string chat_answer(const std::string& user, const std::string& alias) {
  nlohmann::json answer = {
      {"id", "chatcmpl-standin"},
      {"object", "chat.completion"},
      {"model", alias},
      {"choices",
       {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", tidy(user)}}}, {"finish_reason", "stop"}}}},
      {"usage", {{"prompt_tokens", static_cast<int>(user.size() / 4 + 1)}, {"completion_tokens", static_cast<int>(user.size() / 4 + 1)}}}};
  return answer.dump();
}

std::string models_answer(const std::string& alias, long ctx) {
  nlohmann::json list = {{"object", "list"},
                         {"data", {{{"id", alias}, {"object", "model"}, {"meta", {{"n_ctx", ctx}, {"n_ctx_train", 131072}}}}}}};
  return list.dump();
}

std::string props_answer(const std::string& alias, long ctx) {
  nlohmann::json props = {{"model_alias", alias}, {"default_generation_settings", {{"n_ctx", ctx}}}};
  return props.dump();
}

}  // namespace standin
