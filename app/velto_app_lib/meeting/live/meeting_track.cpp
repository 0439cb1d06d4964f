/*
 * Opens the audio capture of a meeting's microphone or system track and holds two small edits of a
 * stored meeting row. Each open copies the level sender, status cell and device order of the
 * requested track out of the opener, so a reopen starts from the same choices as the first open. A
 * capture shares its status cell with the opener, and the status getters read the chosen device
 * from there.
 */
#include "velto_app_lib/meeting/live/meeting_track.hpp"

namespace velto_app_lib::meeting::live {

using velto_core::capture::MeetingTrack;

MeetingStartHandles meeting_start_handles_new(std::vector<velto_core::config::InputDeviceEntry> input_order,
                                              std::vector<velto_core::config::InputDeviceEntry> output_order) {
  // The tracks get separate cells, so the device chosen for one never shows up as the other's.
  return MeetingStartHandles{std::move(input_order), std::move(output_order),
                             std::make_shared<velto_core::capture::ResolvedDeviceSlot>(),
                             std::make_shared<velto_core::capture::ResolvedDeviceSlot>()};
}

MeetingTrackOpener::MeetingTrackOpener(velto_core::capture::AudioHostPtr host,
                                       std::optional<velto_core::capture::LevelSender> microphone_level,
                                       std::optional<velto_core::capture::LevelSender> system_level,
                                       MeetingStartHandles handles)
    : host_(std::move(host)),
      microphone_level_(std::move(microphone_level)),
      system_level_(std::move(system_level)),
      handles_(std::move(handles)) {}

std::expected<velto_core::capture::TrackCapture, velto_core::capture::CaptureError> MeetingTrackOpener::open_meeting_track(
    velto_core::capture::TrackLevelRoute request, velto_core::capture::Sender<velto_core::meeting::TrackBlock> blocks,
    velto_core::capture::DeviceLostCallback on_device_lost, velto_core::capture::CaptureFailureNotifier notifier) const {
  const bool system = request.track == MeetingTrack::System;
  // The request's own sender leaves its channel; the opener's, if any, takes its place.
  request.level = system ? system_level_ : microphone_level_;
  // Copying the cell copies a shared pointer, so the capture writes to the very slot the getters
  // read, while the device order becomes the capture's own list.
  velto_core::capture::TrackSelection selection{system ? MeetingTrack::System : MeetingTrack::Microphone,
                                                system ? handles_.system_status : handles_.microphone_status,
                                                system ? handles_.output_order : handles_.input_order};
  return velto_core::capture::open_track_capture(host_, std::move(request), std::move(selection), std::move(blocks),
                                                 std::move(on_device_lost), std::move(notifier));
}

std::optional<TrackDeviceStatus> MeetingTrackOpener::microphone_device_status() const {
  return handles_.microphone_status->get();
}

std::optional<TrackDeviceStatus> MeetingTrackOpener::system_device_status() const {
  return handles_.system_status->get();
}

void InviteLinkUpdate::operator()(velto_core::meeting::store::MeetingRecord& row) const {
  // The row's own state decides: a meeting that no longer records stays untouched and the caller
  // sees `linked` false.
  if (row.state.kind != velto_core::meeting::store::MeetingState::Kind::Recording) {
    linked = false;
    return;
  }
  linked = true;
  // Without an invite this clears the title, and the assignment below clears the stored invite.
  row.title = invite ? invite->title : std::nullopt;
  // Text already in the row wins: "Budget" stays "Budget", and only an empty context takes the
  // invite's description.
  if (invite && row.context.text.empty()) {
    (void)velto_core::meeting::set_text_if_changed(row.context, invite->description_context);
  }
  row.invite = invite;
}

void DescriptionUpdate::operator()(velto_core::meeting::store::MeetingRecord& row) const {
  (void)velto_core::meeting::set_text_if_changed(row.context, text);
}

}  // namespace velto_app_lib::meeting::live
