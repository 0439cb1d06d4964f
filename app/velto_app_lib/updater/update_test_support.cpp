/*
 * Builds what the updater's tests need: keys and signatures in minisign form, zip archives in
 * memory, local HTTP servers and an installed application. A test signs the bytes of an archive,
 * hands both to `offer`, and the server's handlers then serve them to the code under test. Those
 * handlers run beside the test, so the answers and flags they share are read and changed under a
 * mutex, with condition variables to hold a reply or to wait for a request. A setup step that
 * fails in the signer or the archive code aborts the process instead of returning an error.
 */
#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/updater/update_test_support.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fstream>

#include <sodium.h>

#include "velto_app_lib/updater/program_folder.hpp"

namespace velto_app_lib::updater::testing {

namespace {

std::string to_base64(std::string_view bytes) {
  // The length macro counts the terminating zero as well: 3 bytes give 4 characters, so 5 are
  // reserved and the last is cut off below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string detached(std::string_view message, const std::string& sk) {
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), reinterpret_cast<const unsigned char*>(sk.data()));
  return sig;
}

}  // namespace

TestSigner::TestSigner(unsigned char seed_byte) {
  // A negative result alone means failure; a second signer in the same process gets 1, which is
  // fine.
  if (sodium_init() < 0) std::abort();
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  seed.fill(seed_byte);
  pk_.resize(crypto_sign_PUBLICKEYBYTES);
  sk_.resize(crypto_sign_SECRETKEYBYTES);
  crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(pk_.data()), reinterpret_cast<unsigned char*>(sk_.data()), seed.data());
  // The id goes into both the public key and each signature, so signers with different seeds
  // differ in id as well as in key.
  key_id_ = std::string(8, static_cast<char>(seed_byte));
}

std::string TestSigner::public_key_base64() const {
  // The inner text encodes 2 + 8 + 32 = 42 bytes as 56 characters; the whole two-line file is then
  // encoded again.
  const std::string file = "untrusted comment: minisign public key of the tests\n" + to_base64("Ed" + key_id_ + pk_) + "\n";
  return to_base64(file);
}

std::string TestSigner::sign(std::string_view message, std::string_view trusted_comment) const {
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, 0);
  const std::string sig = detached(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), sk_);
  // The second signature covers the 64 raw signature bytes followed by the trusted comment, so a
  // changed comment breaks this one and leaves the first valid.
  const std::string global = detached(sig + std::string(trusted_comment), sk_);
  const std::string file = "untrusted comment: signature from the tests' key\n" + to_base64("ED" + key_id_ + sig) +
                           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + to_base64(global) + "\n";
  return to_base64(file);
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  // Closing the archive gives up its reference to the source; this extra one keeps the buffer
  // alive to be read back, until the `zip_source_free` at the end.
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  if (!za) std::abort();
  for (const auto& e : entries) {
    zip_int64_t index = 0;
    if (e.name.ends_with('/')) {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The archive reads the buffer when it closes and frees it then.
      void* copy = std::malloc(e.content.size() + 1);
      std::memcpy(copy, e.content.data(), e.content.size());
      zip_source_t* src = zip_source_buffer(za, copy, e.content.size(), 1);
      // A repeated file name replaces the earlier entry, whereas a repeated folder name fails and
      // aborts below.
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    if (index < 0) std::abort();
    // A mode without a type becomes a regular file: 0644 turns into 0100644, stored in the upper
    // 16 bits as 0x81A40000. A link's mode already has its type and passes unchanged; folders
    // ignore the entry's mode.
    const std::uint32_t mode = e.name.ends_with('/') ? (S_IFDIR | 0755) : (e.mode & S_IFMT ? e.mode : (S_IFREG | e.mode));
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16);
  }
  if (zip_close(za) != 0) std::abort();
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  const auto size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

UpdateServer::UpdateServer() {
  auto& s = http_.server();
  s.Get("/stable/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
    ++check_requests;
    std::lock_guard lock(mutex);
    last_check_query = req.target;
    if (answer.empty()) {
      res.status = 204;
      return;
    }
    res.set_content(answer, "application/json");
  });
  s.Get("/pkg/velto.zip", [this](const httplib::Request&, httplib::Response& res) {
    {
      // Counted under the mutex, though atomic, so that a waiter cannot check the count, miss the
      // notification and then sleep.
      std::lock_guard lock(mutex);
      ++package_requests;
    }
    package_requested.notify_all();
    std::unique_lock lock(mutex);
    // There is no time limit here: a test that set `hold_package` must clear it under `mutex` and
    // notify `released`. The package sent is the one in place after the wait.
    released.wait(lock, [this] { return !hold_package; });
    if (drop_half) {
      // The provider runs after this handler has returned and unlocked, so it owns a copy.
      const std::string body = package;
      res.set_content_provider(body.size(), "application/octet-stream",
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // For 1000 bytes the first call sends 500 and the next, at offset
                                 // 500, fails, although 1000 were announced.
                                 if (offset >= body.size() / 2) return false;  // the connection drops
                                 sink.write(body.data() + offset, body.size() / 2 - offset);
                                 return true;
                               });
      return;
    }
    res.set_content(package, "application/octet-stream");
  });
}

bool UpdateServer::wait_for_package_requests(int n) {
  std::unique_lock lock(mutex);
  return package_requested.wait_for(lock, std::chrono::seconds(60), [&] { return package_requests.load() >= n; });
}

std::string UpdateServer::endpoint_template() const {
  return http_.url("/stable/latest.json?target={{target}}&arch={{arch}}&from={{current_version}}");
}

// Version, package address and signature enter the JSON unescaped, so they must hold no quotes or
// backslashes; in the notes, quotes, backslashes and newlines are escaped.
void UpdateServer::offer(const std::string& version, const std::string& pkg, const std::string& signature,
                         const std::optional<std::string>& notes) {
  std::string a = "{\"version\":\"" + version + "\",";
  if (notes) {
    std::string escaped;
    for (char c : *notes) {
      if (c == '"' || c == '\\') escaped += '\\';
      if (c == '\n') {
        escaped += "\\n";
        continue;
      }
      escaped += c;
    }
    a += "\"notes\":\"" + escaped + "\",";
  }
  a += "\"pub_date\":\"2026-12-01T00:00:00Z\",\"platforms\":{\"linux-x86_64\":{\"url\":\"" + package_url() +
       "\",\"signature\":\"" + signature + "\"}}}";
  std::lock_guard lock(mutex);
  answer = a;
  package = pkg;
}

SilentServer::SilentServer() {
  http_.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    ++requests_;
    // Waiting tests and held handlers share this condition variable, so all are woken and each
    // checks its own condition.
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    res.status = 503;
  });
}

// Frees held handlers before the members go; `http_`, declared last, is destroyed first, while the
// mutex and condition variable still exist.
SilentServer::~SilentServer() { release(); }

bool SilentServer::wait_for_requests(int n) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(60), [this, n] { return requests_ >= n; });
}

void SilentServer::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

UpdaterRig::UpdaterRig() {
  auto services = desk.services();
  // The application gets the address of the rig's own clock, so the rig must stay where it was
  // built.
  services.clock = &clock;
  std::filesystem::create_directories(program_dir());
  std::ofstream(program_dir() / "velto_app") << "the running version";
  std::ofstream(program_dir() / std::string(kProgramMarkFile)) << program_mark_text();
  app = std::make_unique<shell::App>(std::move(services), velto_app_lib::testing::test_context(),
                                     shell::AppPaths{data_dir(), dir.path() / "logs", program_dir() / "velto_app"},
                                     std::vector<std::string>{});
}

std::vector<std::pair<std::string, std::string>> UpdaterRig::events(std::string_view name) {
  velto_base::sync::LockGuard lock(desk.shell->mutex);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : desk.shell->emitted) {
    if (e.first == name) out.push_back(e);
  }
  return out;
}

}  // namespace velto_app_lib::updater::testing
