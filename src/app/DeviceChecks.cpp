/*
 * Answers whether a camera and a microphone exist and may be used, the latter by actually trying
 * to open them. captureDeviceChecks() bundles the questions as closures, so each runs its check
 * when called and not when the bundle is made. The camera is tried through its device nodes and
 * the microphone through a record stream of the sound server.
 */
#include "app/DeviceChecks.h"

#include "capture/Devices.h"
#include "capture/HVCameraDevices.h"
#include "foundation/ServiceSettings.h"
#include "foundation/SysLog.h"
#include "webrtc-additions/AudioDevices.h"
#include "webrtc-additions/AudioStreams.h"
#include "webrtc-additions/PulseClient.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace {
// True when no node matches, when one opens, or when every failure is something other than a
// refusal (a node that went away, say).
bool anyNodeOpens(const QString& deviceDir, const QString& pattern, int flags, std::initializer_list<int> refusals) {
    const QStringList nodes = QDir(deviceDir).entryList({pattern}, QDir::System | QDir::Files);
    // No node means no camera rather than a refused one; hasVideoDevice is the check for that
    // case.
    if (nodes.isEmpty()) return true;
    for (const QString& n : nodes) {
        const QByteArray path = QFile::encodeName(QDir(deviceDir).filePath(n));
        // O_CLOEXEC keeps the descriptor out of any program started while the node is open.
        const int fd = ::open(path.constData(), flags | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        const int err = errno;
        bool refused = false;
        for (int r : refusals) refused = refused || err == r;
        // One failure outside the refusals settles it: EBUSY then ENODEV gives true, EBUSY then
        // EACCES gives false.
        if (!refused) return true;
    }
    return false;
}
}  // namespace

bool cameraAccessAllowed(const QString& deviceDir) {
    return anyNodeOpens(deviceDir, QStringLiteral("video*"), O_RDWR, {EACCES, EPERM, EBUSY});
}

bool microphoneAccessAllowed() {
    const hv::audio::DeviceList l = hv::audio::list(hv::audio::Direction::Input);
    if (!l.ok || l.devices.empty()) {
        sysLog(QStringLiteral("microphone check: the sound server lists no microphone"));
        return false;
    }
    // An empty default key matches no device, so the first one is taken; the list is known to be
    // non-empty here.
    auto it = std::find_if(l.devices.begin(), l.devices.end(),
                           [&](const hv::audio::Device& d) { return !l.defaultKey.empty() && d.key == l.defaultKey; });
    const hv::audio::Device& mic = it != l.devices.end() ? *it : l.devices.front();
    std::string error;
    const bool opened = hv::audio::openInput({mic.key, mic.fake}, 1, "microphone check", &error) != nullptr;
    if (!opened)
        sysLog(QStringLiteral("microphone check: no record stream on %1: %2")
                   .arg(QString::fromStdString(mic.key), QString::fromStdString(error)));
    return opened;
}

HalvoManager::DeviceChecks captureDeviceChecks() {
    HalvoManager::DeviceChecks c;
    c.hasVideoDevice = [] { return !HVCameraDevices::defaultDevice().isNull(); };
    c.hasAudioDevice = [] { return !Devices::GetNumberDevices(0).isEmpty(); };
    // With test devices set, the short circuit means no real device is opened.
    c.authorCamera = [] { return ServiceSettings::current().testDevices || cameraAccessAllowed(); };
    c.authorMicphone = [] { return ServiceSettings::current().testDevices || microphoneAccessAllowed(); };
    c.soundServerHung = [] { return !ServiceSettings::current().testDevices && hv::pulse::serverHung(); };
    return c;
}
