#include "velto_core/pipeline_runner/e2e_test_support.hpp"

#include "velto_asr/engine_factory.hpp"
#include "velto_asr/testing/speech_clips.hpp"
#include "velto_base/async/runtime.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/cleanup/cleanup.hpp"
#include "velto_core/history/disk_store.hpp"
#include "velto_core/inject/paste.hpp"
#include "velto_core/pipeline_runner/testing/dictation_run.hpp"
#include "velto_platform/input/fake_input.hpp"

namespace velto_core::pipeline_runner::testing {
std::expected<SpokenDictation, std::string> run_spoken_dictation(std::string_view model, const std::string& trace_id) {
  velto_base::async::Runtime rt{2, 4};
  velto_base::testing::TempDir dir;
  auto store = history::open_trace_store(dir.path() / "history.redb");
  if (!store) return std::unexpected(store.error().text());
  auto clipboard = std::make_shared<velto_platform::input::FakeClipboard>();
  clipboard->set_content(std::string("what the user had copied"));
  auto keyboard = std::make_shared<velto_platform::input::FakeKeyboard>();
  auto lifecycle = asr::asr_lifecycle_new(velto_asr::make_engine_loader(velto_asr::AcceleratorChoice::Auto), std::nullopt);
  auto gateway = capitalising_gateway();

  DictationServices s{
      {&rt, &watchdog::real_stage_timer()},
      watchdog::new_orphan_counter(),
      lifecycle,
      std::make_shared<inject::TextInjector>(clipboard, keyboard),
      *store,
      std::make_shared<normalize::NormalizeOptions>(),
      [gateway](std::chrono::milliseconds budget) -> std::shared_ptr<const cleanup::CleanupBackend> {
        return std::make_shared<cleanup::CloudCleanup>(cleanup::ProviderConfig{"openai", "gpt-test", {}}, std::nullopt,
                                                       true, gateway, budget);
      }};

  const auto hello = velto_asr::testing::read_speech_clip("hello.f32");
  std::vector<float> audio = hello;
  audio.insert(audio.end(), 16000, 0.0f);
  audio.insert(audio.end(), hello.begin(), hello.end());
  auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
  auto dropped = velto_base::thread::new_drop_counter();
  SpokenDictation out;
  segmentation::SegmentationInputs in;
  in.tap = std::move(rx);
  in.dropped = dropped;
  in.vad_factory = silero_vad_factory();
  in.lifecycle = lifecycle;
  in.model_id = std::string(model);
  in.observer = [&out](std::string t) { out.failures.push_back(std::move(t)); };
  auto consumer = segmentation::spawn_segmentation_consumer(std::move(in));
  if (!consumer) return std::unexpected(consumer.error());
  send_capture(tx, audio);
  tx.release();

  RunHeader header;
  header.trace_id = trace_id;
  header.build = "test";
  header.asr_strategy = trace::AsrStrategy::Segmented;
  header.trigger = trace::DictationTrigger::Hold;
  header.started = velto_base::clock::real_clock().monotonic();
  auto run = run_after_capture_to_end(rt, s, header, SegmentationConsumer{std::move(*consumer), dropped},
                                      std::string(model), audio.size(), 16000);
  out.finished = std::move(run.finished);
  out.stored = std::move(run.stored);
  if (auto content = clipboard->content(); auto* text = std::get_if<std::string>(&content)) out.clipboard_text = *text;
  out.keystrokes = keyboard->steps().size();
  if (auto stored = (*store)->get(trace_id); stored && *stored) out.history = std::move(**stored);
  return out;
}

}  // namespace velto_core::pipeline_runner::testing
