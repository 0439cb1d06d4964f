#pragma once
// Structured log events: a target (the module path), a level, a message and key=value
// fields. Events go to spdlog (console and the rolling file) and to any capture sinks.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace velto_base::logging {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

struct Field {
  std::string key;
  std::string value;

  Field(std::string_view k, std::string v) : key(k), value(std::move(v)) {}
  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, const char* v) : key(k), value(v) {}
  template <class T>
  Field(std::string_view k, const T& v) : key(k), value(fmt::to_string(v)) {}
};

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  // The full name of the thread that logged it.
  std::string thread;

  // The value of a field, or empty when the event has none of that name.
  std::string field(std::string_view key) const;
};

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Error, target, message, fields);
}

// Collects every event while it lives; for tests.
class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Event> events() const;
  // Events whose message equals `message`.
  std::vector<Event> find(std::string_view message) const;
  bool contains(std::string_view message) const { return !find(message).empty(); }
  // Waits for another thread until `count` events with `message` were logged (bounded only so
  // that a broken build ends); whether they were.
  bool wait_for(std::string_view message, std::size_t count = 1) const;
  void clear();

  void push(Event e);

 private:
  struct State;
  State* state_;
};

}  // namespace velto_base::logging
