#pragma once
// A plain white window with its own title label and a close button that calls a block;
// the window never closes itself. It can be dragged by its background.
#include <QLabel>
#include <QWidget>

#include "ui/toolkit/Toolkit.h"

class ColorImageButton;

class HalvoBaseWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTitleBarHeight = 40;
    explicit HalvoBaseWindow(QWidget* parent = nullptr);
    static HalvoBaseWindow* init(QWidget* parent = nullptr) { return new HalvoBaseWindow(parent); }

    QLabel* titleLabel() const { return titleLabel_; }
    // The title in the window's own title bar and, for the taskbar and window lists, as the
    // window's title.
    void setTitle(const QString& title);
    ColorImageButton* closeButton() const { return closeButton_; }
    toolkit::Block CloseButtonClick;
    void setCloseButtonClick(toolkit::Block b) { CloseButtonClick = std::move(b); }

    // The content below the title bar; the window keeps it and deletes the one it replaces.
    void setContentView(QWidget* view);
    QWidget* contentView() const { return contentView_; }
    // Size of the content area below the title bar.
    void setContentSize(const QSize& size);

    void didClickBackButton();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void layoutParts();
    QLabel* titleLabel_;
    ColorImageButton* closeButton_;
    QWidget* contentView_ = nullptr;
    QPoint dragOffset_;
    bool dragging_ = false;
};
