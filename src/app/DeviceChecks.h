#pragma once
// The manager's device and permission checks over the capture classes.
#include "services/HalvoManager.h"

HalvoManager::DeviceChecks captureDeviceChecks();
// Linux has no camera permission: access counts as refused when video devices exist but
// none of them can be opened (EACCES/EPERM).
bool cameraAccessAllowed(const QString& deviceDir = QStringLiteral("/dev"));
