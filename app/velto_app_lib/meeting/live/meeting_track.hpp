#pragma once
// What the meeting side takes from the dictation side's code: the opener through which a
// meeting session opens (and its track fans reopen) the capture of each track, and two update
// steps for a meeting row.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto_core/capture/track_capture.hpp"
#include "velto_core/meeting/store/record.hpp"

namespace velto_app_lib::meeting::live {

using TrackDeviceStatus = velto_core::capture::TrackResolvedDevice;
// Filled by a track's capture once it has chosen its device; outlives each capture of the track.
using DeviceStatusCell = std::shared_ptr<velto_core::capture::ResolvedDeviceSlot>;

struct MeetingStartHandles {
  std::vector<velto_core::config::InputDeviceEntry> input_order;
  std::vector<velto_core::config::InputDeviceEntry> output_order;  // for the system-audio track
  DeviceStatusCell microphone_status;
  DeviceStatusCell system_status;
};

// Both orders as given and two new, empty status cells.
MeetingStartHandles meeting_start_handles_new(std::vector<velto_core::config::InputDeviceEntry> input_order,
                                              std::vector<velto_core::config::InputDeviceEntry> output_order);

// Shared by the session thread and every track fan; never changes after construction.
class MeetingTrackOpener {
 public:
  MeetingTrackOpener(velto_core::capture::AudioHostPtr host, std::optional<velto_core::capture::LevelSender> microphone_level,
                     std::optional<velto_core::capture::LevelSender> system_level, MeetingStartHandles handles);

  // The capture gets the opener's level sender for the track (or none), whatever level sender
  // the request carried, and fresh copies of the track's status cell and device order.
  [[nodiscard]] std::expected<velto_core::capture::TrackCapture, velto_core::capture::CaptureError> open_meeting_track(
      velto_core::capture::TrackLevelRoute request, velto_core::capture::Sender<velto_core::meeting::TrackBlock> blocks,
      velto_core::capture::DeviceLostCallback on_device_lost, velto_core::capture::CaptureFailureNotifier notifier) const;

  std::optional<TrackDeviceStatus> microphone_device_status() const;
  std::optional<TrackDeviceStatus> system_device_status() const;

 private:
  const velto_core::capture::AudioHostPtr host_;
  const std::optional<velto_core::capture::LevelSender> microphone_level_;
  const std::optional<velto_core::capture::LevelSender> system_level_;
  const MeetingStartHandles handles_;
};

// Attaches a calendar invite to the meeting that is recording; `linked` says whether it was.
struct InviteLinkUpdate {
  bool& linked;
  const std::optional<velto_core::meeting::store::MeetingInvite>& invite;
  void operator()(velto_core::meeting::store::MeetingRecord& row) const;
};

// Stores the user's meeting description, counting a change only when the text differs.
struct DescriptionUpdate {
  const std::string& text;
  void operator()(velto_core::meeting::store::MeetingRecord& row) const;
};

}  // namespace velto_app_lib::meeting::live
