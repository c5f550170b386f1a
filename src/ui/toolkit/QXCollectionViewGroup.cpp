/*
 * Builds groups from a title, an item range and the items, and keeps the collapsed flag out of the
 * object: reads and writes go to the shared user defaults under a key made from the current title.
 */
#include "ui/toolkit/QXCollectionViewGroup.h"

#include "foundation/UserDefaults.h"

std::shared_ptr<QXCollectionViewGroup> QXCollectionViewGroup::groupWithTitleRangeItemArray(const QString& title,
                                                                                         QXRange range,
                                                                                         const QVariantList& items) {
    return std::make_shared<QXCollectionViewGroup>(title, range, items);
}

QXCollectionViewGroup::QXCollectionViewGroup(const QString& title, QXRange range, const QVariantList& items)
    : title_(title), range_(range), items_(items) {}

QString QXCollectionViewGroup::defaultsIdentifierForTitle(const QString& title) {
    // A title of Faces gives collectionGroupFacesStatus; after setTitle() the group reads and
    // writes another key.
    return QStringLiteral("collectionGroup%1Status").arg(title);
}

bool QXCollectionViewGroup::isCollapsed() const { return UserDefaults::standard().boolForKey(defaultsIdentifier()); }

void QXCollectionViewGroup::setIsCollapsed(bool collapsed) {
    UserDefaults::standard().setBool(defaultsIdentifier(), collapsed);
    UserDefaults::standard().synchronize();
    // Emitted last, so a slot that calls isCollapsed() reads the new value.
    Q_EMIT isCollapsedChanged();
}

QString QXCollectionViewGroup::description() const {
    return QStringLiteral("%1 {%2, %3}").arg(title_).arg(range_.location).arg(range_.length);
}
