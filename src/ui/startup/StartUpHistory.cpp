/*
 * Keeps the history arrays by reading a whole list from the user defaults, changing it and writing
 * it back, so a clear row seeded by readCreating stays at the end.
 */
#include "ui/startup/StartUpHistory.h"

#include "foundation/UserDefaults.h"

namespace history {

QStringList readCreating(const QString& key) {
    UserDefaults& d = UserDefaults::standard();
    QStringList list = d.stringArrayForKey(key);
    if (list.isEmpty()) {
        list = QStringList{QString::fromUtf8(HistoryClearRow)};
        d.setStringArray(key, list);
        d.synchronize();
    }
    return list;
}

QString prefill(const QStringList& history) { return history.size() > 1 ? history.first() : QString(); }

void feed(const QString& key, const QString& value) {
    UserDefaults& d = UserDefaults::standard();
    QStringList list = d.stringArrayForKey(key);
    const qsizetype at = list.indexOf(value);
    // Feeding B to [A, B, clear row] removes index 1 and stores [B, A, clear row].
    if (at >= 0) list.removeAt(at);
    list.prepend(value);
    d.setStringArray(key, list);
    d.synchronize();
}

}  // namespace history
