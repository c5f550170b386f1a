#pragma once
// Synchronous questions to the PulseAudio server: device lists, defaults, volume.
// One shared connection (a threaded main loop) that reconnects when the server went away;
// every call blocks its caller until the server has answered, at most kCallTimeoutMs: the
// windows ask from their thread, and a hung server must not freeze them. After a time-out
// the calls of the next kHungRetryMs fail at once. Safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::pulse {

struct DeviceInfo {
    uint32_t index = 0;          // the server's object index (changes when the device is re-created)
    std::string name;            // the server's device name, stable across restarts
    std::string description;     // the human-readable name
    bool isMonitor = false;      // a sink's monitor source
    bool available = true;       // false when its active port is known to be unplugged
    bool suspendedOrIdle = false;
    std::string bus;             // "device.bus" property ("usb", "pci", "bluetooth", ...) or empty
    std::string deviceClass;     // "device.class" property ("sound", "abstract", "monitor", ...)
    std::vector<int> channelPositions;  // pa_channel_position_t values
    std::vector<uint32_t> volumes;      // per channel, PA_VOLUME_NORM is 100 %
};

struct ServerInfo {
    std::string defaultSink;
    std::string defaultSource;
};

inline constexpr int kCallTimeoutMs = 1500;
inline constexpr int kHungRetryMs = 3000;

// Whether the server left a question or a stream unanswered in time within the last
// kHungRetryMs: a failure then tells nothing about its devices. noteNoAnswer records one (the
// streams, which have connections of their own, call it too).
bool serverHung();
void noteNoAnswer();

// nullopt when the server cannot be reached, did not answer in time or the question failed.
std::optional<std::vector<DeviceInfo>> sinks();
std::optional<std::vector<DeviceInfo>> sources();
std::optional<ServerInfo> serverInfo();

bool setDefaultSink(const std::string& name);
bool setDefaultSource(const std::string& name);
// volume 0..1 of the nominal level on one channel (0-based) of the sink, or on all (-1).
bool setSinkVolume(uint32_t index, double volume, int channel = -1);
bool setSinkMute(uint32_t index, bool muted);

// A 32-bit identifier derived from a device name: the same device keeps it across
// launches and server restarts. Never 0 (0 means "no device").
uint32_t stableId(const std::string& name);

}  // namespace hv::pulse
