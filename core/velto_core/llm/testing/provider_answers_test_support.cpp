/*
 * Composes the answers of a chat provider as text, in the OpenAI or the Anthropic shape. Two
 * builders make a normal, complete answer as a JSON tree; the functions for odd answers start from
 * that tree and overwrite just the fields that differ, so ids, model and usage stay alike. Streams
 * are written separately, event by event. Nothing is kept between calls, and the same arguments
 * give the same bytes.
 */
#include "velto_core/llm/testing/provider_answers.hpp"

#include <ostream>

#include <nlohmann/json.hpp>

#include "velto_base/json/parse_tree.hpp"
#include "velto_core/llm/testing/provider_request.hpp"

namespace velto_core::llm::testing {

namespace {

nlohmann::json openai_answer(const std::string& model, const std::string& text, bool cut) {
  // The extra pair of braces around the choice matters: it makes "choices" an array holding one
  // object, where a single pair would make it the object itself. The usage figures agree with each
  // other, 12 + 5 = 17.
  return {{"id", "chatcmpl-1"},
          {"object", "chat.completion"},
          {"created", 1767225600},
          {"model", model},
          {"choices",
           {{{"index", 0},
             {"message", {{"role", "assistant"}, {"content", text}}},
             {"finish_reason", cut ? "length" : "stop"}}}},
          {"usage", {{"prompt_tokens", 12}, {"completion_tokens", 5}, {"total_tokens", 17}}}};
}

nlohmann::json anthropic_answer(const std::string& model, const std::string& text, bool cut) {
  // "content" is an array of parts by the same doubled braces, here with a single text part.
  return {{"id", "msg_1"},
          {"type", "message"},
          {"role", "assistant"},
          {"model", model},
          {"content", {{{"type", "text"}, {"text", text}}}},
          {"stop_reason", cut ? "max_tokens" : "end_turn"},
          {"stop_sequence", nullptr},
          {"usage", {{"input_tokens", 12}, {"output_tokens", 5}}}};
}

}  // namespace

std::string answer_body(bool anthropic, const std::string& model, const std::string& text, bool cut) {
  return velto_base::json::dump_tree(anthropic ? anthropic_answer(model, text, cut) : openai_answer(model, text, cut));
}

std::string null_content_body(bool anthropic, const std::string& model) {
  // The finish reason stays that of a normal end ("stop" or "end_turn"), so the absent text is the
  // one sign a client gets.
  auto a = anthropic ? anthropic_answer(model, "", false) : openai_answer(model, "", false);
  if (anthropic) {
    a["content"] = nlohmann::json::array();
  } else {
    a["choices"][0]["message"]["content"] = nullptr;
  }
  return velto_base::json::dump_tree(a);
}

std::string refusal_body(bool anthropic, const std::string& model, const std::string& refusal) {
  // Anthropic's shape has the refusal as ordinary text and marks it by the stop reason. OpenAI's
  // has it in a field of its own beside null content, while finish_reason remains "stop".
  auto a = anthropic ? anthropic_answer(model, refusal, false) : openai_answer(model, "", false);
  if (anthropic) {
    a["stop_reason"] = "refusal";
  } else {
    a["choices"][0]["message"]["content"] = nullptr;
    a["choices"][0]["message"]["refusal"] = refusal;
  }
  return velto_base::json::dump_tree(a);
}

std::string filtered_body(bool anthropic, const std::string& model, const std::string& text) {
  // The text is used as given, so the caller shortens it first. For Anthropic the result equals
  // that of refusal_body with the same text.
  auto a = anthropic ? anthropic_answer(model, text, false) : openai_answer(model, text, false);
  if (anthropic) {
    a["stop_reason"] = "refusal";
  } else {
    a["choices"][0]["finish_reason"] = "content_filter";
  }
  return velto_base::json::dump_tree(a);
}

std::string event_stream(bool anthropic, const std::string& model, const std::string& text, bool cut) {
  std::string out;
  if (anthropic) {
    auto event = [&out](const char* name, const nlohmann::json& data) {
      // The blank line ends an event, and the JSON has to stay on one line because a line break
      // would end the data field.
      out += std::string("event: ") + name + "\ndata: " + velto_base::json::dump_tree(data) + "\n\n";
    };
    event("message_start", {{"type", "message_start"},
                            {"message", {{"id", "msg_1"}, {"type", "message"}, {"model", model}, {"content", nlohmann::json::array()}}}});
    event("content_block_start", {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
    // The whole text travels in one delta; the stop reason follows later, in message_delta.
    event("content_block_delta", {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}});
    event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
    event("message_delta", {{"type", "message_delta"}, {"delta", {{"stop_reason", cut ? "max_tokens" : "end_turn"}}}, {"usage", {{"output_tokens", 5}}}});
    event("message_stop", {{"type", "message_stop"}});
    return out;
  }
  // The finish argument is JSON rather than a string so that nullptr can become null in the chunks
  // before the last.
  auto chunk = [&](const nlohmann::json& delta, const nlohmann::json& finish) {
    nlohmann::json c = {{"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"}, {"model", model},
                        {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}};
    out += "data: " + velto_base::json::dump_tree(c) + "\n\n";
  };
  chunk({{"role", "assistant"}, {"content", ""}}, nullptr);
  chunk({{"content", text}}, nullptr);
  // An explicit empty object is needed, since plain braces would make a JSON null.
  chunk(nlohmann::json::object(), cut ? "length" : "stop");
  // The end marker is not JSON, so it bypasses the chunk helper.
  out += "data: [DONE]\n\n";
  return out;
}

}  // namespace velto_core::llm::testing
