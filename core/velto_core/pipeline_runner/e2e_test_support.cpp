/*
 * Assembles the services of a dictation from a real store and engine loader plus a fake clipboard,
 * keyboard and cleanup gateway, runs one dictation on them and collects what it left behind. The
 * fakes stay in local variables so that they can be inspected after the run.
 */
#include "velto_core/pipeline_runner/e2e_test_support.hpp"

#include "velto_asr/engine_factory.hpp"
#include "velto_base/async/runtime.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/cleanup/cleanup.hpp"
#include "velto_core/history/disk_store.hpp"
#include "velto_core/inject/paste.hpp"
#include "velto_core/pipeline_runner/e2e_capture_test_support.hpp"
#include "velto_platform/input/fake_input.hpp"

namespace velto_core::pipeline_runner::testing {

std::expected<SpokenDictation, std::string> run_spoken_dictation(std::string_view model, const std::string& trace_id) {
  // Locals are destroyed in reverse order, so the runtime outlives the services that point to it,
  // and the directory outlives the local store handle.
  velto_base::async::Runtime rt{2, 4};
  velto_base::testing::TempDir dir;
  auto store = history::open_trace_store(dir.path() / "history.redb");
  if (!store) return std::unexpected(store.error().text());
  auto clipboard = std::make_shared<velto_platform::input::FakeClipboard>();
  // A known earlier content lets the test tell a restored clipboard from one still holding the
  // dictation.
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
        // Each call builds a new backend with the budget it is given, while the captured gateway
        // is shared between them.
        return std::make_shared<cleanup::CloudCleanup>(cleanup::ProviderConfig{"openai", "gpt-test", {}}, std::nullopt,
                                                       true, gateway, budget);
      }};

  SpokenDictation out;
  auto run = capture_and_run(rt, s, model, trace_id, out.failures);
  if (!run) return std::unexpected(run.error());
  out.finished = std::move(run->finished);
  out.stored = std::move(run->stored);
  // Content that is not text leaves the field empty.
  if (auto content = clipboard->content(); auto* text = std::get_if<std::string>(&content)) out.clipboard_text = *text;
  out.keystrokes = keyboard->steps().size();
  // The lookup can fail or find nothing, hence two checks before the entry is moved out.
  if (auto stored = (*store)->get(trace_id); stored && *stored) out.history = std::move(**stored);
  return out;
}

}  // namespace velto_core::pipeline_runner::testing
