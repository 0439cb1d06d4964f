/*
 * Keeps secrets in a map keyed by service and account, and lets a test make chosen operations
 * fail. store(), read() and remove() take the lock and then ask take_failure() first, so an
 * injected failure returns before the entries are touched. plant() and peek() reach the same map
 * without that step, so they neither count as calls nor fail on request.
 */
#include "velto_platform/secret/fake_secret_store.hpp"

#include <fmt/format.h>

#include "velto_base/sync/mutex.hpp"

namespace velto_platform::secret {
namespace {
std::pair<std::string, std::string> key(const EntryId& e) { return {e.service, e.account}; }
}  // namespace

// The caller must hold the lock. A one-time failure goes before a lasting one and is used up:
// after fail(Read, "a") and fail_next(Read, "b"), the first read fails with "b" and later ones
// with "a".
std::optional<std::string> FakeSecretStore::take_failure(Op op) {
  ++calls_;
  if (auto it = fail_once_.find(op); it != fail_once_.end()) {
    // Moved out before the erase, which destroys the string that the iterator refers to.
    auto message = std::move(it->second);
    fail_once_.erase(it);
    return message;
  }
  if (auto it = failing_.find(op); it != failing_.end()) return it->second;
  return std::nullopt;
}

std::expected<void, std::string> FakeSecretStore::store(const EntryId& entry, std::string_view secret, SecretForm form) {
  velto_base::sync::LockGuard lock(mutex_);
  if (auto failure = take_failure(Op::Store)) return std::unexpected(*failure);
  // The limit itself still fits: with 3, three bytes are stored and four are refused, leaving any
  // earlier entry as it was. With no limit set, every size passes.
  if (max_bytes_ && secret.size() > *max_bytes_) {
    return std::unexpected(fmt::format("the secret is longer than the store's {}-byte limit", *max_bytes_));
  }
  entries_[key(entry)] = {std::string(secret), form};
  return {};
}

std::expected<std::optional<std::string>, std::string> FakeSecretStore::read(const EntryId& entry) {
  velto_base::sync::LockGuard lock(mutex_);
  if (auto failure = take_failure(Op::Read)) return std::unexpected(*failure);
  auto it = entries_.find(key(entry));
  // A missing entry is a success that holds an empty optional; the error side is kept for injected
  // failures.
  if (it == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second.first);
}

std::expected<bool, std::string> FakeSecretStore::remove(const EntryId& entry) {
  velto_base::sync::LockGuard lock(mutex_);
  if (auto failure = take_failure(Op::Remove)) return std::unexpected(*failure);
  return entries_.erase(key(entry)) > 0;
}

void FakeSecretStore::fail(Op op, std::string message) {
  velto_base::sync::LockGuard lock(mutex_);
  failing_[op] = std::move(message);
}

void FakeSecretStore::fail_next(Op op, std::string message) {
  velto_base::sync::LockGuard lock(mutex_);
  // One slot per operation: a second call before the failure is used replaces the message and does
  // not queue another failure.
  fail_once_[op] = std::move(message);
}

void FakeSecretStore::heal() {
  velto_base::sync::LockGuard lock(mutex_);
  failing_.clear();
  fail_once_.clear();
}

void FakeSecretStore::set_max_secret_bytes(std::size_t limit) {
  velto_base::sync::LockGuard lock(mutex_);
  max_bytes_ = limit;
}

void FakeSecretStore::plant(const EntryId& entry, std::string bytes, SecretForm form) {
  velto_base::sync::LockGuard lock(mutex_);
  // The size limit is not applied here, so a test can place an entry that store() would refuse.
  entries_[key(entry)] = {std::move(bytes), form};
}

std::optional<std::pair<std::string, SecretForm>> FakeSecretStore::peek(const EntryId& entry) const {
  velto_base::sync::LockGuard lock(mutex_);
  auto it = entries_.find(key(entry));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t FakeSecretStore::calls() const {
  velto_base::sync::LockGuard lock(mutex_);
  return calls_;
}

}  // namespace velto_platform::secret
