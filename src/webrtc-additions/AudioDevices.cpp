/*
 * Translates PulseAudio's sources and sinks into the client's device list, and looks up or changes
 * devices through it. The test-devices setting is read on each call; while it is on, listing and
 * setting a default answer from the fake devices and never ask the server.
 */
#include "webrtc-additions/AudioDevices.h"

#include "foundation/ServiceSettings.h"
#include "webrtc-additions/PulseClient.h"

namespace hv::audio {

bool testDevicesEnabled() { return ServiceSettings::current().testDevices; }

DeviceList list(Direction dir) {
    DeviceList out;
    if (testDevicesEnabled()) {
        Device d;
        d.key = dir == Direction::Input ? kFakeMicrophoneKey : kFakeSpeakerKey;
        d.name = dir == Direction::Input ? kFakeMicrophoneName : kFakeSpeakerName;
        d.id = pulse::stableId(d.key);
        d.fake = true;
        d.channelPositions = {0};  // mono
        out.ok = true;
        out.devices.push_back(d);
        out.defaultKey = d.key;
        return out;
    }
    auto infos = dir == Direction::Input ? pulse::sources() : pulse::sinks();
    // Leaves ok false, which lets callers tell an unreachable server from a machine without
    // devices.
    if (!infos) return out;
    out.ok = true;
    for (const pulse::DeviceInfo& i : *infos) {
        if (i.isMonitor) continue;
        Device d;
        d.key = i.name;
        d.name = i.description;
        d.id = pulse::stableId(i.name);
        d.alive = i.available;
        // An empty bus is reported as "virtual" only for the "abstract" device class; otherwise it
        // stays empty.
        d.bus = i.bus.empty() && i.deviceClass == "abstract" ? std::string("virtual") : i.bus;
        d.channelPositions = i.channelPositions;
        out.devices.push_back(std::move(d));
    }
    // Failing here only leaves defaultKey empty; the devices already collected still count as a
    // good list.
    if (auto server = pulse::serverInfo())
        out.defaultKey = dir == Direction::Input ? server->defaultSource : server->defaultSink;
    return out;
}

std::optional<Device> findById(Direction dir, uint32_t id) {
    // 0 stands for an unknown id, so it is refused before the server is asked. A list that could
    // not be read also ends in nullopt.
    if (id == 0) return std::nullopt;
    DeviceList l = list(dir);
    for (const Device& d : l.devices)
        if (d.id == id) return d;
    return std::nullopt;
}

bool setDefault(Direction dir, const std::string& key) {
    // Changes nothing in test mode; it succeeds just for the fake device of the matching
    // direction.
    if (testDevicesEnabled()) return key == (dir == Direction::Input ? kFakeMicrophoneKey : kFakeSpeakerKey);
    return dir == Direction::Input ? pulse::setDefaultSource(key) : pulse::setDefaultSink(key);
}

}  // namespace hv::audio
