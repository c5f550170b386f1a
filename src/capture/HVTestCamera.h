#pragma once
// Test cameras for machines without one (the "test devices" setting): a moving test picture,
// and a photograph of a person for the virtual background.
//
// The pattern picture (BGRA): the left quarter red (R 200), the right quarter blue (B 200),
// the middle grey 100, and a white 32 x 32 square moving along the lower half.
#include "capture/CameraSource.h"
#include "capture/HVCameraDevices.h"

#include <QList>
#include <QString>

#include <functional>

namespace HVTestCamera {

inline constexpr const char* kPatternId = "hv-test-camera";
inline constexpr const char* kPersonId = "hv-test-camera-person";
inline constexpr int kDefaultWidth = 640;
inline constexpr int kDefaultHeight = 480;

// The test cameras that are currently "plugged in".
QList<HVCameraDevice> devices();
bool isTestCamera(const QString& uniqueId);
std::unique_ptr<CameraSource> createSource(const QString& uniqueId);

// The picture of frame number `index`.
hv::VideoFramePtr patternFrame(int width, int height, int index);
// The person photograph fitted to the size, or a null frame when the photograph is missing.
hv::VideoFramePtr personFrame(int width, int height);

// Test hooks: unplugging a test camera removes it from the list and its running source stops
// delivering and reports the loss; the frame size applies to sources started afterwards.
void setConnected(const QString& uniqueId, bool connected);
void setFrameSize(int width, int height);
// Runs at the start of every test camera's opening, on the opening thread: a slow camera driver.
void setOpenHookForTesting(std::function<void()> hook);
void resetForTesting();

}  // namespace HVTestCamera
