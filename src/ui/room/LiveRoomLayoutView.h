#pragma once
// The layout picker: the room's layouts as a grid of pictures with their names, the one
// in force highlighted. A click asks the signalling server for that layout and then tells
// the owner through didSeceltType; the owner sends nothing itself.
#include <QLabel>
#include <QList>
#include <QWidget>
#include <functional>

#include "engine/HVRTCUserHub.h"
#include "ui/toolkit/QXCollectionViewDelegate.h"

class QScrollArea;
class QXCollectionView;

class LiveRoomLayoutView : public QWidget, public QXCollectionViewDelegate {
    Q_OBJECT
public:
    // The size the owners give it at first, and the tallest it grows to (the grid scrolls
    // past that).
    static constexpr int kWidth = 524;
    static constexpr int kHeight = 212;
    static constexpr int kTallHeight = 335;

    explicit LiveRoomLayoutView(QWidget* parent = nullptr);
    ~LiveRoomLayoutView() override;
    static LiveRoomLayoutView* init(QWidget* parent = nullptr) { return new LiveRoomLayoutView(parent); }

    // A layout entry as the grid carries it, and back.
    static QVariant itemForEntry(const RoomLayoutEntry& entry);
    static RoomLayoutEntry entryForItem(const QVariant& item);

    QXCollectionView* collectionView() const { return collectionView_; }
    QLabel* otherLabel() const { return otherLabel_; }
    QLabel* otherTitle() const { return otherTitle_; }
    QWidget* firstView() const { return firstView_; }
    QWidget* secondView() const { return secondView_; }
    QWidget* thirdView() const { return thirdView_; }
    const QList<RoomLayoutEntry>& myArray() const { return myArray_; }
    qint64 selectCell() const { return selectCell_; }

    std::function<void(qint64)> didSeceltType;
    void setDidSeceltType(std::function<void(qint64)> b) { didSeceltType = std::move(b); }

    // How the chosen layout reaches the signalling server; the shared engine's signalling
    // client unless replaced (tests).
    void setLayoutRequestSender(std::function<void(qint64)> sender) { sendLayout_ = std::move(sender); }

    void reSetWithLayout(const QList<RoomLayoutEntry>& list);
    // Also sizes the picker to its content (its top-left corner stays).
    void setDefaultLayout(qint64 type);
    // The section boxes shown and every row of the grid, at most kTallHeight high.
    QSize contentSize() const;

    // QXCollectionViewDelegate
    QList<QXGroupPtr> groupViewFromDataSource(QXCollectionView* view, QVariantList& items) override;
    QSizeF cellSizeForCollectionView(QXCollectionView* view) override;
    QWidget* reusableViewControllerForCollectionView(QXCollectionView* view) override;
    void collectionViewWillShowViewControllerForItem(QXCollectionView* view, QWidget* controller,
                                                     const QVariant& item) override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    // The grid lays out for its viewport's size, which a hidden picker does not have yet:
    // a reload while hidden is repeated when the picker is shown.
    void reloadGrid();
    bool reloadWhenShown_ = false;
    void initView();
    void layoutCountBox();
    void chooseLayout(const RoomLayoutEntry& entry);

    QScrollArea* scrollArea_;
    QXCollectionView* collectionView_;
    QWidget* firstView_;
    QWidget* secondView_;
    QWidget* thirdView_;
    QLabel* otherTitle_;
    QLabel* otherLabel_;
    QList<RoomLayoutEntry> myArray_;
    qint64 selectCell_ = 0;
    std::function<void(qint64)> sendLayout_;
};
