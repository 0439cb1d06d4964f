#pragma once
// For tests and benchmarks only: loopback servers that speak the OpenAI chat-completions and
// the Anthropic Messages interfaces as those services document them (streamed when the
// request asks for it), with the failure modes a provider shows in the wild. A program that
// includes this compiles provider_servers_test_support.cpp and links PkgConfig::HTTPLIB.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace velto_core::llm::testing {

enum class Mode {
  Ok,
  Status,           // answers `status` with `error_body`
  WrongContentType, // a JSON body labelled text/plain
  InvalidJson,
  NoChoices,        // no choices (OpenAI) or no content array (Anthropic)
  EmptyText,        // one empty text part
  NullContent,      // no text part at all
  CutOff,           // finish "length" / stop "max_tokens"
  Slow,             // answers after `delay`
  Huge,             // an answer of `huge_bytes` with Content-Length
  HugeChunked,      // the same without Content-Length
  Redirect,         // 302 to the same path
  Streamed,         // an event stream even when none was asked for
  Trickle,          // headers at once, then one space at a time (as a busy provider keeps a
                    // connection alive) until the client hangs up or `delay` passes; then the answer
  Refusal,          // the model declines: a refusal beside empty content (OpenAI), stop "refusal" (Anthropic)
  ContentFilter,    // finish "content_filter" with the text cut short
  Html,             // a proxy's or captive portal's web page, status 200
  EmptyBody,        // status 200 and nothing at all
};

// What the server saw of the last request: provider_request.hpp.
struct Seen;

class ProviderServer {
 public:
  ProviderServer();
  ~ProviderServer();
  ProviderServer(const ProviderServer&) = delete;
  ProviderServer& operator=(const ProviderServer&) = delete;

  std::string base_url() const;
  std::string origin() const;
  // Routes added here are served too (before the first request).
  httplib::Server& server();

  void set(Mode mode);
  void set_status(int status, std::string body);
  void set_reply(std::string text, std::string served_model = {});
  void set_delay(std::chrono::milliseconds delay);
  void set_huge_bytes(std::size_t n);
  // The next `times` requests are answered 429 with this Retry-After (none when empty).
  void set_rate_limited(int times, std::string retry_after);
  Seen seen() const;
  // Trickled answers whose client hung up before the answer was sent.
  int hangups() const;

 private:
  // The HTTP server and its handlers live in the support file: httplib.h is costly to compile.
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velto_core::llm::testing
