#pragma once
// SHA-256 (and the git blob SHA-1 some servers use as a file's tag) over OpenSSL.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velto_base::digest {

// Incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::byte> data);
  void update(std::string_view data);
  // 64 lower-case hex digits; the object is spent afterwards.
  std::string finish_hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string sha256_hex(std::span<const std::byte> data);
std::string sha256_hex(std::string_view data);
// Reads the file in pieces; the error is the I/O error's text.
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);

// The SHA-1 that git gives a blob of these bytes ("blob <size>\0" + content), hex.
std::string git_blob_sha1_hex(std::string_view data);
std::expected<std::string, std::string> git_blob_sha1_file_hex(const std::filesystem::path& path);

}  // namespace velto_base::digest
