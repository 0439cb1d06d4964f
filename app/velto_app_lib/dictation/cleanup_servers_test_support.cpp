#include "velto_app_lib/dictation/cleanup_servers_test_support.hpp"

#include <fstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "velto_app_lib/settings/model_download.hpp"
#include "velto_base/json/parse_tree.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_asr/hub/hub_client.hpp"
#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/local_model.hpp"
#include "velto_core/llm/local_model_files.hpp"
#include "velto_runtime_asset/runtime_asset.hpp"

namespace velto_app_lib::dictation::testing {

// The request handler and the listening thread keep a raw pointer to this object, so it must stay
// at one address until the thread is joined. `reply` and `port` are set before that thread starts
// and need no lock; the two guarded fields change with each chat.
struct ChatStandin::Impl {
  std::string reply;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  mutable velto_base::sync::Mutex mutex;
  std::string last_system VELTO_GUARDED_BY(mutex);
  int chats VELTO_GUARDED_BY(mutex) = 0;
};

ChatStandin::ChatStandin(std::string reply) : impl_(std::make_unique<Impl>()) {
  impl_->reply = std::move(reply);
  // An object without a messages array is still answered and counted, and its empty system text
  // replaces the earlier one. Of several system messages the last is kept.
  impl_->server.Post("/v1/chat/completions", [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    const auto body = velto_base::json::parse_tree(req.body);
    std::string system;
    if (body.is_object() && body.contains("messages") && body["messages"].is_array()) {
      for (const auto& m : body["messages"]) {
        if (m.is_object() && m.value("role", "") == "system" && m.contains("content") && m["content"].is_string()) {
          system = m["content"].get<std::string>();
        }
      }
    }
    {
      // Recorded before the answer is set, so once a client has its reply, last_system() and
      // chats() already reflect that chat.
      velto_base::sync::LockGuard lock(impl->mutex);
      impl->last_system = std::move(system);
      ++impl->chats;
    }
    const nlohmann::json answer = {
        {"model", body.is_object() ? body.value("model", "") : std::string()},
        {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", impl->reply}}}, {"finish_reason", "stop"}}}},
        {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 4}}}};
    res.set_content(velto_base::json::dump_tree(answer), "application/json");
  });
  // Binding before the thread starts fixes the port, so base_url() is right once the constructor
  // returns. The loop below waits for the listener, so that the destructor's stop() cannot come
  // before listening has begun.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stop() makes listen_after_bind return, which lets the join finish. Joining first would wait
// forever, and destroying a thread that is still joinable ends the program.
ChatStandin::~ChatStandin() {
  impl_->server.stop();
  impl_->thread.join();
}

std::string ChatStandin::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/v1"; }

std::string ChatStandin::last_system() const {
  velto_base::sync::LockGuard lock(impl_->mutex);
  return impl_->last_system;
}

int ChatStandin::chats() const {
  velto_base::sync::LockGuard lock(impl_->mutex);
  return impl_->chats;
}

namespace {

// Passes calls on to a ChatGateway with the provider swapped. cleanup edits a copy, so the
// caller's request keeps its own provider; coherence_pass names no provider and goes through as it
// is.
class RedirectingGateway final : public velto_core::llm::LlmGateway {
 public:
  explicit RedirectingGateway(std::string base_url) : base_url_(std::move(base_url)) {}

  velto_core::llm::LlmResult cleanup(std::string_view text, const velto_core::llm::CleanupRequest& request,
                                     std::stop_token stop) override {
    auto copy = request;
    copy.provider = redirected(request.provider);
    return real_.cleanup(text, copy, std::move(stop));
  }
  velto_core::llm::LlmResult coherence_pass() override { return real_.coherence_pass(); }
  velto_core::llm::LlmResult complete(const velto_core::llm::LlmRequest& request,
                                      const velto_core::llm::ProviderConfig& provider,
                                      const velto_core::llm::ModelPrices& prices, std::stop_token stop) override {
    return real_.complete(request, redirected(provider), prices, std::move(stop));
  }

 private:
  velto_core::llm::ProviderConfig redirected(velto_core::llm::ProviderConfig p) const {
    // Names are matched exactly. "anthropic" also gets the OpenAI-compatible flag, because
    // ChatStandin serves only /v1/chat/completions. A provider with another name keeps its own
    // address and key source.
    if (p.name == "openai" || p.name == "openrouter" || p.name == "anthropic") {
      p.base_url = base_url_;
      p.key_source = velto_core::llm::key_source::None{};
      p.openai_compatible = true;
    }
    return p;
  }

  std::string base_url_;
  velto_core::llm::ChatGateway real_;
};

}  // namespace

std::shared_ptr<velto_core::llm::LlmGateway> redirecting_gateway(std::string base_url) {
  return std::make_shared<RedirectingGateway>(std::move(base_url));
}

// The order of steps matters: the folder must be complete, link included, before its tree is
// collected, and the manifest is written beside the folder so that it does not change the tree it
// describes.
LocalServerStandin::LocalServerStandin(const std::string& mode) {
  const auto folder = dir_.path() / "llama-runtime";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(VELTO_STANDIN_SERVER, folder / "llama-server");
  // The failure words live outside the pinned tree, behind a link the manifest pins, so that they
  // can change without the runtime failing its check.
  std::filesystem::create_symlink(dir_.path() / "standin-mode.txt", folder / "standin.mode");
  // Without words the link is left dangling, which create_symlink allows; a later set_mode creates
  // its target.
  if (!mode.empty()) set_mode(mode);
  const auto tree = velto_runtime_asset::collect_runtime_tree(folder);
  std::string manifest;
  for (const auto& e : *tree) {
    // One line per entry: a kind letter, the entry's value and its path, with "f" for a file and
    // "l" for anything else, such as the standin.mode link.
    manifest += (e.kind == velto_runtime_asset::TreeEntry::Kind::File ? "f " : "l ") + e.value + " " + e.path + "\n";
  }
  // The unnamed stream closes at the end of the statement, so the manifest is written out before
  // the environment names it.
  std::ofstream(dir_.path() / "llama-runtime.manifest") << manifest;
  model_ = dir_.path() / "model.gguf";
  std::ofstream(model_) << "GGUF";
  // Both variables are held in members declared after dir_, so they are destroyed first and stop
  // naming the folder before it goes.
  runtime_dir_.emplace("VELTO_LLAMA_RUNTIME_DIR", folder.string());
  manifest_.emplace("VELTO_LLAMA_RUNTIME_MANIFEST", (dir_.path() / "llama-runtime.manifest").string());
}

void LocalServerStandin::set_mode(const std::string& words) const {
  // Written whole and renamed, so a chat never reads half of it.
  std::ofstream(dir_.path() / "standin-mode.new") << words << "\n";
  // The link in the runtime folder holds a path, so it leads to the new file after the rename
  // while the pinned tree stays unchanged.
  std::filesystem::rename(dir_.path() / "standin-mode.new", dir_.path() / "standin-mode.txt");
}

bool LocalServerStandin::place_in_model_cache(const velto_core::llm::LocalModelEntry& entry,
                                              settings::VerifiedFiles* checked) const {
  const auto root = velto_core::llm::local_model_cache_root();
  if (!root) return false;
  const auto pin = velto_core::llm::pinned_hub_file(entry);
  const auto repo = velto_asr::hub::HubCache(*root).repo_folder(pin.repo_id);
  // The pinned revision is both the ref's name and the snapshot folder's name, so the ref file
  // contains its own name.
  const std::string commit = pin.revision;
  const auto file = repo / "snapshots" / commit / pin.file_name;
  std::error_code ec;
  std::filesystem::create_directories(repo / "refs", ec);
  std::filesystem::create_directories(file.parent_path(), ec);
  // Each of these calls resets `ec`, so the test below speaks for the copy alone; a folder that
  // could not be made shows up as a failed copy.
  std::filesystem::copy_file(model_, file, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return false;
  if (checked) checked->remember(file, entry.sha256);
  // The ref names the snapshot last: until then the cache holds no copy of the model.
  std::ofstream(repo / "refs" / pin.revision) << commit;
  return velto_core::llm::is_local_model_installed(entry);
}

}  // namespace velto_app_lib::dictation::testing
