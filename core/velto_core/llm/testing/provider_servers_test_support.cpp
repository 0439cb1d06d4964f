/*
 * Runs an HTTP server on a loopback port that answers chat calls the way the chosen mode says.
 * Test code sets the mode and its values through ProviderServer, while the handlers run on the
 * server's own threads, so both sides meet in Impl under one mutex. Each request is recorded
 * first, then checked against the rate limit, and then answered by mode. The settings are copied
 * out under the lock, so changing them affects later requests and not one already past that point.
 */
#include "velto_core/llm/testing/provider_servers.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "velto_base/json/parse_tree.hpp"
#include "velto_core/llm/testing/provider_answers.hpp"
#include "velto_core/llm/testing/provider_request.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::llm::testing {

// The handlers capture this object's address, so it can be neither copied nor moved, and its
// destructor joins the server thread before the fields go.
struct ProviderServer::Impl {
  Impl() {
    auto& s = http_;
    // Headers and body go out in separate writes; without this Nagle holds the body back.
    // Accepted sockets take the option from the listening one, so it is set before binding.
    s.set_tcp_nodelay(true);
    // The chat route exists with and without /v1, so both base_url() and origin() work as a base
    // for it. The last argument picks the protocol.
    s.Post("/v1/chat/completions", [this](const httplib::Request& q, httplib::Response& r) { answer(q, r, false); });
    s.Post("/chat/completions", [this](const httplib::Request& q, httplib::Response& r) { answer(q, r, false); });
    s.Post("/v1/messages", [this](const httplib::Request& q, httplib::Response& r) { answer(q, r, true); });
    // Binding comes before the thread starts, so the port is known and fixed when the constructor
    // returns; origin() can read it without the lock.
    port_ = s.bind_to_any_port("127.0.0.1");
    // The wait that follows keeps the constructor from returning until the server is running.
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Impl() {
    {
      // The flag changes under the mutex that a Slow answer waits with. Otherwise that answer
      // could test the flag, miss the notification and sleep out its whole delay.
      velto_base::sync::LockGuard lock(mutex_);
      stopping_ = true;
    }
    // Waiting handlers are woken before the join, which would otherwise last as long as their
    // delay.
    stopping_changed_.notify_all();
    http_.stop();
    thread_.join();
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void answer(const httplib::Request& q, httplib::Response& r, bool anthropic) {
    Mode mode;
    std::string reply, served, error_body;
    int status;
    std::chrono::milliseconds delay;
    std::size_t huge;
    // A body that is not a JSON object is still answered: the model is then empty and no stream is
    // assumed.
    nlohmann::json body = velto_base::json::parse_tree(q.body);
    {
      velto_base::sync::LockGuard lock(mutex_);
      seen_.path = q.path;
      seen_.authorization = q.get_header_value("Authorization");
      seen_.api_key = q.get_header_value("x-api-key");
      seen_.anthropic_version = q.get_header_value("anthropic-version");
      seen_.body = q.body;
      // Requests that end in 429 are recorded and counted too.
      ++seen_.count;
      mode = mode_;
      reply = reply_;
      served = served_model_;
      status = status_;
      error_body = error_body_;
      delay = delay_;
      huge = huge_bytes_;
    }
    {
      velto_base::sync::LockGuard lock(mutex_);
      // The limit goes before the mode. After set_rate_limited(2, "1") two requests get 429, and
      // the third is answered as the mode says.
      if (limited_ > 0) {
        --limited_;
        r.status = 429;
        if (!retry_after_.empty()) r.set_header("Retry-After", retry_after_);
        r.set_content(R"({"error":{"message":"Rate limit reached","type":"rate_limit_exceeded"}})", "application/json");
        return;
      }
    }
    // A configured model name wins; otherwise the request's own name is echoed.
    const std::string model = !served.empty() ? served : (body.is_object() ? body.value("model", "") : "");
    const bool stream = mode == Mode::Streamed || (body.is_object() && body.value("stream", false));
    switch (mode) {
      case Mode::Status:
        r.status = status;
        r.set_content(error_body, "application/json");
        return;
      case Mode::WrongContentType:
        r.set_content(answer_body(false, model, reply, false), "text/plain");
        return;
      case Mode::InvalidJson:
        r.set_content("{\"choices\": [", "application/json");
        return;
      case Mode::NoChoices:
        r.set_content(anthropic ? R"({"type":"message","model":"m"})" : R"({"model":"m","choices":[]})",
                      "application/json");
        return;
      case Mode::NullContent:
        r.set_content(null_content_body(anthropic, model), "application/json");
        return;
      case Mode::Refusal:
        r.set_content(refusal_body(anthropic, model, "I'm sorry, I can't help with that."), "application/json");
        return;
      case Mode::ContentFilter:
        // Half of the default "Cleaned text." (13 characters) is 6, so the client sees "Cleane".
        r.set_content(filtered_body(anthropic, model, reply.substr(0, reply.size() / 2)), "application/json");
        return;
      case Mode::Html:
        r.set_content("<!DOCTYPE html><html><head><title>Sign in to the network</title></head><body><h1>Welcome</h1></body></html>",
                      "text/html; charset=utf-8");
        return;
      case Mode::EmptyBody:
        r.set_content("", "application/json");
        return;
      case Mode::Redirect:
        r.set_redirect(q.path);
        return;
      case Mode::Slow: {
        // Silent until the delay passes; a server being torn down answers at once.
        velto_base::sync::UniqueLock lock(mutex_);
        // The wait releases the mutex, so setters and other requests carry on meanwhile.
        // Afterwards the normal answer below is sent.
        stopping_changed_.wait_for(lock.native(), delay, [this] { return stopping_.load(); });
        break;
      }
      case Mode::Trickle: {
        const std::string payload = answer_body(anthropic, model, reply, false);
        // This callback runs after answer() has returned, hence the copies of payload and delay.
        // The spaces it sends are legal whitespace before a JSON value, so the finished body still
        // parses. With a delay of zero the loop is skipped.
        r.set_chunked_content_provider("application/json", [this, payload, delay](std::size_t, httplib::DataSink& sink) {
          const auto until = std::chrono::steady_clock::now() + delay;
          while (std::chrono::steady_clock::now() < until && !stopping_) {
            // A write fails once the client has gone: the peer answered the last one with a reset.
            if (!sink.write(" ", 1)) {
              ++hangups_;
              // Returning false makes the server drop the connection.
              return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          sink.write(payload.data(), payload.size());
          sink.done();
          return true;
        });
        return;
      }
      case Mode::Huge:
      case Mode::HugeChunked: {
        // The size applies to the text, so the whole body is a little longer.
        const std::string text(huge, 'x');
        const std::string payload = answer_body(anthropic, model, text, false);
        if (mode == Mode::Huge) {
          r.set_content(payload, "application/json");
        } else {
          // Called again and again, with the offset at the bytes sent so far. Each call sends up
          // to 64 KiB; the default 2 MiB of text fills 32 slices, and the JSON around it spills
          // into one more.
          r.set_chunked_content_provider("application/json", [payload](std::size_t offset, httplib::DataSink& sink) {
            const std::size_t n = std::min<std::size_t>(64 * 1024, payload.size() - offset);
            sink.write(payload.data() + offset, n);
            if (offset + n >= payload.size()) sink.done();
            return true;
          });
        }
        return;
      }
      // Ok, EmptyText, CutOff and Streamed come here and share the ending with Slow. Only these
      // five honour a request for a stream.
      default:
        break;
    }
    const bool cut = mode == Mode::CutOff;
    const std::string text = mode == Mode::EmptyText ? std::string() : reply;
    if (stream) {
      r.set_content(event_stream(anthropic, model, text, cut), "text/event-stream");
      return;
    }
    r.set_content(answer_body(anthropic, model, text, cut), "application/json");
  }

  httplib::Server http_;
  int port_ = 0;
  std::thread thread_;
  mutable velto_base::sync::Mutex mutex_;
  Mode mode_ VELTO_GUARDED_BY(mutex_) = Mode::Ok;
  int status_ VELTO_GUARDED_BY(mutex_) = 200;
  std::string error_body_ VELTO_GUARDED_BY(mutex_);
  std::string reply_ VELTO_GUARDED_BY(mutex_) = "Cleaned text.";
  std::string served_model_ VELTO_GUARDED_BY(mutex_);
  // Slow is silent for this long; Trickle spends it sending spaces.
  std::chrono::milliseconds delay_ VELTO_GUARDED_BY(mutex_){0};
  // Atomic because the Trickle loop reads it without the mutex.
  std::atomic<bool> stopping_{false};
  std::condition_variable stopping_changed_;
  std::atomic<int> hangups_{0};
  std::size_t huge_bytes_ = 2 * 1024 * 1024;
  int limited_ VELTO_GUARDED_BY(mutex_) = 0;
  std::string retry_after_ VELTO_GUARDED_BY(mutex_);
  // Each request overwrites the strings, while the count keeps growing.
  Seen seen_;
};

ProviderServer::ProviderServer() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, as unique_ptr needs for deleting it.
ProviderServer::~ProviderServer() = default;

std::string ProviderServer::base_url() const { return origin() + "/v1"; }
std::string ProviderServer::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port_); }
httplib::Server& ProviderServer::server() { return impl_->http_; }

void ProviderServer::set(Mode mode) {
  velto_base::sync::LockGuard lock(impl_->mutex_);
  impl_->mode_ = mode;
}
void ProviderServer::set_status(int status, std::string body) {
  velto_base::sync::LockGuard lock(impl_->mutex_);
  // Switches the mode as well, so no separate set() call is needed.
  impl_->mode_ = Mode::Status;
  impl_->status_ = status;
  impl_->error_body_ = std::move(body);
}
void ProviderServer::set_reply(std::string text, std::string served_model) {
  velto_base::sync::LockGuard lock(impl_->mutex_);
  impl_->reply_ = std::move(text);
  // Leaving the second argument out clears an earlier name and returns to echoing the request's
  // model.
  impl_->served_model_ = std::move(served_model);
}
void ProviderServer::set_delay(std::chrono::milliseconds delay) {
  velto_base::sync::LockGuard lock(impl_->mutex_);
  impl_->delay_ = delay;
}
void ProviderServer::set_huge_bytes(std::size_t n) {
  velto_base::sync::LockGuard lock(impl_->mutex_);
  impl_->huge_bytes_ = n;
}
void ProviderServer::set_rate_limited(int times, std::string retry_after) {
  velto_base::sync::LockGuard lock(impl_->mutex_);
  // Replaces what is left of an earlier limit instead of adding to it.
  impl_->limited_ = times;
  impl_->retry_after_ = std::move(retry_after);
}
Seen ProviderServer::seen() const {
  velto_base::sync::LockGuard lock(impl_->mutex_);
  // A copy is returned, so later requests do not change what the caller holds.
  return impl_->seen_;
}
int ProviderServer::hangups() const { return impl_->hangups_; }

}  // namespace velto_core::llm::testing
