/*
 * Packs a manifest, redacted logs and redacted settings into a ZIP held by a MemoryZip, then
 * returns the archive as a string; the repro variant appends one JSON record per entry. Steps add
 * members through MemoryZip::add and hand back a BundleError, and the first error ends the export,
 * so no partial archive comes out. finish must come last, because the archive bytes exist only
 * after the close. Saving is separate: create_exclusive claims a file name on disk, and
 * write_bundle_file later fills that file. An unreadable log ends the export, while unreadable
 * settings become an error record inside it.
 */
#include "velto_base/text/utf8.hpp"
#include "velto_core/crash_report/bundle.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velto_core/crash_report/new_file.hpp"
#include "velto_core/crash_report/redact_secrets.hpp"
#include "velto_base/digest/sha256.hpp"
#include "velto_base/json/parse_tree.hpp"
#include "velto_base/json/value.hpp"

namespace velto_core::crash_report {
namespace {

// Goes word for word into the debug bundle as traces/README.txt. It makes promises to the reader,
// so adding traces or history to write_debug_bundle would make this text untrue.
constexpr std::string_view kTracesNote =
    "This general debug bundle does not include dictation traces or history -- they live in the local trace "
    "store (SqliteTraceStore, an embedded database on disk) and are never bundled here. To share a specific "
    "dictation's trace and text, use the separate \"save repro bundle\" action for that entry. Dictation audio is "
    "never retained, so a dictation repro bundle carries none.\n";

// 1980-01-01 00:00:00, the earliest time a ZIP entry can carry.
constexpr std::uint16_t kDosTime = 0;
// DOS dates hold the years since 1980 from bit 9 up, the month in bits 5 to 8 and the day in bits
// 0 to 4, so 1980-01-01 comes to 0 + 32 + 1 = 33. Month and day count from 1; a plain 0 would not
// be a valid date.
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// A plain ZIP entry has 32-bit size fields, in which 0xFFFFFFFF itself marks a ZIP64 entry. The
// largest member that add accepts is therefore 4294967294 bytes.
constexpr std::uint64_t kNoZip64Limit = 0xFFFFFFFFull;

std::string zip_message(zip_t* za) { return zip_strerror(za); }

// An archive that lives only in memory.
class MemoryZip {
 public:
  MemoryZip() {
    zip_error_t err;
    zip_error_init(&err);
    src_ = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (src_) {
      // The archive takes over one reference to the source and gives it up on close. This second
      // reference keeps the source alive after zip_close, so that finish can read the result back
      // from it.
      zip_source_keep(src_);
      za_ = zip_open_from_source(src_, ZIP_TRUNCATE, &err);
    }
    // A constructor cannot return an error, so the text is stored for add and finish to report. It
    // has to be copied before zip_error_fini, which releases the message.
    if (!za_) open_error_ = zip_error_strerror(&err);
    zip_error_fini(&err);
  }
  ~MemoryZip() {
    // After finish za_ is null, so the discard runs for an export that stopped early and drops it
    // unwritten. data_ is destroyed after this body, so the member buffers still exist here.
    if (za_) zip_discard(za_);
    if (src_) zip_source_free(src_);
  }
  MemoryZip(const MemoryZip&) = delete;
  MemoryZip& operator=(const MemoryZip&) = delete;

  [[nodiscard]] std::expected<void, BundleError> add(const std::string& name, std::string bytes) {
    if (!za_) return std::unexpected(BundleZipError{"start " + name + ": " + open_error_});
    if (bytes.size() >= kNoZip64Limit) {
      return std::unexpected(BundleZipError{"write " + name + ": the member is too large without ZIP64"});
    }
    // libzip reads the buffer at zip_close, not here, and the final 0 below leaves its ownership
    // with data_. A deque keeps its elements in place on push_back. A vector could move them, and
    // since a short string may store its characters inside itself, the pointer given to libzip
    // would dangle.
    data_.push_back(std::move(bytes));
    const auto& kept = data_.back();
    zip_source_t* s = zip_source_buffer(za_, kept.data(), kept.size(), 0);
    if (!s) return std::unexpected(BundleZipError{"write " + name + ": " + zip_message(za_)});
    // Without ZIP_FL_OVERWRITE a name that is already in the archive makes this call fail, so a
    // duplicate member ends the export instead of replacing the first one.
    zip_int64_t idx = zip_file_add(za_, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      // zip_file_add takes over the source only when it succeeds. After a failure it must be freed
      // here; after a success freeing it would be a double free.
      zip_source_free(s);
      return std::unexpected(BundleZipError{"start " + name + ": " + zip_message(za_)});
    }
    const auto i = static_cast<zip_uint64_t>(idx);
    // The Unix mode belongs in the upper 16 bits of the external attributes: 0100644 is a regular
    // file with rw-r--r--. The fixed date keeps the export time out of the entries; the manifest
    // carries it instead.
    if (zip_set_file_compression(za_, i, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(za_, i, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(za_, i, 0, ZIP_OPSYS_UNIX, (0100644u) << 16) != 0) {
      return std::unexpected(BundleZipError{"start " + name + ": " + zip_message(za_)});
    }
    return {};
  }

  // Works once: the close compresses the members and writes the archive into src_, and za_ is null
  // from then on, so a later add or finish returns an error.
  [[nodiscard]] std::expected<std::string, BundleError> finish() {
    if (!za_) return std::unexpected(BundleZipError{open_error_});
    if (zip_close(za_) != 0) {
      // A failed zip_close leaves the archive open, so it must be discarded. The message is copied
      // first because its text belongs to the archive.
      std::string m = zip_message(za_);
      zip_discard(za_);
      za_ = nullptr;
      return std::unexpected(BundleZipError{m});
    }
    // zip_close has freed the archive; a pointer left here would make the destructor discard it a
    // second time.
    za_ = nullptr;
    zip_stat_t st;
    if (zip_source_stat(src_, &st) != 0 || zip_source_open(src_) != 0) {
      return std::unexpected(BundleZipError{zip_error_strerror(zip_source_error(src_))});
    }
    std::string out(static_cast<std::size_t>(st.size), '\0');
    const auto got = zip_source_read(src_, out.data(), st.size);
    zip_source_close(src_);
    // A short read counts as a failure too, since out would otherwise end in zero bytes that look
    // like part of the archive.
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
      return std::unexpected(BundleZipError{zip_error_strerror(zip_source_error(src_))});
    }
    return out;
  }

 private:
  zip_source_t* src_ = nullptr;
  zip_t* za_ = nullptr;
  std::string open_error_;
  std::deque<std::string> data_;  // member bytes must outlive the archive's close
};

// Invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t n = velto_base::text::utf8_sequence_length(bytes, i);
    // A length of 0 means that no valid sequence starts at i. Stepping over a single byte lets
    // decoding resume at the next one, so "a\xFF\xFFb" becomes a, two U+FFFD and b.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

// On failure the error names the zero-based byte offset, for example index 2 for "ab\xFF"; on
// success it is left untouched.
bool valid_utf8(std::string_view bytes, std::string& error) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t n = velto_base::text::utf8_sequence_length(bytes, i);
    if (n == 0) {
      error = fmt::format("invalid utf-8 sequence from index {}", i);
      return false;
    }
    i += n;
  }
  return true;
}

[[nodiscard]] std::expected<std::string, std::string> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::ostringstream ss;
  // An empty file inserts nothing and sets the failbit of ss, which is not checked, so the result
  // is an empty string and not an error.
  ss << in.rdbuf();
  if (in.bad()) return std::unexpected(std::string(std::strerror(errno)));
  return ss.str();
}

// Redacts line by line and turns CRLF into LF, while keeping whether the text ended with a line
// break. "a\r\nb" gives "a\nb", and "a\n" stays "a\n". Decoding comes first, so redact_log_line
// gets valid UTF-8.
std::string clean_log(std::string_view raw) {
  const std::string text = lossy_utf8(raw);
  const bool trailing = !text.empty() && text.back() == '\n';
  std::string_view body = text;
  // The final LF is set aside so that the split does not yield an extra empty line after it; it is
  // put back at the end.
  if (trailing) body.remove_suffix(1);
  std::string out;
  if (!text.empty()) {
    std::size_t start = 0;
    bool first = true;
    for (;;) {
      auto nl = body.find('\n', start);
      std::string_view line = body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      // A CR is dropped only where an LF follows it. On the last piece of body, where no LF was
      // found, it stays, and the check after the loop removes it if the text had a final LF.
      if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
      if (!first) out += '\n';
      first = false;
      out += redact_log_line(line);
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    // A CR right before the final LF belongs to the line break too.
    if (trailing && !out.empty() && out.back() == '\r') out.pop_back();
  }
  if (trailing) out += '\n';
  return out;
}

[[nodiscard]] std::expected<void, BundleError> add_log_files(MemoryZip& zip, const std::filesystem::path& log_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(log_dir, ec);
  // A log directory that is missing or cannot be opened gives a bundle without logs, not an error.
  if (ec) return {};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    std::error_code sec;
    // status follows symbolic links, so a link to a regular file is included, while a dangling
    // link and a subdirectory are skipped. The walk does not descend.
    if (!std::filesystem::is_regular_file(std::filesystem::status(entry.path(), sec)) || sec) continue;
    auto bytes = read_all(entry.path());
    if (!bytes) return std::unexpected(BundleReadError{entry.path().string(), bytes.error()});
    if (auto r = zip.add("logs/" + lossy_utf8(entry.path().filename().string()), clean_log(*bytes)); !r) return r;
  }
  return {};
}

// Stands in for the settings copy under the same member name. The raw text is represented by its
// length and digest, and both are null when the file could not be read at all.
[[nodiscard]] std::expected<void, BundleError> config_error_json(MemoryZip& zip, const std::string& message,
                                                                  const std::optional<std::string>& raw) {
  nlohmann::json j = nlohmann::json::object();
  j["byte_length"] = raw ? nlohmann::json(raw->size()) : nlohmann::json(nullptr);
  j["error"] = message;
  j["sha256"] = raw ? nlohmann::json(velto_base::digest::sha256_hex(std::string_view(*raw))) : nlohmann::json(nullptr);
  return zip.add("config.json", velto_base::json::dump_tree(j, 2));
}

[[nodiscard]] std::expected<void, BundleError> bundle_config_json(MemoryZip& zip, const std::filesystem::path& settings) {
  std::error_code ec;
  (void)std::filesystem::status(settings, ec);
  // Missing settings leave config.json out of the archive; settings that exist but cannot be used
  // get an error record.
  if (ec || !std::filesystem::exists(settings, ec)) return {};
  auto bytes = read_all(settings);
  if (!bytes) {
    return config_error_json(
        zip, fmt::format("config unreadable/corrupt: could not read {}: {}", settings.string(), bytes.error()),
        std::nullopt);
  }
  std::string utf8_error;
  if (!valid_utf8(*bytes, utf8_error)) {
    return config_error_json(zip, "config unreadable/corrupt: not valid UTF-8: " + utf8_error, *bytes);
  }
  auto parsed = velto_base::json::parse_tree_or_message(*bytes);
  if (!parsed) return config_error_json(zip, "config unreadable/corrupt: not valid JSON: " + parsed.error(), *bytes);
  nlohmann::json tree = std::move(*parsed);
  // Redaction works on the parsed tree, which is why text that does not parse is never copied into
  // the bundle as it stands.
  redact_secret_values(tree);
  return zip.add("config.json", velto_base::json::dump_tree(tree, 2));
}

// With consent the record keeps the dictated texts and the model names as they are. Without it
// both texts are null and own-server model names are hidden.
[[nodiscard]] std::expected<std::string, BundleError> repro_record(const ReproEntry& e, bool include_content) {
  if (include_content) {
    auto trace = trace::serialize_dictation_trace_pretty(e.trace);
    if (!trace) return std::unexpected(BundleZipError{"trace record serialize: " + trace.error()});
    std::string nested;
    // Indents the trace by one more level to fit inside the record. JSON escapes line breaks
    // within strings, so a raw LF here is only layout and no value changes: "{\n  \"a\": 1\n}"
    // becomes "{\n    \"a\": 1\n  }".
    for (char c : *trace) {
      nested += c;
      if (c == '\n') nested += "  ";
    }
    auto text_or_null = [](const std::optional<std::string>& t) {
      return t ? velto_base::json::dump_tree(nlohmann::json(*t)) : std::string("null");
    };
    // Joined by hand to keep this member order; a nlohmann::json object would sort the names and
    // put cleaned_text first.
    return "{\n  \"trace\": " + nested + ",\n  \"raw_text\": " + text_or_null(e.raw_text) +
           ",\n  \"cleaned_text\": " + text_or_null(e.cleaned_text) +
           ",\n  \"inserted_at_unix_ms\": " + std::to_string(e.inserted_at_unix_ms) +
           ",\n  \"content_included\": true\n}";
  }
  auto compact = trace::serialize_dictation_trace(e.trace);
  if (!compact) return std::unexpected(BundleZipError{"trace record serialize: " + compact.error()});
  nlohmann::json record = nlohmann::json::object();
  // Parsed back into a tree so that anonymize_own_server_models can reach the model names inside
  // the trace.
  record["trace"] = velto_base::json::parse_tree(*compact);
  record["raw_text"] = nullptr;
  record["cleaned_text"] = nullptr;
  record["inserted_at_unix_ms"] = e.inserted_at_unix_ms;
  record["content_included"] = false;
  anonymize_own_server_models(record);
  return velto_base::json::dump_tree(record, 2);
}

[[nodiscard]] std::expected<std::filesystem::path, std::string> create_exclusive(const std::filesystem::path& folder,
                                                                                 std::string_view prefix, std::uint64_t stamp) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("could not create {}: {}", folder.string(), ec.message()));
  // Creating the file is also the test for a free name, so there is no gap between check and
  // claim. Any result but Written moves on to the next number, and an error ends the search.
  for (std::uint64_t n = 1;; ++n) {
    const auto name = n == 1 ? fmt::format("{}{}.zip", prefix, stamp) : fmt::format("{}{}-{}.zip", prefix, stamp, n);
    auto made = write_new_file(folder / name, {});
    if (!made) return std::unexpected(made.error());
    if (*made == CreateResult::Written) return folder / name;
  }
}

}  // namespace

std::string repro_bundle_error_fmt(const BundleError& error) {
  if (const auto* r = std::get_if<BundleReadError>(&error)) return fmt::format("could not read {}: {}", r->path, r->error);
  // std::get relies on BundleError having just two alternatives; a third would throw here until it
  // gets its own branch.
  return fmt::format("could not build zip archive: {}", std::get<BundleZipError>(error).message);
}

void anonymize_own_server_models(nlohmann::json& value) {
  if (value.is_object()) {
    // A provider is matched only with the model name of the same pair, and both must be strings in
    // the same object. {"provider": "own_server", "model": "m1"} gets "custom", while a null model
    // stays null.
    for (auto [p, m] : {std::pair{"provider", "model"}, std::pair{"llm_provider", "llm_model"}}) {
      auto pi = value.find(p);
      auto mi = value.find(m);
      if (pi != value.end() && mi != value.end() && pi->is_string() && mi->is_string() &&
          pi->get<std::string>() == "own_server" && mi->get<std::string>() != "custom") {
        *mi = "custom";
      }
    }
    for (auto& [k, v] : value.items()) anonymize_own_server_models(v);
  } else if (value.is_array()) {
    for (auto& item : value) anonymize_own_server_models(item);
  }
}

std::expected<std::string, BundleError> write_debug_bundle(const DebugBundleRequest& request, std::uint64_t now_unix_s) {
  MemoryZip zip;
  nlohmann::json manifest = nlohmann::json::object();
  manifest["build"] = request.build;
  manifest["generated_at_unix_s"] = now_unix_s;
  if (auto r = zip.add("manifest.json", velto_base::json::dump_tree(manifest, 2)); !r) return std::unexpected(r.error());
  if (auto r = add_log_files(zip, request.log_dir); !r) return std::unexpected(r.error());
  if (auto r = bundle_config_json(zip, request.settings_file); !r) return std::unexpected(r.error());
  if (auto r = zip.add("traces/README.txt", std::string(kTracesNote)); !r) return std::unexpected(r.error());
  return zip.finish();
}

std::expected<std::string, BundleError> repro_bundle_trace_json(const ReproBundleRequest& request,
                                                                std::uint64_t now_unix_s) {
  MemoryZip zip;
  nlohmann::json manifest = nlohmann::json::object();
  manifest["audio_included"] = false;
  manifest["build"] = request.build;
  manifest["bundle_type"] = "repro";
  manifest["content_included"] = request.include_content;
  manifest["generated_at_unix_s"] = now_unix_s;
  manifest["provenance"] = "repro";
  // The member is written as null when there is no subject, so readers can count on it being
  // present.
  manifest["subject_trace_id"] = request.subject_trace_id ? nlohmann::json(*request.subject_trace_id) : nlohmann::json(nullptr);
  manifest["trace_count"] = request.entries.size();
  if (auto r = zip.add("manifest.json", velto_base::json::dump_tree(manifest, 2)); !r) return std::unexpected(r.error());
  if (auto r = add_log_files(zip, request.log_dir); !r) return std::unexpected(r.error());
  if (auto r = bundle_config_json(zip, request.settings_file); !r) return std::unexpected(r.error());
  for (const auto& e : request.entries) {
    auto text = repro_record(e, request.include_content);
    if (!text) return std::unexpected(text.error());
    // The trace id becomes the member name, so two entries with the same id make add fail and end
    // the whole export.
    if (auto r = zip.add("traces/" + e.trace.trace_id + ".json", std::move(*text)); !r) return std::unexpected(r.error());
  }
  return zip.finish();
}

std::expected<std::filesystem::path, std::string> create_debug_bundle_file(const std::filesystem::path& folder,
                                                                           std::uint64_t stamp) {
  return create_exclusive(folder, "velto-debug-", stamp);
}

std::expected<std::filesystem::path, std::string> create_repro_bundle_file(const std::filesystem::path& folder,
                                                                           std::uint64_t stamp) {
  return create_exclusive(folder, "velto-repro-", stamp);
}

std::expected<void, std::string> write_bundle_file(const std::filesystem::path& path, std::string_view bytes) {
  return overwrite_file(path, bytes);
}

}  // namespace velto_core::crash_report
