/*
 * Replaces the system frame with a title bar laid out and dragged by hand. Changes of size or
 * content end in layoutParts, which places the title, the close button and the content from the
 * current size. The close button and Escape share one handler, which runs the owner's closure.
 */
#include "ui/toolkit/HalvoBaseWindow.h"

#include <QMouseEvent>
#include <QWindow>

#include "foundation/ImageCatalogue.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/Keyboard.h"

HalvoBaseWindow::HalvoBaseWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    titleLabel_ = new QLabel(this);
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setFont(toolkit::systemFont(14, true));
    titleLabel_->setAlignment(Qt::AlignCenter);
    QPalette lp = titleLabel_->palette();
    lp.setColor(QPalette::WindowText, toolkit::rgb(51, 51, 51));
    titleLabel_->setPalette(lp);
    closeButton_ = new ColorImageButton(this);
    closeButton_->setButtonImage(images::iconNamed(QStringLiteral("HalvoBaseWindowClose")));
    closeButton_->setButtonMouseOnImage(images::iconNamed(QStringLiteral("HalvoBaseWindowCloseHover")));
    closeButton_->setIcon(closeButton_->buttonImage());
    connect(closeButton_, &QPushButton::clicked, this, [this] { didClickBackButton(); });
    toolkit::keyboard::setEscapeButton(this, closeButton_);
    resize(480, 360);
    // Called directly because Qt holds back the resize event of a hidden widget until it is shown.
    layoutParts();
}

void HalvoBaseWindow::didClickBackButton() { toolkit::call(CloseButtonClick); }

void HalvoBaseWindow::setTitle(const QString& title) {
    titleLabel_->setText(title);
    setWindowTitle(title);
}

void HalvoBaseWindow::setContentView(QWidget* view) {
    // Setting the same view again must stop here; otherwise it would be scheduled for deletion and
    // then kept as the content.
    if (contentView_ == view) return;
    if (contentView_) contentView_->deleteLater();
    contentView_ = view;
    if (view) {
        view->setParent(this);
        // setParent hides a widget, so it has to be shown again.
        view->show();
    }
    layoutParts();
}

void HalvoBaseWindow::setContentSize(const QSize& size) {
    // Adds the title bar: content of 400 x 300 makes a window of 400 x 340.
    resize(size.width(), size.height() + kTitleBarHeight);
    layoutParts();
}

void HalvoBaseWindow::resizeEvent(QResizeEvent*) { layoutParts(); }

void HalvoBaseWindow::layoutParts() {
    // Leaves 60 pixels on both sides, so the title stays centred and clear of the close button;
    // qMax prevents a negative width in a very narrow window.
    titleLabel_->setGeometry(60, 0, qMax(0, width() - 120), kTitleBarHeight);
    closeButton_->setGeometry(width() - 32, (kTitleBarHeight - 20) / 2, 20, 20);
    if (contentView_) contentView_->setGeometry(0, kTitleBarHeight, width(), qMax(0, height() - kTitleBarHeight));
    closeButton_->raise();
}

void HalvoBaseWindow::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        dragging_ = true;
        // Remembers where in the window it was grabbed. Pressed at (500, 300) with the window at
        // (450, 280), the offset is (50, 20); a move to (510, 300) puts the window at (460, 280).
        dragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}

void HalvoBaseWindow::mouseMoveEvent(QMouseEvent* e) {
    // Also asks whether the left button is still held, so a release that never arrived here cannot
    // leave the window stuck to the pointer.
    if (dragging_ && (e->buttons() & Qt::LeftButton)) {
        move(e->globalPosition().toPoint() - dragOffset_);
        e->accept();
        return;
    }
    QWidget::mouseMoveEvent(e);
}

void HalvoBaseWindow::mouseReleaseEvent(QMouseEvent* e) {
    dragging_ = false;
    QWidget::mouseReleaseEvent(e);
}
