#pragma once
// One layout of the layout picker: its picture (grey, or blue when chosen) and its name.
// The whole cell is one button.
#include <QLabel>
#include <QPushButton>
#include <QVariant>
#include <QWidget>

#include "engine/HVRTCUserHub.h"
#include "ui/toolkit/Toolkit.h"

class LiveRoomLayoutCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 100;
    static constexpr int kHeight = 82;

    explicit LiveRoomLayoutCell(QWidget* parent = nullptr);

    // The picture of a layout type, chosen or not.
    static QString pictureName(qint64 type, bool chosen);

    QLabel* bgImage() const { return bgImage_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QPushButton* button() const { return button_; }
    QString imageName() const { return imageName_; }
    QVariant representedObject() const { return representedObject_; }
    void setRepresentedObject(const QVariant& v) { representedObject_ = v; }

    toolkit::Block DidSelectButton;
    void setDidSelectButton(toolkit::Block b) { DidSelectButton = std::move(b); }

    void reloadDataIsSelect(const RoomLayoutEntry& entry, bool chosen);
    void didClickButton() { toolkit::call(DidSelectButton); }

private:
    QLabel* bgImage_;
    QLabel* titleLabel_;
    QPushButton* button_;
    QString imageName_;
    QVariant representedObject_;
};
