#pragma once
// The cameras of the machine (V4L2, through libwebrtc's device list), plus the test cameras
// when the "test devices" setting is on. Unique ids are what "default.video.input.device" stores.
#include <QList>
#include <QString>

struct HVCameraDevice {
    QString uniqueId;
    QString localizedName;
    bool isNull() const { return uniqueId.isEmpty(); }
    bool operator==(const HVCameraDevice& o) const { return uniqueId == o.uniqueId; }
};

class HVCameraDevices {
public:
    // Test cameras first (when enabled), then the real ones in the system's order.
    static QList<HVCameraDevice> devices();
    // The first camera, or a null device when there is none.
    static HVCameraDevice defaultDevice();
    // A null device when no connected camera has that id.
    static HVCameraDevice deviceWithUniqueId(const QString& uniqueId);
    static bool isConnected(const QString& uniqueId);
};
