#include "velto_core/dictation/chord_tracker.hpp"

#include "velto_core/crash_report/activity.hpp"

namespace velto_core::dictation {

namespace {
void acquire(ChordTracker& t) {
  if (t.count_held) return;
  crash_report::dictation_activity().fetch_add(1);
  crash_report::notify_activity();
  t.count_held = true;
}
void release(ChordTracker& t) {
  if (!t.count_held) return;
  crash_report::dictation_activity().fetch_sub(1);
  crash_report::notify_activity();
  t.count_held = false;
}
void to_idle(ChordTracker& t) {
  t.phase = ChordPhase::Idle;
  release(t);
  t.role.reset();
}
}  // namespace

std::string_view role_name(HotkeyRole r) {
  switch (r) {
    case HotkeyRole::Dictate: return "Dictate";
    case HotkeyRole::Markdown: return "Markdown";
    case HotkeyRole::Cancel: return "Cancel";
  }
  return "Dictate";
}
std::string_view edge_name(HotkeyEdgeKind k) {
  switch (k) {
    case HotkeyEdgeKind::Pressed: return "Pressed";
    case HotkeyEdgeKind::Released: return "Released";
    case HotkeyEdgeKind::Cancelled: return "Cancelled";
    case HotkeyEdgeKind::Ended: return "Ended";
    case HotkeyEdgeKind::Start: return "Start";
    case HotkeyEdgeKind::Stop: return "Stop";
  }
  return "Pressed";
}
std::string_view action_name(ChordAction a) {
  switch (a) {
    case ChordAction::None: return "None";
    case ChordAction::StartCapture: return "StartCapture";
    case ChordAction::StopCapture: return "StopCapture";
    case ChordAction::CancelCapture: return "CancelCapture";
  }
  return "None";
}

ChordAction chord_tracker_apply_edge(ChordTracker& t, const HotkeyEdge& e) {
  const bool capturing = t.phase == ChordPhase::Capturing;
  if (e.role == HotkeyRole::Cancel) {
    if ((e.kind == HotkeyEdgeKind::Pressed || e.kind == HotkeyEdgeKind::Cancelled) && capturing) {
      to_idle(t);
      return ChordAction::CancelCapture;
    }
    return ChordAction::None;
  }
  const bool same = t.role == e.role;
  auto stop = [&] {
    t.phase = ChordPhase::Stopping;
    acquire(t);
    return ChordAction::StopCapture;
  };
  switch (e.kind) {
    case HotkeyEdgeKind::Pressed:
      if (t.phase == ChordPhase::Idle) {
        t.phase = ChordPhase::Capturing;
        acquire(t);
        t.role = e.role;
        return ChordAction::StartCapture;
      }
      if (capturing && t.toggle && same) return stop();
      return ChordAction::None;
    case HotkeyEdgeKind::Released:
      if (capturing && !t.toggle && same) return stop();
      return ChordAction::None;
    case HotkeyEdgeKind::Cancelled:
      if (capturing && same) {
        to_idle(t);
        return ChordAction::CancelCapture;
      }
      return ChordAction::None;
    case HotkeyEdgeKind::Ended:
      if (capturing && same) return stop();
      return ChordAction::None;
    case HotkeyEdgeKind::Start:
      if (t.phase != ChordPhase::Idle) return ChordAction::None;
      t.phase = ChordPhase::Capturing;
      acquire(t);
      t.role = e.role;
      return ChordAction::StartCapture;
    case HotkeyEdgeKind::Stop:
      if (capturing) return stop();
      return ChordAction::None;
  }
  return ChordAction::None;
}

void chord_tracker_finish_stopping(ChordTracker& t) {
  if (t.phase == ChordPhase::Stopping) to_idle(t);
}

void chord_tracker_abandon_capture(ChordTracker& t) {
  if (t.phase == ChordPhase::Capturing) to_idle(t);
}

}  // namespace velto_core::dictation
