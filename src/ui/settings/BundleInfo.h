#pragma once
// The application's version strings as the settings pages show them: the short version
// (the application version) and the build number.
#include <QString>

namespace bundleinfo {
// The application version set on QCoreApplication, else the version the program was built as.
QString shortVersion();
// The build number: HV_BUILD_NUMBER when the build defines it, else "1".
QString buildVersion();
// "<short>(<build>)", e.g. 1.2.3(45).
QString versionText();
// Replaces both strings (for the program's wiring and for tests); empty values restore the defaults.
void setVersions(const QString& shortVersion, const QString& buildVersion);
}  // namespace bundleinfo
