#include "app/DeviceChecks.h"

#include "capture/Devices.h"
#include "capture/HVCameraDevices.h"
#include "foundation/ServiceSettings.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace {
// True when no node matches, when one opens, or when every failure is something other than a
// refusal (a node that went away, say).
bool anyNodeOpens(const QString& deviceDir, const QString& pattern, int flags, std::initializer_list<int> refusals) {
    const QStringList nodes = QDir(deviceDir).entryList({pattern}, QDir::System | QDir::Files);
    if (nodes.isEmpty()) return true;
    for (const QString& n : nodes) {
        const QByteArray path = QFile::encodeName(QDir(deviceDir).filePath(n));
        const int fd = ::open(path.constData(), flags | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        const int err = errno;
        bool refused = false;
        for (int r : refusals) refused = refused || err == r;
        if (!refused) return true;
    }
    return false;
}
}  // namespace

bool cameraAccessAllowed(const QString& deviceDir) {
    return anyNodeOpens(deviceDir, QStringLiteral("video*"), O_RDWR, {EACCES, EPERM, EBUSY});
}

bool microphoneAccessAllowed(const QString& deviceDir) {
    // ALSA's capture nodes end in "c" (pcmC0D0c); playback ones in "p".
    return anyNodeOpens(deviceDir, QStringLiteral("pcmC*D*c"), O_RDONLY, {EACCES, EPERM});
}

HalvoManager::DeviceChecks captureDeviceChecks() {
    HalvoManager::DeviceChecks c;
    c.hasVideoDevice = [] { return !HVCameraDevices::defaultDevice().isNull(); };
    c.hasAudioDevice = [] { return !Devices::GetNumberDevices(0).isEmpty(); };
    c.authorCamera = [] { return ServiceSettings::current().testDevices || cameraAccessAllowed(); };
    c.authorMicphone = [] { return ServiceSettings::current().testDevices || microphoneAccessAllowed(); };
    return c;
}
