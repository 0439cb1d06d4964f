/*
 * Turns a TrayStatus into a menu, a status line, a tooltip and an icon, and brings the tray host
 * into line with them. The functions from tray_items_for to make_tray_icon_set depend on their
 * arguments alone; refresh_tray and set_tray_icon compare their results with what TrayState
 * remembers and send the host the differences. Producers call the post functions, which queue a
 * small edit of the stored status for the main loop, where it is applied under the tray lock.
 */
#include "velto_app_lib/tray/tray.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_app_lib::tray {

namespace desk = velto_platform::desktop;
constexpr const char* kTarget = "velto_app::tray";

// Kinds come out in ascending TrayItemKind order whatever the status. refresh_tray depends on
// this: once unwanted items are gone, the current list is the wanted one with gaps, so a single
// forward pass can fill it.
std::vector<TrayItemKind> tray_items_for(const TrayStatus& s) {
  using K = TrayItemKind;
  std::vector<K> out{K::Status, K::Open, K::Sep1};
  if (s.phase == MeetingPhase::Recording || s.phase == MeetingPhase::Paused) {
    out.push_back(K::PauseResume);
    out.push_back(K::Stop);
  } else {
    out.push_back(K::Record);
  }
  if (s.scheduled) out.push_back(K::CancelScheduled);
  if (s.update_version) {
    out.push_back(K::Sep2);
    out.push_back(K::Update);
  }
  out.insert(out.end(), {K::Sep3, K::Settings, K::Quit});
  return out;
}

// Separators get an empty label. refresh_tray also calls this with the old status to see whether a
// text changed, so the result must depend on the arguments alone.
std::string tray_item_label(TrayItemKind kind, const TrayStatus& s) {
  switch (kind) {
    case TrayItemKind::Status: return status_line(s).text;
    case TrayItemKind::Open: return "Open Velto";
    case TrayItemKind::Record: return "Record meeting";
    case TrayItemKind::PauseResume: return s.phase == MeetingPhase::Paused ? "Resume meeting" : "Pause meeting";
    case TrayItemKind::Stop: return "Stop recording";
    case TrayItemKind::CancelScheduled: return "Cancel scheduled recording";
    case TrayItemKind::Update: return s.update_version ? "Update to Velto " + *s.update_version : std::string();
    case TrayItemKind::Settings: return "Settings\u2026";
    case TrayItemKind::Quit: return "Quit Velto";
    default: return {};
  }
}

// These ids are the keys under which the host knows the items, so they must equal the ids used
// when the items were created. refresh_tray also spells "status" out as a literal.
std::string_view tray_item_id(TrayItemKind kind) {
  switch (kind) {
    case TrayItemKind::Status: return "status";
    case TrayItemKind::Open: return "open";
    case TrayItemKind::Sep1: return "separator-1";
    case TrayItemKind::Record: return "start";
    case TrayItemKind::PauseResume: return "pause";
    case TrayItemKind::Stop: return "stop";
    case TrayItemKind::CancelScheduled: return "cancel_scheduled";
    case TrayItemKind::Sep2: return "separator-2";
    case TrayItemKind::Update: return "update";
    case TrayItemKind::Sep3: return "separator-3";
    case TrayItemKind::Settings: return "settings";
    case TrayItemKind::Quit: return "quit";
  }
  return {};
}

// Divisions truncate, so a part of a second is dropped. 3'729'000 ms is 3729 s: h = 1, m = 62 % 60
// = 2, s = 9, giving "1:02:09". Hours do not wrap at 24, and below one hour they are left out.
std::string elapsed_text(std::uint64_t ms) {
  const std::uint64_t h = ms / 3'600'000, m = (ms / 60'000) % 60, s = (ms / 1000) % 60;
  if (h == 0) return fmt::format("{:02}:{:02}", m, s);
  return fmt::format("{}:{:02}:{:02}", h, m, s);
}

// The first match wins: a meeting phase, then a scheduled recording, something needing the user, a
// model download, and last an update. "Ready" is the one line without a page, and refresh_tray
// disables the status item for it.
StatusLine status_line(const TrayStatus& s) {
  using P = AppPage;
  switch (s.phase) {
    case MeetingPhase::Recording: {
      std::string text = "Recording \u00b7 " + elapsed_text(s.elapsed_ms);
      if (s.meeting_title) text += " \u00b7 " + *s.meeting_title;
      return {text, StatusDot::Recording, P::MeetingsRecorder};
    }
    case MeetingPhase::Paused: return {"Paused \u00b7 " + elapsed_text(s.elapsed_ms), StatusDot::None, P::MeetingsRecorder};
    case MeetingPhase::WritingNotes:
      return {s.notes_percent ? fmt::format("Writing notes \u00b7 {}%", *s.notes_percent) : "Writing notes\u2026",
              StatusDot::None, P::MeetingsRecorder};
    case MeetingPhase::Idle: break;
  }
  if (s.scheduled) return {*s.scheduled, StatusDot::None, P::MeetingsRecorder};
  if (s.needs_you) return {s.needs_you->first, StatusDot::Attention, s.needs_you->second};
  if (s.model_download) return {s.model_download->first, StatusDot::None, s.model_download->second};
  if (!s.update_version) return {"Ready", StatusDot::None, std::nullopt};
  return {"Update ready", StatusDot::Attention, P::SettingsAbout};
}

// Ranks differently from status_line: a scheduled recording is not considered here, so with an
// update waiting the line shows the schedule while the tooltip says "Update ready".
std::string tray_tooltip(const TrayStatus& s) {
  if (s.phase == MeetingPhase::Recording) return "Velto \u00b7 Recording " + elapsed_text(s.elapsed_ms);
  if (s.needs_you) return "Velto \u00b7 Needs you";
  if (!s.update_version) return "Velto";
  return "Velto \u00b7 Update ready";
}

// 0 is the base picture, 1 recording and 2 attention, as set_tray_icon maps them. Recording hides
// a pending attention mark until it ends or pauses.
std::uint8_t icon_variant(const TrayStatus& s) {
  if (s.phase == MeetingPhase::Recording) return 1;
  if (s.needs_you || s.update_version) return 2;
  return 0;
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The first code point may take two UTF-16 units; cutting after one would split a surrogate
  // pair.
  const int32_t first_len = U16_LENGTH(u.char32At(0));
  icu::UnicodeString head(u, 0, first_len);
  icu::UnicodeString rest(u, first_len);
  head.toUpper(icu::Locale::getRoot());
  std::string out;
  head.toUTF8String(out);
  rest.toUTF8String(out);
  return out;
}

std::string title_case_label(std::string_view text) {
  static const std::string_view small[] = {"a", "an", "as", "in", "of", "to", "and", "for", "the"};
  std::string out;
  bool first = true;
  for (std::string_view word : velto_base::text::split_words(text)) {
    if (!out.empty()) out += ' ';
    // Small words match only in lower case and never at the start: "the end of the day" gives "The
    // End of the Day".
    const bool keep = !first && std::find(std::begin(small), std::end(small), word) != std::end(small);
    out += keep ? std::string(word) : capitalize_first(word);
    first = false;
  }
  return out;
}

// tray_items_for yields either Record or Stop, never both, so the first hit is the answer. A
// paused meeting therefore still offers "Stop Recording".
std::pair<std::string, bool> app_menu_meeting_label(const TrayStatus& s) {
  for (TrayItemKind k : tray_items_for(s)) {
    if (k == TrayItemKind::Record || k == TrayItemKind::Stop) return {title_case_label(tray_item_label(k, s)), true};
  }
  return {std::string(), false};
}

namespace {

std::uint8_t to_byte(float v) {
  float r = std::round(v);
  // Clamping comes before the cast because converting an out-of-range float to an integer type is
  // undefined.
  return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

// Lays colour c with coverage a over a pixel whose colour is not premultiplied by its alpha.
// Callers pass a > 0, which keeps the divisor out above zero. On a transparent pixel with a = 0.5,
// out is 0.5, the colour comes out as exactly c, and alpha is 127.5 rounded to 128.
void composite(std::uint8_t* p, Rgb8 c, float a) {
  const float alpha = p[3] / 255.0f;
  const float out = (1 - a) * alpha + a;
  const float col[3] = {float(c.r), float(c.g), float(c.b)};
  for (int k = 0; k < 3; ++k) p[k] = to_byte((p[k] * alpha * (1 - a) + a * col[k]) / out);
  p[3] = to_byte(out * 255.0f);
}

}  // namespace

RgbaImage draw_badge(const RgbaImage& base, Rgb8 colour) {
  // The loops index by width and height, so a buffer of another size would be read out of bounds;
  // such an image comes back unchanged.
  if (base.width == 0 || base.rgba.size() != std::size_t(base.width) * base.height * 4) return base;
  RgbaImage out = base;
  const float W = float(base.width);
  // Sizes are fractions of the width, also vertically. For W = 64 the badge has radius 12.8 around
  // (51.2, 12.8).
  const float R = 0.2f * W, cx = 0.8f * W, cy = 0.2f * W;
  for (std::uint32_t i = 0; i < base.height; ++i) {
    for (std::uint32_t j = 0; j < base.width; ++j) {
      const float d = std::hypot(float(j) + 0.5f - cx, float(i) + 0.5f - cy);
      std::uint8_t* p = &out.rgba[(std::size_t(i) * base.width + j) * 4];
      // Coverage falls from 1 to 0 over one pixel around the edge and is 0.5 where d equals the
      // radius. The halo goes first; the colour disc is smaller by 0.05 W and covers its middle,
      // leaving a ring 3.2 pixels wide at W = 64.
      if (float a = std::clamp(R + 0.5f - d, 0.0f, 1.0f); a > 0) composite(p, kHaloColour, a);
      if (float a = std::clamp(R - 0.05f * W + 0.5f - d, 0.0f, 1.0f); a > 0) composite(p, colour, a);
    }
  }
  return out;
}

// Starts from a fully transparent square. With n = 32 the dot has radius 9.6 around (16, 16), so
// the corners stay clear.
RgbaImage draw_status_dot(Rgb8 colour, std::uint32_t n) {
  RgbaImage out{n, n, std::vector<std::uint8_t>(std::size_t(n) * n * 4, 0)};
  const float c = float(n) / 2, r = 0.3f * float(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      const float d = std::hypot(float(j) + 0.5f - c, float(i) + 0.5f - c);
      if (float a = std::clamp(r + 0.5f - d, 0.0f, 1.0f); a > 0) composite(&out.rgba[(std::size_t(i) * n + j) * 4], colour, a);
    }
  }
  return out;
}

TrayIconSet make_tray_icon_set(const RgbaImage& base) {
  // The order must follow the fields of TrayIconSet, since this is positional initialization.
  return {base, draw_badge(base, kRecordingColour), draw_badge(base, kAttentionColour),
          draw_status_dot(kRecordingColour), draw_status_dot(kAttentionColour)};
}

namespace {

// Separators have no text, and Status is left out because refresh_tray sets its text separately
// after the loop.
bool has_text_handle(TrayItemKind k) {
  switch (k) {
    case TrayItemKind::Open: case TrayItemKind::Record: case TrayItemKind::PauseResume: case TrayItemKind::Stop:
    case TrayItemKind::CancelScheduled: case TrayItemKind::Update: case TrayItemKind::Settings: case TrayItemKind::Quit:
      return true;
    default: return false;
  }
}

void set_tray_item_text(TrayState& tray, TrayItemKind kind, const std::string& text) VELTO_REQUIRES(tray.lock) {
  if (!has_text_handle(kind)) return;
  if (auto r = tray.host->set_text(tray_item_id(kind), text); !r) {
    velto_base::logging::warn(kTarget, "could not set a tray item's text", {{"err", r.error()}});
  }
}

}  // namespace

// Works in three steps: remove what is no longer wanted, fill the gaps in order, then update the
// status item. From idle to recording, Record is removed, and PauseResume and Stop go in at
// positions 3 and 4, ahead of Sep3.
void refresh_tray(TrayState& tray, const TrayStatus& status, bool first) {
  const TrayStatus old = tray.status;
  const std::vector<TrayItemKind> wanted = tray_items_for(status);
  for (auto it = tray.current.begin(); it != tray.current.end();) {
    if (std::find(wanted.begin(), wanted.end(), *it) == wanted.end()) {
      (void)tray.host->remove(tray_item_id(*it));
      it = tray.current.erase(it);
    } else {
      ++it;
    }
  }
  bool status_inserted = false;
  for (std::size_t p = 0; p < wanted.size(); ++p) {
    const TrayItemKind k = wanted[p];
    if (p < tray.current.size() && tray.current[p] == k) {
      const std::string now = tray_item_label(k, status);
      // A kept item is touched only when its label differs between the old and new status; on the
      // first call there is no applied status to compare with, so the text is set regardless.
      if (first || tray_item_label(k, old) != now) set_tray_item_text(tray, k, now);
      continue;
    }
    // The label is set before the insertion, so the item does not appear with the text of an
    // earlier status.
    set_tray_item_text(tray, k, tray_item_label(k, status));
    if (auto r = tray.host->insert(tray_item_id(k), p); !r) {
      velto_base::logging::warn(kTarget, "could not insert a tray item", {{"err", r.error()}, {"at", p}});
    }
    // Recorded even after a failed insertion, which keeps the later positions in step with wanted.
    // The item is not inserted again until it has been unwanted in between.
    tray.current.insert(tray.current.begin() + static_cast<std::ptrdiff_t>(std::min(p, tray.current.size())), k);
    if (k == TrayItemKind::Status) status_inserted = true;
  }
  const StatusLine before = status_line(old), after = status_line(status);
  // A status item that was just inserted needs its text, enabled state and dot in full, whatever
  // the old status says.
  const bool all = first || status_inserted;
  if (all || before.text != after.text) {
    if (auto r = tray.host->set_text("status", after.text); !r) {
      velto_base::logging::warn(kTarget, "could not set the status line", {{"err", r.error()}});
    }
  }
  if (all || before.page.has_value() != after.page.has_value()) {
    if (auto r = tray.host->set_enabled("status", after.page.has_value()); !r) {
      velto_base::logging::warn(kTarget, "could not enable the status line", {{"err", r.error()}});
    }
  }
  if (all || before.dot != after.dot) {
    const RgbaImage* dot = after.dot == StatusDot::Recording   ? &tray.icons.recording_dot
                           : after.dot == StatusDot::Attention ? &tray.icons.attention_dot
                                                               : nullptr;
    // A null dot stands for no picture beside the status line.
    if (auto r = tray.host->set_item_icon("status", dot); !r) {
      velto_base::logging::warn(kTarget, "could not set the status dot", {{"err", r.error()}});
    }
  }
  // No application menu bar on this desktop: the app menu's meeting item is absent.
  tray.status = status;
}

void set_tray_icon(TrayState& tray, const TrayStatus& status) {
  const std::string tooltip = tray_tooltip(status);
  const std::uint8_t variant = icon_variant(status);
  refresh_tray(tray, status);
  // Compared with the variant the host last accepted, not with the old status. It is stored on
  // success only, so a failed change is tried again with the next status. The tooltip below works
  // the same way.
  if (variant != tray.variant) {
    const RgbaImage& picture = variant == 1 ? tray.icons.recording : variant == 2 ? tray.icons.attention : tray.icons.base;
    if (auto r = tray.host->set_icon(picture); !r) {
      velto_base::logging::warn(kTarget, "could not set the tray icon", {{"err", r.error()}});
    } else {
      tray.variant = variant;
    }
  }
  if (tooltip != tray.tooltip) {
    if (auto r = tray.host->set_tooltip(tooltip); !r) {
      velto_base::logging::warn(kTarget, "could not set the tray tooltip", {{"err", r.error()}});
    } else {
      tray.tooltip = tooltip;
    }
  }
}

namespace {

// Posts a change of the stored status to the main loop.
void post_change(shell::App& app, std::function<void(TrayStatus&)> change) {
  // The task holds app by reference, so the App must outlive it. The status is read inside the
  // task and not when posting, so queued changes build on each other and each edits just its own
  // fields.
  auto posted = app.shell().post([&app, change = std::move(change)] {
    auto tray = app.states().tray.get();
    // Without a tray the change is dropped, as there is no stored status to keep it in.
    if (!tray) return;
    velto_base::sync::LockGuard lock(tray->lock);
    TrayStatus next = tray->status;
    change(next);
    set_tray_icon(*tray, next);
  });
  if (!posted) velto_base::logging::warn(kTarget, "could not post a tray update", {{"err", posted.error()}});
}

}  // namespace

void post_tray_update(shell::App& app, MeetingPhase phase, std::optional<std::uint8_t> notes_percent,
                      std::uint64_t elapsed_ms) {
  if (auto m = app.states().meetings) {
    // The activity is also kept with the meetings state, so it is recorded even when no tray
    // exists. This lock is released before the post, so it is not held together with the tray lock
    // here.
    velto_base::sync::LockGuard lock(m->tray_lock);
    m->tray_activity = {static_cast<std::uint8_t>(phase), notes_percent, elapsed_ms};
  }
  post_change(app, [phase, notes_percent, elapsed_ms](TrayStatus& s) {
    s.phase = phase;
    s.notes_percent = notes_percent;
    s.elapsed_ms = elapsed_ms;
    // Pausing keeps the title, although the paused line does not show it, so it is back when
    // recording resumes.
    if (phase != MeetingPhase::Recording && phase != MeetingPhase::Paused) s.meeting_title.reset();
  });
}

void post_meeting_title_tray_update(shell::App& app, std::string title) {
  post_change(app, [title = std::move(title)](TrayStatus& s) { s.meeting_title = title; });
}

// An empty version clears the update, which takes the Update item and its separator out of the
// menu.
void post_update_tray_update(shell::App& app, std::optional<std::string> version) {
  post_change(app, [version = std::move(version)](TrayStatus& s) { s.update_version = version; });
}

void post_attention_tray_update(shell::App& app, std::optional<std::pair<std::string, AppPage>> needs_you,
                                std::optional<std::pair<std::string, AppPage>> model_download) {
  // Both values are replaced together, so a caller must pass the one it wants kept; an empty one
  // clears it.
  post_change(app, [needs_you = std::move(needs_you), model_download = std::move(model_download)](TrayStatus& s) {
    s.needs_you = needs_you;
    s.model_download = model_download;
  });
}

}  // namespace velto_app_lib::tray
