#pragma once
// The borderless, transparent floating panel that holds the screen-share toolbar or the
// floating video panel while the room window is hidden during a share. It floats above other
// windows, does not take the keyboard focus from the shared application, and is moved by
// dragging its background.
#include <QPoint>
#include <QPointer>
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

protected:
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QPointer<QWidget> content_;
    QPoint dragOffset_;
    bool dragging_ = false;
};
