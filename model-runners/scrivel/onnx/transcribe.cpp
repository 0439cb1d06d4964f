#include "scrivel/onnx/transcribe.hpp"

#include <cmath>

#include "velto_base/text/utf8.hpp"

namespace scrivel::onnx {
namespace {

constexpr std::string_view kMark = "\xE2\x96\x81";

std::string trim_unicode(std::string_view s) { return std::string(velto_base::text::trim(s)); }

float shift_back(float t) {
  const float shifted = t - 0.25f;
  if (std::isnan(shifted)) return 0.0f;
  return std::max(shifted, 0.0f);
}

}  // namespace

std::vector<float> pad_leading_silence(std::span<const float> samples, std::uint32_t milliseconds) {
  std::vector<float> out(static_cast<std::size_t>(milliseconds) * 16, 0.0f);
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

std::vector<TimedToken> timed_tokens(const DecodedItem& item) {
  const std::size_t n = std::min(item.timestamps.size(), item.tokens.size());
  std::vector<TimedToken> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float start = item.timestamps[i];
    const float end = i + 1 < item.timestamps.size() ? item.timestamps[i + 1] : start + 0.05f;
    out.push_back({item.tokens[i], start, end, trim_unicode(item.tokens[i]).empty()});
  }
  return out;
}

TimedWord build_word(const std::vector<TimedToken>& run) {
  std::string text;
  for (const auto& t : run) {
    std::string_view s = t.text;
    if (s.size() >= kMark.size() && s.starts_with(kMark)) {
      s.remove_prefix(kMark.size());
    } else if (s.starts_with(' ')) {
      s.remove_prefix(1);
    }
    text += s;
  }
  TimedWord word;
  word.text = trim_unicode(text);
  word.tokens = run;
  if (!run.empty()) {
    word.start = run.front().start;
    word.end = run.back().end;
  }
  return word;
}

std::vector<TimedWord> group_words(const std::vector<TimedToken>& tokens) {
  std::vector<TimedWord> words;
  std::vector<TimedToken> run;
  auto close = [&] {
    if (run.empty()) return;
    TimedWord w = build_word(run);
    if (!w.text.empty()) words.push_back(std::move(w));
    run.clear();
  };
  for (const auto& t : tokens) {
    if (t.blank) continue;
    const bool starts = !t.text.empty() && (t.text.starts_with(' ') || t.text.starts_with(kMark));
    if (starts) close();
    run.push_back(t);
  }
  close();
  return words;
}

std::vector<TimedSegment> segments_of(const DecodedItem& item, TimestampGranularity granularity) {
  std::vector<TimedSegment> segments;
  if (granularity == TimestampGranularity::Token) {
    for (const auto& t : timed_tokens(item)) segments.push_back({t.text, t.start, t.end});
    return segments;
  }
  if (item.tokens.empty() || item.timestamps.empty()) return segments;
  const auto words = group_words(timed_tokens(item));
  if (granularity == TimestampGranularity::Word) {
    for (const auto& w : words) segments.push_back({w.text, w.start, w.end});
    return segments;
  }
  std::vector<const TimedWord*> group;
  auto close = [&] {
    if (group.empty()) return;
    TimedSegment seg{"", group.front()->start, group.back()->end};
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (i > 0) seg.text.push_back(' ');
      seg.text += group[i]->text;
    }
    segments.push_back(std::move(seg));
    group.clear();
  };
  for (const auto& w : words) {
    group.push_back(&w);
    if (w.text.find_first_of(".!?") != std::string::npos) close();
  }
  close();
  return segments;
}

std::expected<RunnerTranscript, ScrivelError> transcribe_unpadded(ParakeetOnnxModel& model, std::span<const float> samples,
                                                                  TimestampGranularity granularity) {
  const std::int64_t len = static_cast<std::int64_t>(samples.size());
  auto items = run_transcription_pass(model, samples, 1, std::span<const std::int64_t>(&len, 1));
  if (!items) return std::unexpected(items.error());
  if (items->empty()) return std::unexpected(ScrivelError::inference("No transcription result returned"));
  const DecodedItem& item = items->front();
  return RunnerTranscript{item.text, segments_of(item, granularity)};
}

std::expected<RunnerTranscript, ScrivelError> transcribe_samples(ParakeetOnnxModel& model, std::span<const float> samples,
                                                                 const TranscribeOptions& options) {
  const std::vector<float> extended = pad_leading_silence(samples, kLeadingSilenceMs);
  auto result = transcribe_unpadded(model, extended, options.granularity.value_or(TimestampGranularity::Token));
  if (!result) return std::unexpected(result.error());
  for (auto& seg : result->segments) {
    seg.start = shift_back(seg.start);
    seg.end = shift_back(seg.end);
  }
  return result;
}

}  // namespace scrivel::onnx
