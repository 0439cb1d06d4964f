#pragma once
// An in-memory credential store for tests, with failures injected per operation.
#include <cstddef>
#include <map>
#include <optional>
#include <utility>

#include "velto_base/sync/mutex.hpp"
#include "velto_platform/secret/secret_store.hpp"

namespace velto_platform::secret {

class FakeSecretStore final : public SecretStore {
 public:
  enum class Op { Store, Read, Remove };

  [[nodiscard]] std::expected<void, std::string> store(const EntryId& entry, std::string_view secret, SecretForm form) override;
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> read(const EntryId& entry) override;
  [[nodiscard]] std::expected<bool, std::string> remove(const EntryId& entry) override;

  // Every later call of `op` fails with `message` until heal().
  void fail(Op op, std::string message);
  // Only the next call of `op` fails.
  void fail_next(Op op, std::string message);
  void heal();
  // Secrets longer than this are refused, as a real store refuses an oversized blob.
  void set_max_secret_bytes(std::size_t limit);

  // Puts bytes in place without going through store(), e.g. what another program left.
  void plant(const EntryId& entry, std::string bytes, SecretForm form = SecretForm::Bytes);
  // What an entry holds, and in which form; empty when there is none.
  std::optional<std::pair<std::string, SecretForm>> peek(const EntryId& entry) const;
  // Calls that reached the store, failed ones included.
  std::size_t calls() const;

 private:
  std::optional<std::string> take_failure(Op op) VELTO_REQUIRES(mutex_);

  mutable velto_base::sync::Mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::pair<std::string, SecretForm>> entries_ VELTO_GUARDED_BY(mutex_);
  std::map<Op, std::string> failing_ VELTO_GUARDED_BY(mutex_);
  std::map<Op, std::string> fail_once_ VELTO_GUARDED_BY(mutex_);
  std::optional<std::size_t> max_bytes_ VELTO_GUARDED_BY(mutex_);
  std::size_t calls_ VELTO_GUARDED_BY(mutex_) = 0;
};

}  // namespace velto_platform::secret
