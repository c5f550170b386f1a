#pragma once
// What the room window controller's source files share; not part of its interface.
#include <QString>

#include "services/ErrorLogManager.h"

namespace room_detail {

inline void appLog(const QString& text) { ErrorLogManager::sharedManager().writeStatsLog(text); }

}  // namespace room_detail
