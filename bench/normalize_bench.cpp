// The whole normalisation stage on realistic dictations: mixed prose with numbers, dates,
// times, money, measures and addresses, cut into 30-word dictations.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "itn/itn.hpp"
#include "velto_core/config/app_config.hpp"
#include "velto_core/normalize/editlog.hpp"
#include "velto_core/normalize/options.hpp"
#include "velto_core/normalize/stage.hpp"

namespace {

constexpr const char* kCorpus =
    "Hi Sarah, quick update on the Henderson account. They agreed to twelve hundred dollars and fifty cents per "
    "month starting on the third of march, and the first invoice goes out on friday the fifth. Please call me back "
    "on five five five one two three four or email john at example dot com before three thirty pm. The warehouse "
    "is about twenty five kilometers from the office, roughly fifteen minutes by car if traffic is light. We "
    "shipped two hundred and forty boxes last week, which is about fifty percent more than in nineteen ninety "
    "nine. Meet at quarter past ten in room four oh two, and bring the slides from chapter seven. The budget for "
    "the second quarter is one point five million dollars, and we expect to spend about thirty thousand euros on "
    "travel. Our new site is live at example dot co dot uk slash pricing, so have a look when you get a minute. "
    "The temperature in the server room reached thirty two degrees celsius yesterday, which is far too warm. I "
    "weighed the package and it came to three point two kilograms, so the postage is five pounds and twenty pence. "
    "Can you book the flight that departs at oh nine hundred hours and arrives at fourteen fifteen local time. "
    "Remember that the contract renews every twelve months, and the notice period is ninety days. Let me know if "
    "the numbers look right, one, two, three, and send the figures for page eleven by tomorrow morning. Thanks, "
    "and talk soon. Also, the meeting with the board is on may twenty first twenty twenty four at half past two, "
    "and the agenda has seven items. Finally, the loan is three hundred thousand dollars at four point five percent "
    "over twenty five years.";

std::vector<std::string> dictations(std::size_t words_each) {
  std::vector<std::string> out;
  std::string current;
  std::size_t words = 0;
  std::string word;
  const std::string corpus = kCorpus;
  for (std::size_t i = 0; i <= corpus.size(); ++i) {
    if (i == corpus.size() || corpus[i] == ' ') {
      if (word.empty()) continue;
      current += (current.empty() ? "" : " ") + word;
      word.clear();
      if (++words == words_each) {
        out.push_back(current);
        current.clear();
        words = 0;
      }
    } else {
      word.push_back(corpus[i]);
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

velto_core::normalize::NormalizeOptions options() {
  velto_core::config::AppConfig settings;
  settings.vocabulary = {{"henderson", "Henderson"}, {"kube cuddle", "kubectl"}, {"post gres", "Postgres"}};
  settings.snippets = {{"talk soon", "Talk soon,\nAnn"}};
  return velto_core::normalize::normalize_options_from_settings(settings);
}

// One iteration is one 30-word dictation; items per second is dictations per second on one core.
void BM_NormalizeStage30Words(benchmark::State& state) {
  const auto texts = dictations(30);
  const auto opts = options();
  std::size_t i = 0;
  std::size_t edits = 0;
  for (auto _ : state) {
    const auto out = velto_core::normalize::stage::run_normalize_stage(texts[i], opts);
    edits += out.edits.size();
    benchmark::DoNotOptimize(out.text.data());
    i = (i + 1) % texts.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["edits_per_dictation"] =
      benchmark::Counter(static_cast<double>(edits) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_NormalizeStage30Words)->Repetitions(9)->ReportAggregatesOnly(true)->DisplayAggregatesOnly(true);

// The whole corpus in one run, for the per-word cost of a long dictation.
void BM_NormalizeStageWholeCorpus(benchmark::State& state) {
  const std::string text = kCorpus;
  const auto opts = options();
  for (auto _ : state) {
    const auto out = velto_core::normalize::stage::run_normalize_stage(text, opts);
    benchmark::DoNotOptimize(out.text.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_NormalizeStageWholeCorpus);

// The corpus repeated to `bytes`, as a long dictation or a meeting transcript would run.
std::string long_text(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += std::string(kCorpus) + " ";
  text.resize(bytes);
  return text;
}

// One long text of `range(0)` KiB: the time per byte stays flat when the stage is linear in
// the length.
void BM_NormalizeStageLength(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1024;
  const std::string text = long_text(bytes);
  const auto opts = options();
  for (auto _ : state) {
    const auto out = velto_core::normalize::stage::run_normalize_stage(text, opts);
    benchmark::DoNotOptimize(out.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_NormalizeStageLength)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// The inverse text normalisation entry alone over the same long texts.
void BM_ItnNormalizeLength(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1024;
  const std::string text = long_text(bytes);
  for (auto _ : state) benchmark::DoNotOptimize(itn::itn_normalize(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ItnNormalizeLength)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// Putting the written forms back into a cleaned text of the same length (here the normalised
// text itself, every edit found where it was written), as after a long dictation's cleanup.
void BM_ReassertLength(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1024;
  const std::string text = long_text(bytes);
  const auto normalized = velto_core::normalize::stage::run_normalize_stage(text, options());
  for (auto _ : state) {
    benchmark::DoNotOptimize(velto_core::normalize::editlog::reassert_normalized_spans(normalized.text, normalized.edits).kept);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["edits"] = static_cast<double>(normalized.edits.size());
}
BENCHMARK(BM_ReassertLength)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// The inverse text normalisation entry on single spans, as the renderer calls it.
void BM_ItnNormalizePhrases(benchmark::State& state) {
  const std::vector<std::string> phrases = {"twelve hundred dollars and fifty cents", "quarter past three",
                                            "five five five one two three four", "nineteen ninety nine",
                                            "three point two kilograms", "john at example dot com"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(itn::itn_normalize(phrases[i]));
    i = (i + 1) % phrases.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ItnNormalizePhrases);

}  // namespace
