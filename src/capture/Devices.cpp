/*
 * Answers questions about sound devices by id and changes the default, volume and mute. An id is
 * looked up again on each call; the device's key found that way goes to setDefault, or through
 * sinkIndex to the volume and mute calls, which fake devices skip by reporting success. For a
 * chooser, entriesFor puts the default in front of the server's list, and choices later folds that
 * repeat away with names from distinctNames. An id that matches no device gives false, 0 or a null
 * name.
 */
#include "capture/Devices.h"

#include "foundation/SysLog.h"
#include "webrtc-additions/AudioDevices.h"
#include "webrtc-additions/PulseClient.h"

#include <pulse/channelmap.h>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>

namespace {

using hv::audio::Direction;

// The first character lands in the highest byte: 'usb ' becomes 0x75736220. Going through uint8_t
// keeps a negative char from spreading its sign into the higher bytes.
constexpr uint32_t fourCC(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}

// Names are cut here as in getDeviceNameByID, so a name in a list equals the one looked up by id.
AudioDeviceEntry entryOf(const hv::audio::Device& d) {
    return AudioDeviceEntry{Devices::cutName(QString::fromStdString(d.name)), d.id};
}

struct Found {
    hv::audio::Device device;
    Direction dir;
};

// Searches outputs before inputs, so an output wins if both directions know the id. Id 0 means no
// device and is refused before any lookup.
std::optional<Found> find(uint32_t id) {
    if (id == 0) return std::nullopt;
    for (Direction dir : {Direction::Output, Direction::Input})
        if (auto d = hv::audio::findById(dir, id)) return Found{*d, dir};
    return std::nullopt;
}

// The server's index of a sink, needed for volume and mute.
std::optional<uint32_t> sinkIndex(const std::string& key) {
    auto all = hv::pulse::sinks();
    if (!all) return std::nullopt;
    for (const auto& s : *all)
        if (s.name == key) return s.index;
    return std::nullopt;
}

bool hasPosition(const hv::audio::Device& d, std::initializer_list<int> positions) {
    return std::any_of(d.channelPositions.begin(), d.channelPositions.end(), [&](int p) {
        return std::find(positions.begin(), positions.end(), p) != positions.end();
    });
}

// Unlike entriesFor, this neither repeats the default in front nor cuts the list at
// kMaxListEntries.
QList<AudioDeviceEntry> usable(Direction dir) {
    QList<AudioDeviceEntry> out;
    for (const auto& d : hv::audio::list(dir).devices) out << entryOf(d);
    return out;
}

}  // namespace

QString Devices::cutName(const QString& name) {
    QByteArray utf8 = name.toUtf8();
    if (utf8.size() <= kMaxNameBytes) return name;
    // The byte at n is the first one dropped. While it is a continuation byte the cut would split
    // a character, so n moves back to the lead byte: 62 ASCII letters and a two-byte "é" leave 62
    // bytes.
    int n = kMaxNameBytes;
    while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    return QString::fromUtf8(utf8.left(n));
}

// Example, as name and id: Headset 9, Headset 5, Headset 9. The repeat is at 2, the own places are
// named "Headset" and "Headset (2)", and the result is (0, "Headset (2)"), (1, "Headset"). Without
// a repeat, the first entry counts as a device at its own place and nothing is left out.
QList<Devices::Choice> Devices::choices(const QList<AudioDeviceEntry>& list) {
    QList<Choice> out;
    if (list.isEmpty()) return out;
    const AudioDeviceEntry& first = list.first();
    // Where the device that the first entry follows has its own place, if it has one.
    int repeat = -1;
    for (int i = 1; i < list.size() && repeat < 0; ++i) {
        const bool same = first.id != 0 ? list[i].id == first.id : (list[i].id == 0 && list[i].name == first.name);
        if (same) repeat = i;
    }
    // The names of the devices at their own places, numbered where they repeat.
    const int own = repeat >= 0 ? 1 : 0;
    QStringList raw;
    for (int i = own; i < list.size(); ++i) raw << list[i].name;
    const QStringList names = distinctNames(raw);
    if (repeat >= 0) out.append(Choice{0, names[repeat - own]});
    for (int i = own; i < list.size(); ++i)
        if (i != repeat) out.append(Choice{i, names[i - own]});
    return out;
}

// Names that became equal only through cutName are numbered too; the number comes on top of the
// cut, so a result can exceed kMaxNameBytes.
QStringList Devices::distinctNames(const QStringList& names) {
    // A number is skipped where a device is called so already ("A", "A", "A (2)").
    QSet<QString> taken(names.begin(), names.end());
    QHash<QString, int> seen;
    QStringList out;
    for (const QString& name : names) {
        // A reference, so numbers skipped below stay used up for the next device of this name.
        // Nothing is inserted into seen while it is held.
        int& n = seen[name];
        if (++n == 1) {
            out << name;
            continue;
        }
        QString numbered = QStringLiteral("%1 (%2)").arg(name).arg(n);
        while (taken.contains(numbered)) numbered = QStringLiteral("%1 (%2)").arg(name).arg(++n);
        taken.insert(numbered);
        out << numbered;
    }
    return out;
}

QList<AudioDeviceEntry> Devices::GetNumberDevices(int scope) {
    return entriesFor(hv::audio::list(scope == 1 ? Direction::Output : Direction::Input));
}

QList<AudioDeviceEntry> Devices::entriesFor(const hv::audio::DeviceList& l) {
    QList<AudioDeviceEntry> out;
    // A failed query and a machine without devices look the same to the caller: an empty list.
    if (!l.ok || l.devices.empty()) {
        sysLog(QStringLiteral("No devices"));
        return out;
    }
    auto def = std::find_if(l.devices.begin(), l.devices.end(),
                            [&](const hv::audio::Device& d) { return !l.defaultKey.empty() && d.key == l.defaultKey; });
    if (def != l.devices.end())
        out << entryOf(*def);
    else
        sysLog(QStringLiteral("GetNumberDevices: Default device unknown"));
    // A long list is cut, not emptied: the devices that fit stay usable.
    for (const auto& d : l.devices) {
        // The default's extra entry counts towards the limit: with a known default, 63 devices fit
        // at their own places.
        if (out.size() >= kMaxListEntries) {
            sysLog(QStringLiteral("Device list is not long enough"));
            break;
        }
        out << entryOf(d);
    }
    return out;
}

uint32_t Devices::getCurrentDeviceID() {
    hv::audio::DeviceList l = hv::audio::list(Direction::Output);
    for (const auto& d : l.devices)
        if (d.key == l.defaultKey) return d.id;
    return 0;
}

uint32_t Devices::getCurrentDeviceInID() {
    hv::audio::DeviceList l = hv::audio::list(Direction::Input);
    for (const auto& d : l.devices)
        if (d.key == l.defaultKey) return d.id;
    return 0;
}

bool Devices::switchToOutputDeviceWithID(uint32_t id) {
    auto d = hv::audio::findById(Direction::Output, id);
    return d && hv::audio::setDefault(Direction::Output, d->key);
}

QString Devices::getDeviceNameByID(uint32_t id) {
    auto f = find(id);
    return f ? cutName(QString::fromStdString(f->device.name)) : QString();
}

bool Devices::getIsAliveForDeviceID(uint32_t id) {
    auto f = find(id);
    return f && f->device.alive;
}

bool Devices::deviceIsInput(uint32_t id) { return hv::audio::findById(Direction::Input, id).has_value(); }
bool Devices::deviceIsOutput(uint32_t id) { return hv::audio::findById(Direction::Output, id).has_value(); }

// Any non-zero value selects outputs here, whereas GetNumberDevices takes only 1 as outputs: 2
// gives outputs here and microphones there.
QList<uint32_t> Devices::getAllUsableDeviceIDs(int output) {
    QList<uint32_t> ids;
    for (const auto& d : hv::audio::list(output != 0 ? Direction::Output : Direction::Input).devices) ids << d.id;
    return ids;
}

QList<AudioDeviceEntry> Devices::getAllUsableInputDevices() { return usable(Direction::Input); }
QList<AudioDeviceEntry> Devices::getAllUsableOutputDevices() { return usable(Direction::Output); }

bool Devices::switchToSystemDeviceWithID(uint32_t id) { return switchToOutputDeviceWithID(id); }

bool Devices::switchToInputDeviceWithID(uint32_t id) {
    // Succeeds only if a default input with a non-zero id exists.
    if (id == 0) return getCurrentDeviceInID() != 0;
    auto d = hv::audio::findById(Direction::Input, id);
    return d && hv::audio::setDefault(Direction::Input, d->key);
}

uint32_t Devices::getDeviceTransportTypeByID(uint32_t id) {
    auto f = find(id);
    if (!f) return 0;
    const std::string& bus = f->device.bus;
    // Tested first, so a fake device reports 'virt' whatever its bus says.
    if (f->device.fake || bus == "virtual") return fourCC('v', 'i', 'r', 't');
    if (bus == "usb") return fourCC('u', 's', 'b', ' ');
    if (bus == "bluetooth") return fourCC('b', 'l', 'u', 'e');
    if (bus == "pci" || bus == "isa") return fourCC('b', 'l', 't', 'n');
    if (bus == "hdmi") return fourCC('h', 'd', 'm', 'i');
    return 0;
}

bool Devices::setOutputVolumeForDeviceIDAndChannelTo(uint32_t id, int channel, float volume) {
    auto d = hv::audio::findById(Direction::Output, id);
    if (!d || channel < 0) return false;
    if (d->fake) return true;
    auto index = sinkIndex(d->key);
    // Channels count from 1 here and from 0 in the sink: 1 becomes 0, 2 becomes 1, and 0 becomes
    // -1 for all of them.
    return index && hv::pulse::setSinkVolume(*index, volume, channel == 0 ? -1 : channel - 1);
}

bool Devices::setOutputVolumeForDeviceIDTo(uint32_t id, float volume) {
    bool ok = false;
    if (audioDeviceHasMasterVolume(id)) {
        ok = setOutputVolumeForDeviceIDAndChannelTo(id, 0, volume);
    } else {
        ok = setOutputVolumeForDeviceIDAndChannelTo(id, 1, volume);
        ok = setOutputVolumeForDeviceIDAndChannelTo(id, 2, volume) && ok;
    }
    // The mute call stands left of && so that it runs even when setting the volume failed. The
    // limit is 0.015625: 0.01 mutes, 0.02 unmutes.
    return setDeviceToMuted(id, volume < 1.0f / 64.0f) && ok;
}

bool Devices::setDeviceToMuted(uint32_t id, bool muted) {
    auto d = hv::audio::findById(Direction::Output, id);
    if (!d) return false;
    if (d->fake) return true;
    auto index = sinkIndex(d->key);
    return index && hv::pulse::setSinkMute(*index, muted);
}

// Every sink has a volume for all its channels together.
bool Devices::audioDeviceHasMasterVolume(uint32_t id) { return hv::audio::findById(Direction::Output, id).has_value(); }

// A mono channel counts as left here and as right below, so a mono device reports both.
bool Devices::audioDeviceHasLeftChannelVolume(uint32_t id) {
    auto d = hv::audio::findById(Direction::Output, id);
    return d && hasPosition(*d, {PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_MONO});
}

bool Devices::audioDeviceHasRightChannelVolume(uint32_t id) {
    auto d = hv::audio::findById(Direction::Output, id);
    return d && hasPosition(*d, {PA_CHANNEL_POSITION_FRONT_RIGHT, PA_CHANNEL_POSITION_MONO});
}
