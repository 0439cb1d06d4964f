/*
 * Puts text on the clipboard, types the paste keys and then puts the former clipboard content
 * back, for one delivery at a time. Both deliver methods take the process-wide lock and run
 * paste_via_clipboard, which moves from snapshot to write, keys, wait and restore. The cancel flag
 * is looked at between these steps, because each may block and the caller may have given up
 * meanwhile. The error kind and the written flag tell the caller how far the delivery got.
 */
#include "velto_core/inject/paste.hpp"

#include <mutex>
#include <optional>
#include <vector>

#include "velto_base/logging/log.hpp"

namespace velto_core::inject {

namespace {
constexpr std::string_view kTarget = "velto_core::inject";
using velto_platform::input::Key;

// One delivery at a time in the whole process; a panicked delivery unlocks it on unwinding.
std::mutex& injection_lock() {
  static std::mutex m;
  return m;
}
}  // namespace

std::string inject_error_message(const InjectError& e) {
  // One generic lambda serves every alternative, so a new error type needs a message member too.
  return std::visit([](const auto& v) { return v.message; }, e);
}

std::expected<void, InjectError> TextInjector::deliver_text_now(std::string_view text, PasteCombo combo) {
  std::unique_lock lock(injection_lock(), std::try_to_lock);
  if (!lock.owns_lock()) return std::unexpected(NotDelivered{"another text delivery is already in progress"});
  // This caller gets no written flag back; it learns the outcome from the result alone.
  std::atomic<bool> written{false};
  return paste_via_clipboard(text, combo, written);
}

std::expected<void, InjectError> TextInjector::deliver_text(std::string_view text, PasteCombo combo,
                                                            std::atomic<bool>& clipboard_written,
                                                            const std::atomic<bool>* cancel) {
  // The wait for the lock does not look at cancel. A delivery given up while queueing is turned
  // away by the first check in paste_via_clipboard, before the clipboard is read.
  std::lock_guard lock(injection_lock());
  return paste_via_clipboard(text, combo, clipboard_written, cancel);
}

namespace {
using velto_platform::input::FocusedPaste;
using velto_platform::input::PasteKeys;

struct PasteChord {
  std::vector<Key> modifiers;
  Key key = Key::V;
};

// A terminal emulator takes its own keys whatever the setting says: Ctrl+V would type ^V there.
PasteChord chord_for(PasteCombo combo, const FocusedPaste& focused) {
  switch (focused.keys) {
    case PasteKeys::ShiftInsert: return {{Key::Shift}, Key::Insert};
    case PasteKeys::ControlShiftV: return {{Key::Control, Key::Shift}, Key::V};
    case PasteKeys::Chosen: break;
  }
  // The user's setting counts only when the focused program asks for no keys of its own.
  if (combo == PasteCombo::TerminalCtrlShiftV) return {{Key::Control, Key::Shift}, Key::V};
  return {{Key::Control}, Key::V};
}
}  // namespace

// Takes no lock itself; the two deliver methods hold it around the call, since two interleaved
// runs would each save the other's text as the user's content.
std::expected<void, InjectError> TextInjector::paste_via_clipboard(std::string_view text, PasteCombo combo,
                                                                   std::atomic<bool>& clipboard_written,
                                                                   const std::atomic<bool>* cancel) {
  auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
  const NotDelivered given_up{"the delivery was given up after its time ran out; the text stays on the clipboard"};
  const NotDelivered not_started{"the delivery was given up before it started"};
  if (cancelled()) return std::unexpected(not_started);
  // Text is tried before an image. If neither can be read, the snapshot stays unconfirmed and the
  // later restore writes nothing.
  ClipboardSnapshot snapshot = SnapshotUnconfirmed{};
  if (auto t = clipboard_->read_text()) {
    snapshot = SnapshotText{std::move(*t)};
  } else if (auto i = clipboard_->read_image()) {
    snapshot = SnapshotImage{std::move(*i)};
  }
  // Reading the snapshot can take a second per format; a caller that gave up meanwhile has
  // already told the user what the clipboard holds.
  if (cancelled()) return std::unexpected(not_started);
  if (auto w = clipboard_->write_text(text); !w) {
    // A failed write may still have disturbed the clipboard, so the old content is written again
    // unless the caller gave up.
    if (!cancelled()) restore_clipboard_after_paste(snapshot);
    return std::unexpected(NotDelivered{"failed to write to the clipboard: " + w.error()});
  }
  // Set before the next cancel check, so a caller that gave up can still see that the text
  // arrived.
  clipboard_written = true;
  if (cancelled()) return std::unexpected(given_up);
  if (!keyboard_) {
    const std::string why = no_keys_.empty() ? std::string("no keys can be sent on this desktop") : no_keys_;
    // The snapshot is not restored here: the user needs the text on the clipboard to paste it by
    // hand.
    return std::unexpected(PasteFailed{"synthetic paste failed: " + why, true, true});
  }

  const FocusedPaste focused = clipboard_->watch_focused_paste();
  std::optional<std::string> old_primary;
  if (focused.primary) {
    if (auto p = clipboard_->read_primary_text()) old_primary = std::move(*p);
    if (auto w = clipboard_->write_primary_text(text); !w) {
      // old_primary stays set only when the selection was both read and replaced. Clearing it
      // stops the end of the delivery from rewriting a selection that was not replaced.
      old_primary.reset();
      velto_base::logging::warn(kTarget,
                                "could not put the dictation in the primary selection that the focused terminal pastes",
                                {{"err", w.error()}});
    }
  }

  std::optional<std::string> first_error;
  auto step = [&](std::expected<void, std::string> r) {
    // Keeps the first error and lets the later steps run, so a failed press does not skip the
    // releases.
    if (!r && !first_error) first_error = r.error();
  };
  const PasteChord chord = chord_for(combo, focused);
  // Modifiers already down are always let go, even after a cancel, so no key stays held.
  std::vector<Key> down;
  for (const Key m : chord.modifiers) {
    if (cancelled()) break;
    step(keyboard_->press(m));
    // Recorded even if the press reported an error, because the key may be down all the same.
    down.push_back(m);
  }
  bool pasted = false;
  // The size test catches a cancel between modifiers: with Control down and Shift not yet pressed
  // it compares 1 with 2, and the paste key is not typed.
  if (down.size() == chord.modifiers.size() && !cancelled()) {
    step(keyboard_->click(chord.key));
    pasted = true;
  }
  // Released in reverse: Control then Shift down, Shift then Control up.
  for (auto it = down.rbegin(); it != down.rend(); ++it) step(keyboard_->release(*it));
  // Comes before the key error, so a delivery given up before the paste key reports that even if a
  // modifier failed.
  if (!pasted) return std::unexpected(given_up);
  if (first_error) return std::unexpected(PasteFailed{"synthetic paste failed: " + *first_error, true});

  // Restoring before the target has read the clipboard would paste the user's old content
  // (possibly a copied password) instead of the dictation; without a fetch, the dictation stays.
  if (!clipboard_->wait_until_fetched(kFetchBound)) {
    velto_base::logging::warn(kTarget,
                              "the target application did not fetch the pasted text in time; leaving the dictation on "
                              "the clipboard instead of restoring the previous content",
                              {{"bound_ms", kFetchBound.count()}});
    // Counts as success, as the paste keys went out without an error.
    return {};
  }
  // The caller may have given up during the wait and already reported that the dictation is on the
  // clipboard.
  if (cancelled()) return std::unexpected(given_up);
  restore_clipboard_after_paste(snapshot);
  if (old_primary) {
    if (auto r = clipboard_->write_primary_text(*old_primary); !r) {
      velto_base::logging::warn(kTarget, "failed to restore the primary selection after a synthetic paste",
                                {{"err", r.error()}});
    }
  }
  return {};
}

void TextInjector::restore_clipboard_after_paste(const ClipboardSnapshot& snapshot) {
  // Starts out as success; a failed restore is logged and does not turn a finished paste into an
  // error.
  std::expected<void, std::string> r;
  if (const auto* t = std::get_if<SnapshotText>(&snapshot)) {
    r = clipboard_->write_text(t->text);
  } else if (const auto* i = std::get_if<SnapshotImage>(&snapshot)) {
    r = clipboard_->write_image(i->image);
  } else {
    velto_base::logging::warn(kTarget,
                              "clipboard snapshot could not confirm the pre-injection content (the clipboard service "
                              "reports empty content and an unreadable format with the same error) -- skipping restore "
                              "rather than risk erasing real content");
    return;
  }
  if (!r) velto_base::logging::warn(kTarget, "failed to restore the clipboard after a synthetic paste", {{"err", r.error()}});
}

}  // namespace velto_core::inject
