#pragma once
// The history arrays in the user defaults: room numbers joined ("user.rooms") and mobile
// numbers used ("user.phones"), most recent first, without duplicates. A reader that finds
// the key absent or empty stores the one clear-history row, which feeding keeps last.
#include <QString>
#include <QStringList>

namespace history {

inline constexpr const char* kRoomsKey = "user.rooms";
inline constexpr const char* kPhonesKey = "user.phones";
// The text of the clear-history row stored in the arrays.
inline constexpr const char* HistoryClearRow = "清除历史记录";

// Reads the array; when it is absent or empty, stores and returns [HistoryClearRow].
QStringList readCreating(const QString& key);
// The value a form prefills from the array: element 0 when there is more than one element.
QString prefill(const QStringList& history);
// Puts value first: drops its first earlier copy, inserts it at 0, stores, synchronizes.
void feed(const QString& key, const QString& value);

}  // namespace history
