#pragma once
// Test cameras for machines without one (the "test devices" setting): a moving test picture,
// a photograph of a person for the virtual background, and the same person moving as people
// do in a call (the scene a camera in a call sees: the network of the background runs on
// every frame).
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
inline constexpr const char* kMovingPersonId = "hv-test-camera-person-moving";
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

// The person photograph moving slowly: it sways sideways (8 s a period at 15 frames a second),
// bobs a little (about 5 s) and comes nearer and goes back (10 s), a few pixels a frame, the
// head kept in view. Made once per size; each frame is one bilinear scale of part of it.
class MovingPerson {
public:
    MovingPerson(int width, int height);
    bool isNull() const { return !base_; }
    // Frame number `index` (any integer; the motion repeats), or null without the photograph.
    hv::VideoFramePtr frame(int index) const;

private:
    int width_, height_;
    hv::VideoFramePtr base_;  // the photograph fitted to a margin larger than the frame
};

// Test hooks: unplugging a test camera removes it from the list and its running source stops
// delivering and reports the loss; the frame size applies to sources started afterwards.
void setConnected(const QString& uniqueId, bool connected);
// The name a test camera is listed under from now on (two cameras of one model).
void setNameForTesting(const QString& uniqueId, const QString& name);
void setFrameSize(int width, int height);
// Runs at the start of every test camera's opening, on the opening thread: a slow camera driver.
void setOpenHookForTesting(std::function<void()> hook);
void resetForTesting();

}  // namespace HVTestCamera
