/*
 * Builds the camera list afresh on each call and keeps nothing between calls. The default choice,
 * the lookup by id and the connection check all go through devices(), so they share its order and
 * reflect the cameras listed at that moment.
 */
#include "capture/HVCameraDevices.h"

#include "capture/HVTestCamera.h"
#include "foundation/ServiceSettings.h"

#include <modules/video_capture/video_capture_factory.h>

#include <memory>

namespace {

QList<HVCameraDevice> systemCameras() {
    QList<HVCameraDevice> out;
    std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info(webrtc::VideoCaptureFactory::CreateDeviceInfo());
    if (!info) return out;
    const uint32_t n = info->NumberOfDevices();
    for (uint32_t i = 0; i < n; ++i) {
        char name[256] = {0};
        char uid[256] = {0};
        char product[256] = {0};
        // A camera whose names cannot be read is skipped; the others are still listed.
        if (info->GetDeviceName(i, name, sizeof name, uid, sizeof uid, product, sizeof product) != 0) continue;
        HVCameraDevice d;
        d.uniqueId = QString::fromUtf8(uid);
        d.localizedName = QString::fromUtf8(name);
        // An empty id would make the device count as null, so the name stands in; a camera with
        // neither is left out.
        if (d.uniqueId.isEmpty()) d.uniqueId = d.localizedName;
        if (!d.uniqueId.isEmpty()) out.append(d);
    }
    return out;
}

}  // namespace

QList<HVCameraDevice> HVCameraDevices::devices() {
    QList<HVCameraDevice> out;
    if (ServiceSettings::current().testDevices) out = HVTestCamera::devices();
    out.append(systemCameras());
    return out;
}

HVCameraDevice HVCameraDevices::defaultDevice() {
    const QList<HVCameraDevice> all = devices();
    return all.isEmpty() ? HVCameraDevice{} : all.first();
}

HVCameraDevice HVCameraDevices::deviceWithUniqueId(const QString& uniqueId) {
    // An empty id means no device, so the system is not asked for its cameras.
    if (uniqueId.isEmpty()) return {};
    for (const HVCameraDevice& d : devices())
        if (d.uniqueId == uniqueId) return d;
    return {};
}

bool HVCameraDevices::isConnected(const QString& uniqueId) { return !deviceWithUniqueId(uniqueId).isNull(); }
