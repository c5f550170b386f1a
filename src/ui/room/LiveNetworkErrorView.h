#pragma once
// Dark network-error card: a waiting line first, then after 30 seconds the rejoin button.
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "ui/toolkit/Toolkit.h"

class ColorButton;

class LiveNetworkErrorView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 160;
    static constexpr int kLoadingMs = 30000;

    explicit LiveNetworkErrorView(QWidget* parent = nullptr);
    static LiveNetworkErrorView* init(QWidget* parent = nullptr) { return new LiveNetworkErrorView(parent); }

    QWidget* loadingView() const { return loadingView_; }
    QWidget* loadedView() const { return loadedView_; }
    ColorButton* reloadBtn() const { return reloadBtn_; }
    QColor backgroundColor() const { return toolkit::rgb(36, 38, 43); }
    QColor borderColor() const { return toolkit::rgb(57, 63, 68); }

    toolkit::Block reloadButtonClick;
    void setReloadButtonClick(toolkit::Block b) { reloadButtonClick = std::move(b); }

    void setButtonColor();
    // Shows the waiting line; the rejoin part replaces it kLoadingMs later.
    void reSetView();
    void changeToLoadingView() { reSetView(); }
    void didClickReloadButton() { toolkit::call(reloadButtonClick); }

    // kLoadingMs unless changed (tests).
    void setLoadingIntervalMs(int ms) { loadedTimer_.setInterval(ms); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QWidget* loadingView_;
    QWidget* loadedView_;
    ColorButton* reloadBtn_;
    // Restarted by each reset, so an earlier reset never shows the button early.
    QTimer loadedTimer_;
};
