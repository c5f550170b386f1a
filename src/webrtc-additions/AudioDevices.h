#pragma once
// The machine's microphones and speakers as the client sees them: PulseAudio's sources
// (without the monitors of sinks) and sinks, or, with the test-devices setting, one fake
// microphone that plays a tone and one fake speaker that swallows what it is given.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::audio {

enum class Direction { Input, Output };

struct Device {
    std::string key;   // the server's device name, or a fake device's key
    std::string name;  // shown to the user
    uint32_t id = 0;   // stable 32-bit id (never 0)
    bool alive = true;
    bool fake = false;
    std::string bus;
    std::vector<int> channelPositions;
};

struct DeviceList {
    bool ok = false;                 // false: the server could not be asked
    std::vector<Device> devices;     // in the server's order
    std::string defaultKey;          // empty when unknown
};

inline constexpr char kFakeMicrophoneKey[] = "hv.test.microphone";
inline constexpr char kFakeSpeakerKey[] = "hv.test.speaker";
inline constexpr char kFakeMicrophoneName[] = "Test Microphone";
inline constexpr char kFakeSpeakerName[] = "Test Speaker";
// The fake microphone's tone: 440 Hz at -20 dBFS.
inline constexpr double kFakeToneHz = 440.0;
inline constexpr double kFakeToneAmplitude = 0.1;

bool testDevicesEnabled();
DeviceList list(Direction dir);
std::optional<Device> findById(Direction dir, uint32_t id);
bool setDefault(Direction dir, const std::string& key);

}  // namespace hv::audio
