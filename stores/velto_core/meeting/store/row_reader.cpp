#include "velto_core/meeting/store/row_reader.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/meeting_state.hpp"

namespace velto_core::meeting::store {

struct RowReader::Parser {
  simdjson::ondemand::parser parser;
  // The row copied with the zeroed padding the parser reads past its end.
  std::vector<char> padded;

  [[nodiscard]] bool iterate(std::string_view text, simdjson::ondemand::document& doc) {
    const std::size_t need = text.size() + simdjson::SIMDJSON_PADDING;
    if (padded.size() < need) padded.resize(std::max(need, padded.size() * 2));
    if (!text.empty()) std::memcpy(padded.data(), text.data(), text.size());
    std::memset(padded.data() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    return parser.iterate(simdjson::padded_string_view(padded.data(), text.size(), padded.size())).get(doc) == simdjson::SUCCESS;
  }
};

// Named apart: the files of this folder share a translation unit in unity builds.
namespace row_reading {
namespace {

namespace json = velto_base::json;
namespace od = simdjson::ondemand;

// A value handed whole to the strict reader nests no deeper than this: that reader counts its
// depth limit from the document's root, not from the value.
constexpr std::size_t kSliceOpenings = 64;

// Where the texts of a view go: the arena, and a meeting id equal to the one kept last kept once.
struct ViewTexts {
  TextArena& arena;
  std::string_view meeting_id;
};

// Every read gives false for a form it leaves to the strict reader, which reads the text again
// from the start, so nothing here needs to say why.
class Rows {
 public:
  explicit Rows(ViewTexts* views = nullptr) : views_(views) {}

  // Into an owned string, reusing its capacity.
  static bool text(od::value& v, std::string& out) {
    std::string_view s;
    if (v.get_string().get(s) != simdjson::SUCCESS) return false;
    out.clear();
    out.append(s.data(), s.size());
    return true;
  }

  // Into the arena of the view texts.
  bool text(od::value& v, std::string_view& out) {
    std::string_view s;
    if (views_ == nullptr || v.get_string().get(s) != simdjson::SUCCESS) return false;
    out = views_->arena.keep(s);
    return true;
  }

  static bool meeting_id(od::value& v, std::string& out) { return text(v, out); }
  bool meeting_id(od::value& v, std::string_view& out) {
    std::string_view s;
    if (views_ == nullptr || v.get_string().get(s) != simdjson::SUCCESS) return false;
    if (s != views_->meeting_id) views_->meeting_id = views_->arena.keep(s);
    out = views_->meeting_id;
    return true;
  }

 private:
  ViewTexts* views_;
};

template <class T>
bool number(od::value& v, T& out) {
  std::uint64_t n = 0;
  if (v.get_uint64().get(n) != simdjson::SUCCESS || n > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(n);
  return true;
}

bool boolean(od::value& v, bool& out) { return v.get_bool().get(out) == simdjson::SUCCESS; }

// Whether a name read is one of a closed set's: a few bytes, compared in place rather than
// through a library call.
[[gnu::always_inline]] inline bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// A value of a closed set written by its name.
template <class E>
bool trace_name(od::value& v, E& out) {
  std::string_view n;
  if (v.get_string().get(n) != simdjson::SUCCESS) return false;
  const auto& names = trace::ValueSet<E>::names;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (same_name(names[i], n)) {
      out = static_cast<E>(i);
      return true;
    }
  }
  return false;
}

template <class E>
bool codec_name(od::value& v, E& out) {
  std::string_view n;
  if (v.get_string().get(n) != simdjson::SUCCESS) return false;
  for (const auto& name : json::Codec<E>::names) {
    if (same_name(name.text, n)) {
      out = name.value;
      return true;
    }
  }
  return false;
}

// A member's key with the quote that closes it, padded so that it is compared eight bytes at a
// time: keys are matched for every member of every row, and a library compare of a few bytes
// costs more than the bytes.
struct MemberKey {
  char bytes[24] = {};
  std::size_t size = 0;  // the closing quote included
  template <std::size_t M>
  consteval MemberKey(const char (&key)[M]) : size(M) {
    static_assert(M < sizeof bytes);
    for (std::size_t i = 0; i + 1 < M; ++i) bytes[i] = key[i];
    bytes[M - 1] = '"';
  }
};

// Whether the raw key (its bytes after the opening quote, in the padded row) is `k`. The padding
// after the row is wider than any key, so the loads stay inside the buffer. A key written with
// escapes never matches, and is left to the strict reader as an unknown one.
[[gnu::always_inline]] inline bool is_key(const od::raw_json_string& raw, const MemberKey& k) {
  const char* p = reinterpret_cast<const char*>(raw.raw());
  std::uint64_t diff = 0;
  for (std::size_t i = 0; i < k.size; i += 8) {
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, k.bytes + i, 8);
    std::uint64_t x = a ^ b;
    if (k.size - i < 8) {
      if constexpr (std::endian::native == std::endian::little) {
        x &= (std::uint64_t{1} << (8 * (k.size - i))) - 1;
      } else {
        x &= ~((~std::uint64_t{0}) >> (8 * (k.size - i)));
      }
    }
    diff |= x;
  }
  return diff == 0;
}

// An object of the record's members: read(i, value) reads member i; a missing required member,
// an unknown key (also one written with escapes) or a repeated one gives false. `seen` says
// which members were given, for the defaults of the others.
template <std::size_t N, class Read>
bool members(od::object& object, const std::array<MemberKey, N>& keys, std::uint32_t required, std::uint32_t& seen,
             Read&& read) {
  static_assert(N <= 32);
  seen = 0;
  std::size_t next = 0;  // the writer's order is tried first
  for (auto member : object) {
    od::field field;
    if (std::move(member).get(field) != simdjson::SUCCESS) return false;
    const od::raw_json_string key = field.key();
    std::size_t i = N;
    if (next < N && is_key(key, keys[next])) {
      i = next;
    } else {
      for (std::size_t k = 0; k < N; ++k) {
        if (is_key(key, keys[k])) {
          i = k;
          break;
        }
      }
    }
    if (i == N) return false;
    const std::uint32_t bit = 1u << i;
    if ((seen & bit) != 0) return false;
    seen |= bit;
    next = i + 1;
    if (!read(i, field.value())) return false;
  }
  return (seen & required) == required;
}

template <std::size_t N, class Read>
bool members(od::value& v, const std::array<MemberKey, N>& keys, std::uint32_t required, std::uint32_t& seen, Read&& read) {
  od::object object;
  if (v.get_object().get(object) != simdjson::SUCCESS) return false;
  return members(object, keys, required, seen, read);
}

// An optional member read into the value it may already hold, so a reused record keeps its
// strings' capacity.
template <class T, class Read>
bool optional(od::value& v, std::optional<T>& out, Read&& read) {
  bool null = false;
  if (v.is_null().get(null) != simdjson::SUCCESS) return false;
  if (null) {
    out.reset();
    return true;
  }
  if (!out) out.emplace();
  return read(v, *out);
}

// A list read into the items it already holds, then trimmed.
template <class T, class Read>
bool list(od::value& v, std::vector<T>& out, Read&& read) {
  od::array array;
  if (v.get_array().get(array) != simdjson::SUCCESS) return false;
  std::size_t n = 0;
  bool ok = true;
  for (auto item : array) {
    od::value element;
    if (std::move(item).get(element) != simdjson::SUCCESS) {
      ok = false;
      break;
    }
    if (n == out.size()) out.emplace_back();
    if (!read(element, out[n++])) {
      ok = false;
      break;
    }
  }
  out.resize(n);
  return ok;
}

// An object read by the strict reader from its own text: the rarer forms (a state with data, an
// invite).
template <class T>
bool by_codec(od::value& v, T& out) {
  od::object object;
  std::string_view text;
  if (v.get_object().get(object) != simdjson::SUCCESS || object.raw_json().get(text) != simdjson::SUCCESS) return false;
  if (static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c == '{' || c == '['; })) >
      kSliceOpenings) {
    return false;
  }
  auto value = json::from_text<T>(text);
  if (!value) return false;
  out = std::move(*value);
  return true;
}

bool at_end(od::document& doc) { return doc.current_location().error() == simdjson::OUT_OF_BOUNDS; }

bool range(od::value& v, Range& r) {
  static constexpr std::array<MemberKey, 2> kKeys = {"start", "end"};
  std::uint32_t seen = 0;
  return members(v, kKeys, 0b11, seen, [&](std::size_t i, od::value& m) { return number(m, i == 0 ? r.start : r.end); });
}

bool meeting_state(od::value& v, MeetingState& out) {
  od::json_type type;
  if (v.type().get(type) != simdjson::SUCCESS) return false;
  if (type != od::json_type::string) return by_codec(v, out);
  std::string_view n;
  if (v.get_string().get(n) != simdjson::SUCCESS) return false;
  if (n == "recording" || n == "processing") {
    out = MeetingState::recording();
  } else if (n == "complete") {
    out = MeetingState::complete();
  } else {
    return false;
  }
  return true;
}

bool track_ref(od::value& v, AudioTrackRef& t) {
  static constexpr std::array<MemberKey, 6> kKeys = {"track", "format", "file", "samples", "bytes", "sha256"};
  std::uint32_t seen = 0;
  return members(v, kKeys, 0b111111, seen, [&](std::size_t i, od::value& m) {
    switch (i) {
      case 0: return trace_name(m, t.track);
      case 1: return codec_name(m, t.format);
      case 2: return Rows::text(m, t.file);
      case 3: return number(m, t.samples);
      case 4: return number(m, t.bytes);
      default: return Rows::text(m, t.sha256);
    }
  });
}

bool context(od::value& v, MeetingContext& c) {
  static constexpr std::array<MemberKey, 2> kKeys = {"text", "rev"};
  std::uint32_t seen = 0;
  return members(v, kKeys, 0b11, seen, [&](std::size_t i, od::value& m) { return i == 0 ? Rows::text(m, c.text) : number(m, c.rev); });
}

bool filing(od::value& v, MeetingFiling& f) {
  static constexpr std::array<MemberKey, 2> kKeys = {"project", "tags"};
  std::uint32_t seen = 0;
  if (!members(v, kKeys, 0, seen, [&](std::size_t i, od::value& m) {
        if (i == 0) return optional(m, f.project, [](od::value& p, std::string& out) { return Rows::text(p, out); });
        return list(m, f.tags, [](od::value& t, std::string& out) { return Rows::text(t, out); });
      })) {
    return false;
  }
  if ((seen & 0b01) == 0) f.project.reset();
  if ((seen & 0b10) == 0) f.tags.clear();
  return true;
}

bool meeting_record(od::document& doc, MeetingRecord& r) {
  static constexpr std::array<MemberKey, 13> kKeys = {
      "id",    "started_at_unix_ms", "ended_at_unix_ms", "state",       "duration_ms", "tracks", "retention",
      "notes", "context",            "filing",           "notes_scope", "title",       "invite"};
  // id, started_at_unix_ms, state, duration_ms, tracks and retention.
  constexpr std::uint32_t kRequired = 0b1111011;
  od::object object;
  if (doc.get_object().get(object) != simdjson::SUCCESS) return false;
  std::uint32_t seen = 0;
  const bool ok = members(object, kKeys, kRequired, seen, [&](std::size_t i, od::value& m) {
    switch (i) {
      case 0: return Rows::text(m, r.id);
      case 1: return number(m, r.started_at_unix_ms);
      case 2: return optional(m, r.ended_at_unix_ms, [](od::value& n, std::uint64_t& out) { return number(n, out); });
      case 3: return meeting_state(m, r.state);
      case 4: return number(m, r.duration_ms);
      case 5: return list(m, r.tracks, track_ref);
      case 6: return codec_name(m, r.retention);
      case 7: return trace_name(m, r.notes);
      case 8: return context(m, r.context);
      case 9: return filing(m, r.filing);
      case 10: return codec_name(m, r.notes_scope);
      case 11: return optional(m, r.title, [](od::value& t, std::string& out) { return Rows::text(t, out); });
      default: return optional(m, r.invite, [](od::value& x, MeetingInvite& out) { return by_codec(x, out); });
    }
  });
  if (!ok || !at_end(doc)) return false;
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if ((seen >> i) & 1u) continue;
    switch (i) {
      case 2: r.ended_at_unix_ms.reset(); break;
      case 7: r.notes = {}; break;
      case 8: r.context.text.clear(); r.context.rev = 0; break;
      case 9: r.filing.project.reset(); r.filing.tags.clear(); break;
      case 10: r.notes_scope = {}; break;
      case 11: r.title.reset(); break;
      case 12: r.invite.reset(); break;
      default: break;
    }
  }
  return true;
}

void clear_text(std::string& t) { t.clear(); }
void clear_text(std::string_view& t) { t = {}; }

// Attribution or AttributionView: an object of one member named by its kind.
template <class A>
bool attribution(Rows& rows, od::value& v, A& a) {
  od::object object;
  if (v.get_object().get(object) != simdjson::SUCCESS) return false;
  a.track = MeetingTrack::Microphone;
  a.by_human = false;
  bool one = false;
  for (auto member : object) {
    od::field field;
    if (one || std::move(member).get(field) != simdjson::SUCCESS) return false;
    one = true;
    const od::raw_json_string kind = field.key();
    od::value& data = field.value();
    static constexpr MemberKey kAttributed = "attributed", kProvisional = "provisional", kCorrected = "corrected";
    if (is_key(kind, kAttributed)) {
      a.kind = Attribution::Kind::Attributed;
      if (!rows.text(data, a.speaker)) return false;
    } else if (is_key(kind, kProvisional)) {
      a.kind = Attribution::Kind::Provisional;
      clear_text(a.speaker);
      if (!trace_name(data, a.track)) return false;
    } else if (is_key(kind, kCorrected)) {
      static constexpr std::array<MemberKey, 2> kKeys = {"speaker", "by_human"};
      a.kind = Attribution::Kind::Corrected;
      std::uint32_t seen = 0;
      if (!members(data, kKeys, 0b11, seen,
                   [&](std::size_t i, od::value& m) { return i == 0 ? rows.text(m, a.speaker) : boolean(m, a.by_human); })) {
        return false;
      }
    } else {
      return false;
    }
  }
  return one;
}

bool normalize(od::value& v, NormalizeFacts& n) {
  static constexpr std::array<MemberKey, 3> kKeys = {"edits", "silent_skips", "degraded"};
  std::uint32_t seen = 0;
  return members(v, kKeys, 0b111, seen, [&](std::size_t i, od::value& m) {
    switch (i) {
      case 0: return number(m, n.edits);
      case 1: return number(m, n.silent_skips);
      default: return boolean(m, n.degraded);
    }
  });
}

// UtteranceId or UtteranceIdView.
template <class Id>
bool utterance_id(Rows& rows, od::value& v, Id& id) {
  static constexpr std::array<MemberKey, 2> kKeys = {"meeting_id", "seq"};
  std::uint32_t seen = 0;
  return members(v, kKeys, 0b11, seen,
                 [&](std::size_t i, od::value& m) { return i == 0 ? rows.meeting_id(m, id.meeting_id) : number(m, id.seq); });
}

// Utterance or UtteranceRowView.
template <class U>
bool utterance(Rows& rows, od::document& doc, U& u) {
  static constexpr std::array<MemberKey, 11> kKeys = {"id",       "track",    "attribution", "revision",
                                                             "epoch",    "raw_text", "text",        "normalize",
                                                             "samples",  "host_ms",  "slots"};
  od::object object;
  if (doc.get_object().get(object) != simdjson::SUCCESS) return false;
  std::uint32_t seen = 0;
  const bool ok = members(object, kKeys, 0b111'1111'1111, seen, [&](std::size_t i, od::value& m) {
    switch (i) {
      case 0: return utterance_id(rows, m, u.id);
      case 1: return trace_name(m, u.track);
      case 2: return attribution(rows, m, u.attribution);
      case 3: return number(m, u.revision);
      case 4: return number(m, u.epoch);
      case 5: return rows.text(m, u.raw_text);
      case 6: return rows.text(m, u.text);
      case 7: return normalize(m, u.normalize);
      case 8: return range(m, u.samples);
      case 9: return range(m, u.host_ms);
      default: return range(m, u.slots);
    }
  });
  return ok && at_end(doc);
}

template <class T>
json::Result<void> read_strictly(std::string_view text, T& out) {
  auto value = json::from_text<T>(text);
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

}  // namespace
}  // namespace row_reading

RowReader::RowReader() noexcept = default;
RowReader::~RowReader() = default;
RowReader::RowReader(RowReader&&) noexcept = default;
RowReader& RowReader::operator=(RowReader&&) noexcept = default;

RowReader::Parser& RowReader::parser() {
  if (!parser_) parser_ = std::make_unique<Parser>();
  return *parser_;
}

bool RowReader::read_one_pass(std::string_view text, MeetingRecord& out) {
  simdjson::ondemand::document doc;
  return parser().iterate(text, doc) && row_reading::meeting_record(doc, out);
}

bool RowReader::read_one_pass(std::string_view text, Utterance& out) {
  simdjson::ondemand::document doc;
  row_reading::Rows rows;
  return parser().iterate(text, doc) && row_reading::utterance(rows, doc, out);
}

velto_base::json::Result<void> RowReader::read(std::string_view text, MeetingRecord& out) {
  if (read_one_pass(text, out)) return {};
  return row_reading::read_strictly(text, out);
}

velto_base::json::Result<void> RowReader::read(std::string_view text, Utterance& out) {
  if (read_one_pass(text, out)) return {};
  return row_reading::read_strictly(text, out);
}

velto_base::json::Result<void> RowReader::read(std::string_view text, UtteranceRowView& out, TextArena& arena, std::string_view& shared_meeting_id) {
  row_reading::ViewTexts views{arena, shared_meeting_id};
  row_reading::Rows rows(&views);
  simdjson::ondemand::document doc;
  const bool read = parser().iterate(text, doc) && row_reading::utterance(rows, doc, out);
  shared_meeting_id = views.meeting_id;
  if (read) return {};
  auto value = velto_base::json::from_text<Utterance>(text);
  if (!value) return std::unexpected(std::move(value.error()));
  out = keep_utterance(*value, arena, shared_meeting_id);
  return {};
}

}  // namespace velto_core::meeting::store
