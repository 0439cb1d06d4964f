#include "velto_core/crash_report/reporter.hpp"

#include <unistd.h>

#include <algorithm>
#include <set>

#include "velto_core/crash_report/native.hpp"
#include "velto_core/crash_report/panic.hpp"
#include "velto_base/files/read_whole.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/crash_report/log_target.hpp"
#include "velto_core/trace/machine_probe.hpp"

namespace velto_core::crash_report {
namespace {

struct Pending {
  std::vector<std::string> keys;
  CrashTrace crash;
};

std::vector<std::string> panic_file_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto n = it->path().filename().string();
    if (n.starts_with("crash-") && n.ends_with(".json")) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The time in a crash file's name: "crash-{ms}.json" or "crash-{ms}-{n}.json".
std::optional<std::uint64_t> crash_file_ms(std::string_view name) {
  auto digits = name.substr(6);
  std::uint64_t v = 0;
  std::size_t i = 0;
  for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) v = v * 10 + static_cast<std::uint64_t>(digits[i] - '0');
  if (i == 0) return std::nullopt;
  return v;
}

bool contains(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

void CrashReporter::warn_once(std::string_view message, std::string_view err) {
  if (warned) return;
  warned = true;
  velto_base::logging::warn(kTarget, message, {{"err", err}});
}

void crash_reporter_run(CrashReporter& r, telemetry::TraceSink& sink, std::uint64_t now_unix_ms) {
  const auto& dir = r.config.crashes_dir;
  WarnFn warn = [&](std::string_view m, std::string_view e) { r.warn_once(m, e); };
  std::vector<Pending> pending;

  const auto names = panic_file_names(dir);
  for (auto& [name, text] : read_listed_files(dir, names)) {
    if (auto c = read_crash_report(text, r.machine)) pending.push_back({{"panic:" + name}, std::move(*c)});
  }
  if (r.config.diagnostic_reports) {
    for (auto& [name, c] : read_ips_crashes(*r.config.diagnostic_reports, r.previous, r.machine, warn)) {
      pending.push_back({{"ips:" + name}, std::move(c)});
    }
  }
  if (r.config.journal) {
    for (auto& [cursor, c] : read_journal_crashes(*r.config.journal, r.previous, r.machine, warn)) {
      pending.push_back({{"journal:" + cursor}, std::move(c)});
    }
  }

  bool reported_present = false;
  std::vector<std::string> remembered;
  {
    // The keys of the crashes already sent: a file past this bound is damaged and reads as none.
    constexpr std::size_t kMaxReportedBytes = 1u << 20;
    if (auto text = velto_base::files::read_whole_file(dir / "reported.json", kMaxReportedBytes)) {
      if (auto keys = read_reported(*text)) {
        remembered = std::move(*keys);
        reported_present = true;
      }
    }
  }

  std::vector<Pending> panics, natives;
  for (auto& p : pending) (p.crash.kind == CrashKind::Panic ? panics : natives).push_back(std::move(p));
  for (auto& n : natives) {
    const auto& exc = n.crash.exception;
    if (!exc || !n.crash.pid || !(exc->ends_with("/SIGABRT") || *exc == "0xC0000409")) continue;
    auto it = std::find_if(panics.begin(), panics.end(), [&](const Pending& p) { return p.crash.pid == n.crash.pid; });
    if (it == panics.end()) continue;
    n.keys.insert(n.keys.end(), it->keys.begin(), it->keys.end());
    n.crash.build = it->crash.build;
    n.crash.location = it->crash.location;
    n.crash.message = it->crash.message;
    if (it->crash.capability != trace::Capability::Unknown) n.crash.capability = it->crash.capability;
    panics.erase(it);
  }
  std::vector<Pending> combined = std::move(panics);
  for (auto& n : natives) combined.push_back(std::move(n));

  // Every key some source still holds; keys of crashes that are gone are the first to go.
  std::set<std::string> live;
  for (const auto& p : combined) live.insert(p.keys.begin(), p.keys.end());

  std::vector<const Pending*> chosen;
  for (const auto& p : combined) {
    const bool known = std::any_of(p.keys.begin(), p.keys.end(), [&](const std::string& k) { return contains(remembered, k); });
    if (known) {
      for (const auto& k : p.keys) {
        if (!contains(remembered, k)) remembered.push_back(k);
      }
      continue;
    }
    const bool attributable = p.crash.pid && ((r.previous && *p.crash.pid == r.previous->pid) || *p.crash.pid == r.current_pid);
    if (!reported_present && !attributable) {
      remembered.insert(remembered.end(), p.keys.begin(), p.keys.end());
      continue;
    }
    if (chosen.size() == kCrashesPerPass) continue;
    remembered.insert(remembered.end(), p.keys.begin(), p.keys.end());
    chosen.push_back(&p);
  }

  if (remembered.size() > kRememberedKeys) {
    std::size_t excess = remembered.size() - kRememberedKeys;
    std::vector<std::string> kept;
    for (const auto& k : remembered) {
      if (excess > 0 && !live.contains(k)) {
        --excess;
        continue;
      }
      kept.push_back(k);
    }
    if (excess > 0) kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(excess));
    remembered = std::move(kept);
  }

  for (const auto* p : chosen) sink.record_crash(p->crash);

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string err;
  if (ec) {
    r.warn_once("could not record the crashes reported; they may be sent again", ec.message());
  } else if (!replace_file(dir / "reported.json", reported_text(remembered), err)) {
    r.warn_once("could not record the crashes reported; they may be sent again", err);
  } else {
    // Once a crash is remembered its file has done its job; old ones go so the folder stays small.
    for (const auto& name : names) {
      auto ms = crash_file_ms(name);
      if (!ms || *ms + static_cast<std::uint64_t>(kCrashFileRetention.count()) > now_unix_ms) continue;
      if (!contains(remembered, "panic:" + name)) continue;
      std::filesystem::remove(dir / name, ec);
    }
  }

  if (!chosen.empty()) velto_base::logging::info(kTarget, "crash reports recorded", {{"count", chosen.size()}});
}

void start_crash_reporter(CrashReporterConfig config, std::string build, telemetry::SharedTraceSink sink,
                          DelayedJob after) {
  auto r = std::make_shared<CrashReporter>();
  r->config = std::move(config);
  r->current_pid = static_cast<std::uint32_t>(::getpid());
  auto now = [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  };
  // Each step posts the next, so the steps never overlap and each sees what the last one wrote.
  after(std::chrono::milliseconds(0), [r, build = std::move(build), sink, after, now] {
    r->previous = start_activity_marker(r->config.crashes_dir, build);
    after(std::chrono::seconds(10), [r, sink, after, now] {
      r->machine = r->config.sampler ? trace::machine_info(trace::kOsName, *r->config.sampler)
                                     : trace::MachineInfo{trace::kOsName};
      crash_reporter_run(*r, *sink, now());
      after(std::chrono::seconds(60), [r, sink, now] { crash_reporter_run(*r, *sink, now()); });
    });
  });
}

}  // namespace velto_core::crash_report
