#pragma once
// The stand-in server's JSON answers, compiled apart from its HTTP server: the JSON library's
// parser and writer would double the server file's compile time.
#include <string>

namespace standin {

// The content of a chat request's last user message; empty when there is none.
std::string last_user_message(const std::string& request_body);
// The chat completion that answers it: the message tidied.
std::string chat_answer(const std::string& user, const std::string& alias);
// The /v1/models listing and the /props answer for the served alias and context size.
std::string models_answer(const std::string& alias, long ctx);
std::string props_answer(const std::string& alias, long ctx);

}  // namespace standin
