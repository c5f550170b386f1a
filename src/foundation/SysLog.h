#pragma once
// The system log: diagnostics that do not go to the application log. Never pass secrets.
#include <QString>

void sysLog(const QString& line);
