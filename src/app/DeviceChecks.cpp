#include "app/DeviceChecks.h"

#include "capture/Devices.h"
#include "capture/HVCameraDevices.h"
#include "foundation/ServiceSettings.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool cameraAccessAllowed(const QString& deviceDir) {
    const QStringList nodes = QDir(deviceDir).entryList({QStringLiteral("video*")}, QDir::System | QDir::Files);
    if (nodes.isEmpty()) return true;
    for (const QString& n : nodes) {
        const QByteArray path = QFile::encodeName(QDir(deviceDir).filePath(n));
        const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        if (errno != EACCES && errno != EPERM) return true;  // busy or gone: not a refusal
    }
    return false;
}

HalvoManager::DeviceChecks captureDeviceChecks() {
    HalvoManager::DeviceChecks c;
    c.hasVideoDevice = [] { return !HVCameraDevices::defaultDevice().isNull(); };
    c.hasAudioDevice = [] { return !Devices::GetNumberDevices(0).isEmpty(); };
    c.authorCamera = [] { return ServiceSettings::current().testDevices || cameraAccessAllowed(); };
    // The sound server decides who records; a reachable server with a source lets us.
    c.authorMicphone = [] { return true; };
    return c;
}
