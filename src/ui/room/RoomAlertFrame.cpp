/*
 * Gives the room's dialogs their common frame: a heading, a question, a row of buttons and the
 * handling of keys and closing. A derived dialog adds its buttons by slot, styles them and names
 * the default and cancel ones through setKeyButtons(). Return, Escape and an outside close are
 * turned into clicks on those buttons, so every answer takes the same path as the mouse.
 */
#include "ui/room/RoomAlertFrame.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>

#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/Toolkit.h"

namespace {
constexpr int kMargin = 24;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 36;
constexpr int kButtonGap = 12;

// Leaves reloadButton() to the callers, because the cancel style still adds a border before it.
void styleRowButton(ColorButton* b, const QString& title, const QColor& titleColor, const QColor& fill) {
    b->setFont(toolkit::systemFont(14));
    b->setLayerCornerRadius(4);
    b->setTitleY(8);
    b->setButtonTitle(title);
    b->setButtonTitleColor(titleColor);
    b->setButtonBackGroundColor(fill);
    // The hover fill equals the normal one, so the button keeps its background under the mouse.
    b->setButtonMouseOnBackGroundColor(fill);
}
}  // namespace

RoomAlertFrame::RoomAlertFrame(QWidget* parent, const QString& title, const QString& question)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint),
      titleLabel_(new QLabel(this)),
      contentLabel_(new QLabel(question, this)) {
    // Leaves the corners outside the rounded shape drawn in paintEvent() see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::StrongFocus);

    titleLabel_->setTextFormat(Qt::PlainText);
    setHeading(title);
    titleLabel_->setFont(toolkit::systemFont(16, true));
    titleLabel_->setGeometry(kMargin, 20, kWidth - 2 * kMargin, 26);
    contentLabel_->setTextFormat(Qt::PlainText);
    contentLabel_->setFont(toolkit::systemFont(14));
    contentLabel_->setWordWrap(true);
    contentLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    contentLabel_->setGeometry(kMargin, 62, kWidth - 2 * kMargin, 60);
    QPalette pal = contentLabel_->palette();
    pal.setColor(QPalette::WindowText, toolkit::rgb(51, 51, 51));
    contentLabel_->setPalette(pal);
    titleLabel_->setPalette(pal);
}

void RoomAlertFrame::setHeading(const QString& title) {
    titleLabel_->setText(title);
    setWindowTitle(title);  // frameless: for the taskbar and window lists
}

ColorButton* RoomAlertFrame::addButton(int slot) {
    auto* button = new ColorButton(this);
    // Slots count from the right in steps of 96 + 12 = 108. Slot 0 ends at kWidth - 24 and slot 2
    // at kWidth - 240, so the latter begins at kWidth - 336.
    const int right = kWidth - kMargin - slot * (kButtonWidth + kButtonGap);
    button->setGeometry(right - kButtonWidth, kHeight - kMargin - kButtonHeight, kButtonWidth, kButtonHeight);
    return button;
}

void RoomAlertFrame::styleConfirmButton(ColorButton* button, const QString& title) {
    styleRowButton(button, title, Qt::white, toolkit::rgb(247, 69, 69));
    button->reloadButton();
}

void RoomAlertFrame::styleCancelButton(ColorButton* button) {
    styleRowButton(button, QStringLiteral("取消"), toolkit::rgb(153, 153, 153), Qt::white);
    button->setLayerBorder(toolkit::rgb(228, 229, 231), 1);
    button->reloadButton();
}

void RoomAlertFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    toolkit::fillRoundedRect(p, QRectF(rect()), contentCornerRadius(), contentBackgroundColor());
}

// Keeps plain pointers, so the buttons must live as long as the frame; those from addButton() are
// its children and do.
void RoomAlertFrame::setKeyButtons(ColorButton* defaultButton, ColorButton* cancelButton) {
    defaultButton_ = defaultButton;
    cancelButton_ = cancelButton;
}

void RoomAlertFrame::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The keys go to the question the user is asked.
    activateWindow();
    // The frame itself takes the focus, not one of its buttons, so that Return and Escape arrive
    // in keyPressEvent().
    setFocus(Qt::ActiveWindowFocusReason);
}

void RoomAlertFrame::keyPressEvent(QKeyEvent* e) {
    ColorButton* button = nullptr;
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        button = defaultButton_;
        break;
    case Qt::Key_Escape:
        button = cancelButton_;
        break;
    default:
        return QWidget::keyPressEvent(e);
    }
    // Return and Escape count as handled even when no button is set for them.
    e->accept();
    // The owner answers once: a key held down, or pressed again before the dialog went, is
    // refused there.
    if (button) button->click();
}

// An ignored close event leaves the window open, so it goes only when its owner hides or deletes
// it.
void RoomAlertFrame::closeEvent(QCloseEvent* e) {
    // The owner hides and drops its dialogs itself; a close from outside is the cancel.
    e->ignore();
    if (cancelButton_) cancelButton_->click();
}
