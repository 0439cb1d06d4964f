/*
 * Turns directive text into a Filter, answers whether an event of a given target and level passes,
 * and holds the filter in force for the process. Parsing is all or nothing: one bad directive
 * rejects the list, and from_env then falls back to the built-in default. Installing takes a
 * mutex, while active_filter only loads an atomic pointer, so the logging path does not wait for
 * an install.
 */
#include "velto_base/logging/filter.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "velto_base/text/utf8.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_base::logging {
namespace {

std::string_view trim(std::string_view s) { return text::trim_ascii(s, " \t"); }

// Lowers only the first argument, so the second must already be lower case, as the level names
// below are. Only ASCII letters are folded.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Outer empty: not a level. Inner empty: off.
std::optional<std::optional<Level>> parse_level(std::string_view s) {
  struct Name {
    std::string_view name;
    std::optional<Level> level;
  };
  static constexpr Name names[] = {{"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},
                                   {"warn", Level::Warn},   {"error", Level::Error}, {"off", std::nullopt}};
  for (const auto& n : names) {
    // For "off" this returns a filled outer optional around an empty inner one, which callers tell
    // apart from the unknown name below.
    if (iequals(s, n.name)) return n.level;
  }
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool covers(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (!target.starts_with(directive)) return false;
  // The "::" check keeps a shared prefix from counting: "velto_core" covers "velto_core::capture"
  // but not "velto_core_extra".
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  while (true) {
    const auto comma = text.find(',');
    const auto part = trim(text.substr(0, comma));
    // Blank parts are skipped, so "info," parses. Text with no directives at all parses too, into
    // a filter that lets nothing through.
    if (!part.empty()) {
      Directive d;
      // Splits at the first '='; a second one ends up in the level text and makes the directive
      // fail.
      const auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(part);
        if (!level) return std::nullopt;
        d.level = *level;
      } else {
        const auto target = trim(part.substr(0, eq));
        auto level = parse_level(trim(part.substr(eq + 1)));
        if (!valid_target(target) || !level) return std::nullopt;
        d.target = std::string(target);
        d.level = *level;
      }
      f.directives_.push_back(std::move(d));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return f;
}

// The result is dereferenced unchecked, so kDefaultFilter must stay a list that parses.
Filter Filter::built_in() { return *parse(kDefaultFilter); }

Filter Filter::from_env() {
  const char* value = std::getenv(kFilterEnvVar);
  // An empty variable is taken as unset rather than as "log nothing".
  if (value && !trim(value).empty() && text::is_valid_utf8(value)) {
    if (auto f = parse(value)) return *f;
  }
  return built_in();
}

bool Filter::enabled(std::string_view target, Level level) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // The later of two equally specific directives wins.
    if (covers(d.target, target) && (!best || d.target.size() >= best->target.size())) best = &d;
  }
  // A target that no directive covers is off.
  if (!best || !best->level) return false;
  // Compares enumerator values, so Level must be declared in rising order of severity.
  return static_cast<int>(level) >= static_cast<int>(*best->level);
}

namespace {
sync::Mutex g_filter_mutex;
// Held by pointer so that a growing vector moves only the pointers and the address published in
// g_filter stays the same.
std::vector<std::unique_ptr<Filter>> g_filters VELTO_GUARDED_BY(g_filter_mutex);
std::atomic<const Filter*> g_filter{nullptr};
}  // namespace

void install_filter(Filter filter) {
  sync::LockGuard lock(g_filter_mutex);
  // Earlier filters stay allocated: a logging thread may still be reading one.
  g_filters.push_back(std::make_unique<Filter>(std::move(filter)));
  // Release pairs with the acquire load in active_filter: a thread that sees the new pointer also
  // sees the finished Filter behind it.
  g_filter.store(g_filters.back().get(), std::memory_order_release);
}

const Filter& active_filter() {
  if (const auto* f = g_filter.load(std::memory_order_acquire)) return *f;
  // Never destroyed: detached threads (a child process's output readers) may still log while
  // the program's statics are torn down.
  static const Filter* const built_in_filter = new Filter(Filter::built_in());
  return *built_in_filter;
}

}  // namespace velto_base::logging
