/*
 * Writes each line unquoted to the Qt logging category "hv".
 */
#include "foundation/SysLog.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(hvSys, "hv")

void sysLog(const QString& line) { qCInfo(hvSys).noquote() << line; }
