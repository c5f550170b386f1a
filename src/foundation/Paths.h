#pragma once
// The folders the program keeps its files in.
#include <QString>

namespace paths {
// The application's documents folder: the log (Log/appLog.txt) and the cache folders.
QString documents();
// Where saved pictures (the invitation QR code) go.
QString downloads();
// Read-only resources shipped beside the program (models, pictures); HV_RESOURCE_DIR overrides.
QString resourceDir();
}  // namespace paths
