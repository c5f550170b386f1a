#pragma once
// The two small notices of the home screen: the banner for an unreachable network and the
// confirmation after a room was created or changed. Owners decide when they come and go.
#include <QLabel>

#include "ui/home/HomeViews.h"

class HomeNoticeBase : public HomeLayerView {
    Q_OBJECT
public:
    QLabel* content() const { return content_; }
    QColor shadowColor() const;
    qreal shadowRadius() const;

protected:
    HomeNoticeBase(const QColor& background, QWidget* parent);
    void resizeEvent(QResizeEvent* e) override;

private:
    QLabel* content_;
};

class HomeNetworkErrorView : public HomeNoticeBase {
    Q_OBJECT
public:
    explicit HomeNetworkErrorView(QWidget* parent = nullptr);
    static HomeNetworkErrorView* init(QWidget* parent = nullptr) { return new HomeNetworkErrorView(parent); }
    // 2: the network banner, 1: the send failure; centred in the superview. Other types
    // change nothing.
    void setViewType(qint64 type);
    // The frame last given by setViewType (origin at the superview's bottom left), before
    // rounding to whole pixels.
    QRectF placedFrame() const { return placed_; }

private:
    QRectF placed_;
};

class CreatRoomSuccessView : public HomeNoticeBase {
    Q_OBJECT
public:
    explicit CreatRoomSuccessView(QWidget* parent = nullptr);
    static CreatRoomSuccessView* init(QWidget* parent = nullptr) { return new CreatRoomSuccessView(parent); }
};
