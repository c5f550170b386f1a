#pragma once
// One titled group of the grid. Its collapsed state lives in the user defaults under
// "collectionGroup<title>Status", so groups with equal titles share it in every grid and
// across runs.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <memory>

struct QXRange {
    qint64 location = 0;
    qint64 length = 0;
    bool operator==(const QXRange& o) const { return location == o.location && length == o.length; }
};

class QXCollectionViewGroup : public QObject {
    Q_OBJECT
public:
    static std::shared_ptr<QXCollectionViewGroup> groupWithTitleRangeItemArray(const QString& title, QXRange range,
                                                                              const QVariantList& items);
    QXCollectionViewGroup(const QString& title, QXRange range, const QVariantList& items);

    QString title() const { return title_; }
    void setTitle(const QString& t) { title_ = t; }
    QVariantList itemArray() const { return items_; }
    void setItemArray(const QVariantList& items) { items_ = items; }
    QXRange itemRange() const { return range_; }
    void setItemRange(QXRange r) { range_ = r; }

    static QString defaultsIdentifierForTitle(const QString& title);
    QString defaultsIdentifier() const { return defaultsIdentifierForTitle(title_); }
    bool isCollapsed() const;
    // Writes the defaults at once and tells the observers.
    void setIsCollapsed(bool collapsed);
    QString description() const;

Q_SIGNALS:
    void isCollapsedChanged();

private:
    QString title_;
    QXRange range_;
    QVariantList items_;
};

using QXGroupPtr = std::shared_ptr<QXCollectionViewGroup>;
