#pragma once
// The stand-in server's JSON answers, compiled apart from its HTTP server: the JSON library's
// parser and writer would double the server file's compile time.
#include <string>

namespace standin {

// The content of a chat request's last user message; empty when there is none.
std::string last_user_message(const std::string& request_body);
// The chat completion that answers it: the message tidied.
std::string chat_answer(const std::string& user, const std::string& alias);
// The notes answer a chat request with a structured-output schema asks for, made from the
// prompt's transcript lines: a summary, a part's notes or the action items ("I'll" and "I will"
// lines of "§N Label: text", or every line with `every_line_an_item`), by the schema's members.
// `broken` gives an answer that is not JSON, `off_schema` one with a key the schema does not
// have. Empty when the request has no schema.
std::string notes_answer(const std::string& request_body, const std::string& alias, bool broken, bool off_schema,
                         bool every_line_an_item = false);
// "/apply-template": the request's messages in a chat template; "/tokenize": one token for every
// four bytes of the content. Empty when the body is not such a request.
std::string apply_template_answer(const std::string& request_body);
std::string tokenize_answer(const std::string& request_body);

// The /v1/models listing and the /props answer for the served alias and context size.
std::string models_answer(const std::string& alias, long ctx);
std::string props_answer(const std::string& alias, long ctx);

}  // namespace standin
