#pragma once
// The PulseAudio audio host (also served by PipeWire's pulse server). Inputs are the
// server's sources without monitors, outputs its sinks; an input stream on a sink records
// the sink's monitor source. Streams never follow another device when theirs goes away,
// so a lost device is reported as lost.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velto_platform/audio/audio_host.hpp"

namespace velto_platform::audio {

// `server` is a PulseAudio server address ("unix:/path/native"); absent means the
// environment's default. The connection is made on first use and made again after it fails.
std::shared_ptr<AudioHost> make_pulse_host(std::optional<std::string> server = std::nullopt);

// The connection-kind label of a device from its properties (device.bus, device.form_factor,
// device.class, …); absent when it cannot tell.
std::optional<std::string> pulse_transport_label(const std::function<std::optional<std::string>(std::string_view)>& property);

}  // namespace velto_platform::audio
