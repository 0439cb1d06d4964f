#pragma once
// For the updater's tests: a signing key of their own, zip packages made on the spot, an
// update service on loopback and an application whose clock the test moves.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_app_lib/updater/update_check.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/testing/loopback_http.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_app_lib::updater::testing {

// An Ed25519 key made from a fixed seed; its files in minisign form, base64 as shipped.
class TestSigner {
 public:
  explicit TestSigner(unsigned char seed_byte = 7);
  std::string public_key_base64() const;
  // Prehashed (BLAKE2b-512) minisign signature with this trusted comment.
  std::string sign(std::string_view message, std::string_view trusted_comment) const;

 private:
  std::string pk_;
  std::string sk_;
  std::string key_id_;
};

struct ZipEntry {
  std::string name;
  std::string content;
  std::uint32_t mode = 0644;  // S_IFLNK | 0777 makes a link entry
};
std::string make_zip(const std::vector<ZipEntry>& entries);

// The update service: the answer of the check and the package, each replaceable per test.
class UpdateServer {
 public:
  UpdateServer();
  std::string endpoint_template() const;
  std::string package_url() const { return http_.url("/pkg/velto.zip"); }
  // Answers the check with this version, notes and signature of `package`.
  void offer(const std::string& version, const std::string& package, const std::string& signature,
             const std::optional<std::string>& notes = std::nullopt);

  std::mutex mutex;
  std::string answer;            // guarded by mutex
  std::string package;           // guarded by mutex
  bool drop_half = false;        // guarded by mutex: announce the full length, send half
  bool hold_package = false;     // guarded by mutex: the package waits until released
  std::condition_variable released;
  std::atomic<int> package_requests{0};
  // Notified on every request of the package (with `mutex` released).
  std::condition_variable package_requested;
  // Waits until `n` requests of the package have arrived; false after a long guard.
  bool wait_for_package_requests(int n);
  std::atomic<int> check_requests{0};
  std::string last_check_query;  // guarded by mutex

 private:
  velto_base::testing::LoopbackHttpServer http_;
};

// A server that takes every request and answers none until released: an own server that has
// died behind its port, for a check that hangs on it.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  std::string url(const std::string& path) const { return http_.url(path); }
  // Waits until `n` requests have arrived; false after a long guard.
  bool wait_for_requests(int n = 1);
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int requests_ = 0;        // guarded by mutex_
  bool released_ = false;   // guarded by mutex_
  // Room for many checks held at once, each with a few requests.
  velto_base::testing::LoopbackHttpServer http_{256};
};

// An application over the fake desktop with a manual clock, installed into dir/install/velto
// (the folder carries the program's mark).
struct UpdaterRig {
  velto_base::clock::ManualClock clock;
  velto_base::testing::TempDir dir;
  velto_app_lib::testing::FakeDesktop desk;
  std::unique_ptr<shell::App> app;

  UpdaterRig();
  std::filesystem::path data_dir() const { return dir.path() / "data"; }
  std::filesystem::path program_dir() const { return dir.path() / "install" / "velto"; }
  std::filesystem::path state_file() const { return data_dir() / "updater-state.json"; }
  std::vector<std::pair<std::string, std::string>> events(std::string_view name);
};

}  // namespace velto_app_lib::updater::testing
