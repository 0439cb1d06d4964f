/*
 * Passes the events of a dictation run on to the shell as overlay changes, notices, failure
 * reports and a history event. The observer keeps no state of the run, only the app it was made
 * with, so each call stands alone and needs what its arguments carry.
 */
#include "velto_app_lib/dictation/dictation_run.hpp"
#include "velto_app_lib/notice/notice.hpp"
#include "velto_app_lib/shell/events.hpp"

namespace velto_app_lib::dictation {
namespace {

class ShellRunObserver final : public DictationRunObserver {
 public:
  explicit ShellRunObserver(shell::App& app) : app_(&app) {}

  void show_stage(const overlay::DictationStatePayload& payload) override { overlay::show_dictation_overlay(*app_, payload); }
  void final_stage(const overlay::DictationStatePayload& payload) override { overlay::schedule_overlay_hide(*app_, payload); }
  void notice(std::string_view trace_id, const RunNotice& n) override {
    notice::post_notice(*app_, trace_id, n.title, n.body, n.page, n.id);
  }
  // The history row is stored only after the delivery, so it cannot be promised yet.
  void delivered(std::string_view trace_id, const DeliveryOutcome& outcome) override {
    report_delivery_outcome(*app_, outcome, trace_id, false);
  }
  // The event has no content and the trace id is not passed on: listeners learn that the history
  // changed, not which row. The result of the emit is ignored.
  void history_kept(std::string_view) override { (void)shell::emit(*app_, shell::events::kHistoryChanged, {}); }
  void history_not_saved(std::string_view trace_id, std::string_view in_words) override {
    tell_history_not_saved(*app_, trace_id, in_words);
  }
  void live_failure(std::string_view trace_id, velto_core::dictation::LiveFailureSlot& slot) override {
    report_dictation_failure(*app_, trace_id, slot);
  }

 private:
  // Not owned, so the app must outlive every shared pointer to this observer.
  shell::App* app_;
};

}  // namespace

std::shared_ptr<DictationRunObserver> shell_run_observer(shell::App& app) { return std::make_shared<ShellRunObserver>(app); }

}  // namespace velto_app_lib::dictation
