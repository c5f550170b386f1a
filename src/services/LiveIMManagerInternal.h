#pragma once
// What the IM client's source files share; not part of its interface.
#include <QDir>
#include <QString>

namespace im_detail {

inline QString sig(int code, const QString& desc) { return QStringLiteral("%1    %2").arg(code).arg(desc); }

inline bool mkpath(const QString& dir) { return QDir().mkpath(dir); }

}  // namespace im_detail
