#pragma once
// What the room window controller's source files share; not part of its interface.
#include <QPointer>
#include <QString>

#include "services/ErrorLogManager.h"

namespace room_detail {

inline void appLog(const QString& text) { ErrorLogManager::sharedManager().writeStatsLog(text); }

// One answer per dialog. The returned check is true for the first answer only: it hides the
// dialog and forgets it (deleted later). A second press of the same turn, or one that reaches
// the hidden dialog afterwards (a double click, Return held down), finds it forgotten. slot is
// the owner's field, which outlives the dialog's closures.
template <typename Dialog>
auto answerOnce(QPointer<Dialog>& slot) {
    QPointer<Dialog> dialog(slot);
    return [&slot, dialog] {
        if (!dialog || slot != dialog) return false;
        dialog->hide();
        dialog->deleteLater();
        slot = nullptr;
        return true;
    };
}

}  // namespace room_detail
