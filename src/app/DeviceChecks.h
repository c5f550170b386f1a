#pragma once
// The manager's device and permission checks over the capture classes.
#include "services/HalvoManager.h"

HalvoManager::DeviceChecks captureDeviceChecks();
// Linux has no camera permission: access counts as refused when video devices exist but
// none of them can be opened, because the user may not open them (not in the "video" group:
// EACCES/EPERM) or another program holds them (EBUSY).
bool cameraAccessAllowed(const QString& deviceDir = QStringLiteral("/dev"));
// The same for the sound card's capture nodes, where only EACCES/EPERM refuse: the sound
// server keeps the card open for itself, so a busy node is the normal case.
bool microphoneAccessAllowed(const QString& deviceDir = QStringLiteral("/dev/snd"));
