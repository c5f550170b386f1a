#pragma once
// The manager's device and permission checks over the capture classes.
#include "services/HalvoManager.h"

HalvoManager::DeviceChecks captureDeviceChecks();
// Linux has no camera permission: access counts as refused when video devices exist but
// none of them can be opened, because the user may not open them (not in the "video" group:
// EACCES/EPERM) or another program holds them (EBUSY).
bool cameraAccessAllowed(const QString& deviceDir = QStringLiteral("/dev"));
// The microphone is reached through the sound server, not the sound card's nodes (a remote
// or inactive session has none it may open): access counts as refused unless the server
// opens a record stream on the microphone that capture takes (the default one, else the
// first). A server that does not answer in time refuses here too; hv::pulse::serverHung()
// tells it apart.
bool microphoneAccessAllowed();
