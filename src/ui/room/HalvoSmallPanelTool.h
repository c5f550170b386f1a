#pragma once
// The borderless, transparent floating panel that holds the screen-share toolbar or the
// floating video panel while the room window is hidden during a share. It floats above other
// windows on every desktop, does not take the keyboard focus from the shared application, and
// is moved by dragging its background.
#include <QPoint>
#include <QPointer>
#include <QRegion>
#include <QWidget>

class HalvoSmallPanelTool : public QWidget {
    Q_OBJECT
public:
    explicit HalvoSmallPanelTool(QWidget* parent = nullptr);

    // The panel's content fills it; the panel shows itself once it has one.
    void setContentView(QWidget* view);
    QWidget* contentView() const { return content_; }
    void setContentSize(const QSize& size);
    // Positions in screen coordinates with the origin at the top left.
    void setFrameTopLeft(const QPoint& topLeft);
    void center();
    // The part of the panel that is drawn and takes clicks, in its own coordinates; an empty
    // region means all of it. Without a compositor a transparent window is drawn black, and
    // any window takes the clicks on its transparent parts: the rest is cut away.
    void setVisibleRegion(const QRegion& region);
    QRegion visibleRegion() const { return visibleRegion_; }

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // On every desktop: the window manager's sticky state (X11 only).
    void makeSticky();
    void applyInputShape();

    QPointer<QWidget> content_;
    QRegion visibleRegion_;
    QPoint dragOffset_;
    bool dragging_ = false;
};
