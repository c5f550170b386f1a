#pragma once
// The machine's audio devices (PulseAudio sinks and sources, or the fake test devices)
// for the windows: lists, defaults, names, liveness, and making a device the default.
// Device ids are stable 32-bit numbers derived from the server's device names. Every
// operation asks the sound server on the caller's thread; nothing is kept.
#include "capture/AudioDeviceEntry.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace hv::audio {
struct DeviceList;
}

class Devices {
public:
    static constexpr int kMaxListEntries = 64;
    static constexpr int kMaxNameBytes = 63;

    // scope 1: speakers; anything else: microphones. The default device first, then every
    // device in the server's order (so the default is listed twice); at most 64 entries.
    static QList<AudioDeviceEntry> GetNumberDevices(int scope);
    // The list GetNumberDevices builds from what the server reported.
    static QList<AudioDeviceEntry> entriesFor(const hv::audio::DeviceList& reported);
    static uint32_t getCurrentDeviceID();    // default output
    static uint32_t getCurrentDeviceInID();  // default input
    static bool switchToOutputDeviceWithID(uint32_t id);
    static QString getDeviceNameByID(uint32_t id);
    static bool getIsAliveForDeviceID(uint32_t id);
    static bool deviceIsInput(uint32_t id);
    static bool deviceIsOutput(uint32_t id);
    static QList<uint32_t> getAllUsableDeviceIDs(int output);
    static QList<AudioDeviceEntry> getAllUsableInputDevices();
    static QList<AudioDeviceEntry> getAllUsableOutputDevices();
    // Linux plays system sounds on the default output, so this makes the device that.
    static bool switchToSystemDeviceWithID(uint32_t id);
    // 0: the current default input (nothing changes).
    static bool switchToInputDeviceWithID(uint32_t id);
    // Four-character transport code: 'usb ', 'blue', 'bltn' (built in), 'virt', 'hdmi'; 0 unknown.
    static uint32_t getDeviceTransportTypeByID(uint32_t id);

    // Output volume 0..1; below 1/64 the device is also muted, otherwise unmuted.
    static bool setOutputVolumeForDeviceIDTo(uint32_t id, float volume);
    // channel 0: every channel; n: the n-th channel (1 left, 2 right).
    static bool setOutputVolumeForDeviceIDAndChannelTo(uint32_t id, int channel, float volume);
    static bool setDeviceToMuted(uint32_t id, bool muted);
    static bool audioDeviceHasMasterVolume(uint32_t id);
    static bool audioDeviceHasLeftChannelVolume(uint32_t id);
    static bool audioDeviceHasRightChannelVolume(uint32_t id);

    // Cuts a device name to kMaxNameBytes of UTF-8 without splitting a character.
    static QString cutName(const QString& name);

    // What a device chooser shows of a list whose first entry follows the system default
    // and whose others are the devices at their own places (GetNumberDevices, the media
    // session's lists): each device once, as (position in the list, name shown). The device
    // the first entry follows is not listed again (the same id; by name only where the list
    // has no ids). Devices of one name are told apart by a number after it, "Headset" and
    // "Headset (2)", counted in the order of their own places, so that a device keeps its
    // name when the default changes.
    struct Choice {
        int position = 0;
        QString name;
        bool operator==(const Choice& o) const { return position == o.position && name == o.name; }
    };
    static QList<Choice> choices(const QList<AudioDeviceEntry>& list);
    // The names of a list of devices, each repeated name with its number after it from its
    // second use on: "Camera", "Camera (2)"; no two alike.
    static QStringList distinctNames(const QStringList& names);
};
