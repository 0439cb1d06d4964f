/*
 * Plays a synthetic recording into the segmentation consumer and hands that consumer to the run
 * that follows a capture. The consumer is started before any audio is sent, and the sender is
 * released before the run begins.
 */
#include "velto_core/pipeline_runner/e2e_capture_test_support.hpp"

#include "velto_asr/testing/speech_clips.hpp"

namespace velto_core::pipeline_runner::testing {

std::expected<DictationRun, std::string> capture_and_run(velto_base::async::Runtime& rt, const DictationServices& s,
                                                         std::string_view model, const std::string& trace_id,
                                                         std::vector<std::string>& failures) {
  const auto hello = velto_asr::testing::read_speech_clip("hello.f32");
  std::vector<float> audio = hello;
  // At the rate of 16000 passed to the run below, this is one second of silence between the two
  // utterances.
  audio.insert(audio.end(), 16000, 0.0f);
  audio.insert(audio.end(), hello.begin(), hello.end());
  auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
  auto dropped = velto_base::thread::new_drop_counter();
  segmentation::SegmentationInputs in;
  in.tap = std::move(rx);
  // The same drop counter goes to the consumer and into the handle given to the run, so both see
  // one count.
  in.dropped = dropped;
  in.vad_factory = silero_vad_factory();
  in.lifecycle = s.lifecycle;
  in.model_id = std::string(model);
  // Captures the caller's vector by reference, so it must outlive the consumer.
  in.observer = [&failures](std::string t) { failures.push_back(std::move(t)); };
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
  return run_after_capture_to_end(rt, s, header, SegmentationConsumer{std::move(*consumer), dropped}, std::string(model),
                                  audio.size(), 16000);
}

}  // namespace velto_core::pipeline_runner::testing
