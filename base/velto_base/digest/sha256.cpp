/*
 * Computes SHA-256 and Git blob SHA-1 digests as lowercase hex, using OpenSSL's EVP interface. One
 * small owner of the EVP context serves the incremental hasher, the one-shot functions and the
 * file reader alike: it is set up with an algorithm, fed in pieces and finished once. Files are
 * read in 64 KiB blocks, so their size does not drive memory use.
 */
#include "velto_base/digest/sha256.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <openssl/evp.h>

namespace velto_base::digest {
namespace {

std::string to_hex(const unsigned char* bytes, unsigned len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(len) * 2, '0');
  for (unsigned i = 0; i < len; ++i) {
    // The high half of the byte comes first: 0xaf gives 'a', then 'f'.
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 0xf];
  }
  return out;
}

}  // namespace

// Named outside the anonymous namespace: Sha256::Impl holds one.
struct EvpDigest {
  EVP_MD_CTX* ctx;
  explicit EvpDigest(const EVP_MD* md) : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, md, nullptr); }
  ~EvpDigest() { EVP_MD_CTX_free(ctx); }
  // The context is freed by its one owner; a copy would free it twice.
  EvpDigest(const EvpDigest&) = delete;
  EvpDigest& operator=(const EvpDigest&) = delete;
  void update(const void* data, std::size_t n) { EVP_DigestUpdate(ctx, data, n); }
  // Ends the digest: the context takes no more data afterwards. SHA-256 fills 32 bytes of the
  // buffer, which makes 64 digits, and SHA-1 fills 20, which makes 40.
  std::string finish_hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, out, &len);
    return to_hex(out, len);
  }
};

namespace {

[[nodiscard]] std::expected<std::string, std::string> file_digest(const std::filesystem::path& path, const EVP_MD* md,
                                                    bool git_blob) {
  std::error_code ec;
  // The length is needed before the first byte is hashed, because Git's header carries it in front
  // of the content.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(ec.message());
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno ? errno : ENOENT)));
  EvpDigest digest(md);
  if (git_blob) {
    const std::string head = "blob " + std::to_string(size);
    // For a file of 5 bytes the header is "blob 5" and a NUL, 7 bytes in all; a std::string keeps
    // that NUL just past its last character.
    digest.update(head.data(), head.size() + 1);  // with the terminating NUL
  }
  std::array<char, 1 << 16> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    // The last, short read sets the stream's fail state but still delivers bytes, so the count
    // decides and not the state. A file of 70000 bytes gives 65536, then 4464; an empty one adds
    // nothing.
    if (in.gcount() > 0) digest.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end also sets the fail bit; only the bad bit tells a real read error from it.
  if (in.bad()) return std::unexpected(std::string("read failed"));
  return digest.finish_hex();
}

}  // namespace

struct Sha256::Impl {
  EvpDigest md{EVP_sha256()};
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
// A hasher that was moved from has no context left and may only be assigned to or destroyed.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> data) { impl_->md.update(data.data(), data.size()); }
void Sha256::update(std::string_view data) { impl_->md.update(data.data(), data.size()); }
std::string Sha256::finish_hex() { return impl_->md.finish_hex(); }

std::string sha256_hex(std::span<const std::byte> data) {
  Sha256 h;
  h.update(data);
  return h.finish_hex();
}

std::string sha256_hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.finish_hex();
}

std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path) {
  return file_digest(path, EVP_sha256(), false);
}

// Feeds the same header and content as the file variant, so equal bytes give equal digests by
// either way.
std::string git_blob_sha1_hex(std::string_view data) {
  EvpDigest digest(EVP_sha1());
  const std::string head = "blob " + std::to_string(data.size());
  digest.update(head.data(), head.size() + 1);
  digest.update(data.data(), data.size());
  return digest.finish_hex();
}

std::expected<std::string, std::string> git_blob_sha1_file_hex(const std::filesystem::path& path) {
  return file_digest(path, EVP_sha1(), true);
}

}  // namespace velto_base::digest
