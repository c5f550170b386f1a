/*
 * Supplies the looks and behaviour beneath the account panels: colours, rounded borders,
 * self-drawn title and check buttons, the area-code drop-down and the SMS-code countdown. A border
 * is a transparent child widget laid over its host, found again by object name, so hosts need no
 * painting code of their own. The drop-down is created on first opening and afterwards only hidden
 * and shown, with the arrow's icon and flag kept in step. The countdown disables its button, ticks
 * on a timer owned by the panel and becomes ready again when the seconds run out or the request
 * fails.
 */
#include "ui/startup/account/AccountSupport.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QStringList>
#include <QTimer>

#include "foundation/Dispatch.h"
#include "foundation/ImageCatalogue.h"
#include "services/HalvoManager.h"
#include "ui/startup/LoginRoomIdMenu.h"
#include "ui/startup/StartUpHistory.h"
#include "ui/toolkit/Keyboard.h"
#include "ui/toolkit/Toolkit.h"

namespace account {

QColor accentBlue() { return toolkit::rgb(0, 122, 255); }
QColor restingGrey() { return toolkit::rgb(228, 229, 231); }
QColor waitingBlue() { return toolkit::rgb(102, 175, 255); }
QColor paleBlue() { return toolkit::rgb(132, 190, 255); }
QColor tabGrey() { return toolkit::rgb(153, 153, 153); }
QColor textGrey() { return toolkit::rgb(104, 110, 118); }

namespace {

constexpr const char* kBorderName = "hv_account_border";

// Paints the border over its host and follows the host's size.
class BorderOverlay : public QWidget {
public:
    explicit BorderOverlay(QWidget* host) : QWidget(host) {
        setObjectName(QString::fromLatin1(kBorderName));
        // The overlay covers its whole host, so without this it would swallow the clicks and hover
        // meant for the fields beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(host->rect());
        host->installEventFilter(this);
    }
    QColor color;

protected:
    // Watches the host and returns false throughout, so the host still handles its own events. The
    // raise is queued because ChildAdded arrives while the new child may still be under
    // construction.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == parent() && e->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        // Children added later (the fields of a row) must not cover the border.
        if (o == parent() && e->type() == QEvent::ChildAdded) toolkit::queueOnMain(this, [this] { raise(); });
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        if (!color.isValid()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color, 1));
        p.setBrush(Qt::NoBrush);
        // A pen of width 1 straddles its path, so the half-point inset keeps the whole line
        // inside: on a 311 by 42 host the path runs from 0.5 to 310.5 and from 0.5 to 41.5.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
};

// BorderOverlay has no Q_OBJECT, so the object name is what singles it out, and no other direct
// child may use that name. The search stays with direct children so that a row does not pick up
// the border of a field inside it.
BorderOverlay* overlayOf(const QWidget* host) {
    return host ? host->findChild<BorderOverlay*>(QString::fromLatin1(kBorderName), Qt::FindDirectChildrenOnly)
                : nullptr;
}

}  // namespace

void setLayerBorder(QWidget* host, const QColor& color) {
    if (!host) return;
    BorderOverlay* o = overlayOf(host);
    if (!o) {
        // An invalid colour means no border: none is created here, and an existing overlay stays
        // but paints nothing.
        if (!color.isValid()) return;
        o = new BorderOverlay(host);
        // A child added to a host already on screen stays hidden until it is shown explicitly.
        o->show();
    }
    o->color = color;
    o->raise();
    o->update();
}

QColor layerBorderColor(const QWidget* host) {
    const BorderOverlay* o = overlayOf(host);
    return o ? o->color : QColor();
}

void setWhiteBackground(QWidget* w) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::white);
    w->setPalette(pal);
    // A child widget does not fill itself with its Window colour by default, so the palette change
    // alone would not show.
    w->setAutoFillBackground(true);
}

void prefillPhoneField(QLineEdit* field) {
    const QString number = history::prefill(history::readCreating(QString::fromLatin1(history::kPhonesKey)));
    if (!number.isEmpty()) field->setText(number);
}

// Clears the focus inside w's window only; a focused widget in another window is left alone. With
// a null w there is no window to compare, and whatever has the application's focus loses it.
void endEditing(QWidget* w) {
    QWidget* win = w ? w->window() : nullptr;
    QWidget* focus = win ? win->focusWidget() : nullptr;
    if (!focus) focus = QApplication::focusWidget();
    if (focus && (!win || focus->window() == win)) focus->clearFocus();
}

void setNumberFormatter(QLineEdit* field) {
    // The star accepts an empty text too, so the user can delete the whole number.
    static const QRegularExpression digits(QStringLiteral("[0-9]*"));
    field->setValidator(new QRegularExpressionValidator(digits, field));
}

void setTitleColor(QPushButton* button, const QColor& color) {
    QPalette pal = button->palette();
    // The disabled group is set as well, so that a code button disabled during its countdown keeps
    // the chosen title colour instead of the style's grey.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::ButtonText, color);
    button->setPalette(pal);
}

QColor titleColor(const QPushButton* button) { return button->palette().color(QPalette::Active, QPalette::ButtonText); }

void styleMainButton(HVButtonBase* button, const QString& title, const QColor& background) {
    button->setLayerBackgroundColor(background);
    button->setLayerCornerRadius(4);
    button->setText(title);
    setTitleColor(button, Qt::white);
}

}  // namespace account

// ---------------------------------------------------------------- AccountTitleButton

AccountTitleButton::AccountTitleButton(QWidget* parent) : PasswordShowButton(parent) {}

// The title is kept apart from QPushButton's text and painted by drawContent, so text() does not
// return it.
void AccountTitleButton::setTitle(const QString& title, const QFont& font, const QColor& color) {
    title_ = title;
    titleFont_ = font;
    titleColor_ = color;
    update();
}

void AccountTitleButton::drawContent(QPainter& p) {
    if (title_.isEmpty()) return;
    p.setFont(titleFont_);
    p.setPen(titleColor_);
    // Only the left edge moves, by titleLeft(), which leaves room for something drawn before the
    // title, such as a check box.
    const QRect r = rect().adjusted(titleLeft(), 0, 0, 0);
    p.drawText(r, int(Qt::AlignLeft | Qt::AlignVCenter), title_);
}

AccountCheckButton::AccountCheckButton(QWidget* parent) : AccountTitleButton(parent) { setCheckable(true); }

void AccountCheckButton::drawContent(QPainter& p) {
    const int side = 14;
    // Centres a box of 14 vertically, inset by half a point for a sharp outline. At height 20 its
    // top is 3 + 0.5 = 3.5 and it measures 13 by 13; the tick then runs through (3.5, 10), (6.3,
    // 13) and (10.7, 7).
    const QRectF box(0.5, (height() - side) / 2.0 + 0.5, side - 1, side - 1);
    p.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(account::accentBlue());
        p.drawRoundedRect(box, 3, 3);
        QPainterPath tick;
        tick.moveTo(box.left() + 3, box.center().y());
        tick.lineTo(box.left() + 5.8, box.bottom() - 3.5);
        tick.lineTo(box.right() - 2.8, box.top() + 3.5);
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    } else {
        p.setPen(QPen(toolkit::rgb(190, 194, 200), 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(box, 3, 3);
    }
    // The base call sets its own font and pen, so the colours used for the box do not carry over
    // to the title.
    AccountTitleButton::drawContent(p);
}

// ---------------------------------------------------------------- area-code drop-down


namespace account {

void resetAreaCodeArrow(PasswordShowButton* arrow) {
    // Menu callbacks pass the arrow from a QPointer, which is null once the button has gone.
    if (!arrow) return;
    arrow->setIcon(images::iconNamed(QStringLiteral("StartUpJLoginPhoneDown")));
    arrow->setIsSelect(false);
}

// isHidden looks at the menu's own state; isVisible would also report false whenever the panel
// itself is not on screen.
bool isAreaCodeMenuShown(const LoginRoomIdMenu* menu) { return menu && !menu->isHidden(); }

void hideAreaCodeMenu(LoginRoomIdMenu* menu, PasswordShowButton* arrow) {
    if (menu) menu->setHidden(true);
    resetAreaCodeArrow(arrow);
}

// menu is the caller's own pointer, filled on the first opening and reused later. The callbacks
// are bound just that once, to the codeField and arrow of the first call, so a caller must keep
// passing the same ones.
void toggleAreaCodeMenu(QWidget* panel, LoginRoomIdMenu*& menu, QWidget* phoneRow, PasswordShowButton* arrow,
                        QLineEdit* codeField) {
    if (isAreaCodeMenuShown(menu)) {
        hideAreaCodeMenu(menu, arrow);
        return;
    }
    if (!menu) {
        menu = LoginRoomIdMenu::init(panel);
        QPointer<QLineEdit> field(codeField);
        QPointer<PasswordShowButton> arrowRef(arrow);
        LoginRoomIdMenu* m = menu;
        menu->setDidSelectedcell([field, arrowRef, m](const QString& code) {
            if (field) field->setText(code);
            hideAreaCodeMenu(m, arrowRef.data());
        });
        // Escape closes the open list, not the panel, and gives the focus back to the arrow.
        toolkit::keyboard::setEscapeAction(menu, [arrowRef, m] {
            hideAreaCodeMenu(m, arrowRef.data());
            if (arrowRef) arrowRef->setFocus(Qt::OtherFocusReason);
        });
    }
    // Recomputed at each opening so that the list follows the row: a row at y = 100 and 42 high
    // puts it at 142. The row's position is relative to its parent, so phoneRow must be a direct
    // child of panel.
    menu->setGeometry(phoneRow->x(), phoneRow->y() + phoneRow->height(), phoneRow->width(), 30);
    menu->setHidden(false);
    menu->raise();
    menu->loadDataWithType(3);
    if (arrow) {
        arrow->setIsSelect(true);
        arrow->setIcon(images::iconNamed(QStringLiteral("StartUpJLoginPhoneUp")));
    }
    if (codeField) codeField->clearFocus();
    // Opened from the keyboard: the rows take the keys.
    if (arrow && arrow->hasFocus())
        if (const QList<QWidget*> rows = toolkit::keyboard::tabChain(menu, false); !rows.isEmpty())
            rows.first()->setFocus(Qt::TabFocusReason);
}

}  // namespace account

namespace account {

// Resets the title as well as the colours, so any countdown text has to be written after this
// call.
void styleCodeButton(PasswordShowButton* button, bool highlighted) {
    button->setLayerBackgroundColor(highlighted ? accentBlue() : QColor(Qt::white));
    button->setText(QStringLiteral("获取验证码"));
    setTitleColor(button, highlighted ? QColor(Qt::white) : accentBlue());
}

SmsCodeCountdown::SmsCodeCountdown(QWidget* panel, PasswordShowButton* button) : panel_(panel), button_(button) {
    button_->setLayerBorder(accentBlue(), 1);
    button_->setLayerCornerRadius(4);
    styleCodeButton(button_, false);
    // While seconds are left the hover handlers do nothing; otherwise passing over the button
    // would replace the remaining time with the standard title.
    button_->setMouseEntered([this] {
        if (seconds_ == 0) styleCodeButton(button_, true);
    });
    button_->setMouseExited([this] {
        if (seconds_ == 0) styleCodeButton(button_, false);
    });
}

SmsCodeCountdown::~SmsCodeCountdown() { *alive_ = false; }

// Start it only while no countdown runs, since timer_ holds a single timer; the disabled button
// keeps further clicks away. The count begins before the request is sent, without waiting for an
// answer.
void SmsCodeCountdown::startWithRequest(const QString& phone, const Request& request) {
    button_->setLayerBorder(restingGrey(), 1);
    styleCodeButton(button_, false);
    // Read before disabling, because a disabled widget loses the focus and the answer would then
    // be false.
    const bool hadKeys = button_->hasFocus();
    button_->setEnabled(false);
    // Disabled, the button would pass the keys on to whatever control follows it: they go to
    // the field the code is typed in next.
    if (hadKeys) toolkit::keyboard::focusFirstEmptyField(panel_, true);
    seconds_ = kCountdownSeconds;
    button_->setText(QStringLiteral("%1秒后重试").arg(seconds_));
    // A child of the panel: it stops when the owner drops the panel.
    timer_ = new QTimer(panel_);
    timer_->setInterval(intervalMs_);
    QObject::connect(timer_, &QTimer::timeout, panel_, [this] { tick(); });
    timer_->start();

    // The answer may come after the countdown is gone. The closure holds only a weak reference to
    // the flag and checks it inside runOnMain, before touching seconds_.
    std::weak_ptr<bool> alive = alive_;
    QPointer<QWidget> win(panel_);  // the answer's alert goes with the panel
    request(phone, [this, alive, win](bool ok, const QString& message) {
        runOnMain([this, alive, win, ok, message] {
            if (ok) {
                HalvoManager::alertMessageInWindow(QStringLiteral("验证码发送成功，请注意查收"), win.data());
                return;
            }
            // A failure does not reset the button here: the next tick counts to -1, takes the
            // finishing branch and enables it, so a retry is possible within one interval.
            if (auto a = alive.lock(); a && *a) seconds_ = 0;
            HalvoManager::alertMessageInWindow(message, win.data());
        });
    });
}

// Going from 1 to 0, the text is written once more and at once replaced by the standard title from
// styleCodeButton. Any count at or below zero ends the same way and is set back to 0, which also
// turns the hover handlers on again.
void SmsCodeCountdown::tick() {
    seconds_ -= 1;
    button_->setText(QStringLiteral("%1秒后重试").arg(seconds_));
    if (seconds_ > 0) return;
    seconds_ = 0;
    button_->setLayerBorder(accentBlue(), 1);
    styleCodeButton(button_, false);
    button_->setEnabled(true);
    if (timer_) {
        timer_->stop();
        // tick usually runs inside this timer's own timeout signal, so the timer is deleted later
        // rather than on the spot.
        timer_->deleteLater();
        timer_ = nullptr;
    }
}

}  // namespace account

namespace account {

// Takes action by value and moves it on, so a caller can hand over its last copy, as addMainButton
// does.
void setReturnAction(QWidget* panel, std::function<void()> action) {
    toolkit::keyboard::setReturnAction(panel, std::move(action));
}

}  // namespace account
