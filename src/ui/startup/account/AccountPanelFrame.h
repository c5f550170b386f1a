#pragma once
// The frame of the login, registration and password-recovery panels and the rows they have
// in common, each built in one place: the white panel with its back button, heading and main
// button, the phone row with its area code, the SMS-code row, the password boxes and the
// links to the privacy policy and the terms of service.
#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <memory>

#include "ui/startup/account/AccountSupport.h"
#include "ui/toolkit/Toolkit.h"

class ColorImageButton;
class ColorLineButton;
class CustomTextField;
class MouseOnView;
class PassWordTextField;
class PasswordShowButton;
class QLabel;
class QLineEdit;

namespace account {

using toolkit::Block;

// A frameless field over a clear background, in dark grey text.
void plainField(QLineEdit* field, const QString& placeholder);
// A plain-text label.
QLabel* addLabel(QWidget* parent, const QRect& frame, const QFont& font, const QString& text, const QColor& color);

// Entering paints the border accent blue; leaving paints it resting grey unless the control
// is flagged focused.
void followHover(MouseOnView* row);
void followHover(CustomTextField* field);
// Focused: accent-blue border and the flag set; otherwise resting grey and the flag cleared.
void showFocus(MouseOnView* row, bool focused);
void showFocus(CustomTextField* field, bool focused);
// Editing that starts in field runs started on a later turn of the main loop, while context lives.
void onEditingStarts(CustomTextField* field, QObject* context, Block started);

// Refuses an empty number ("请输入手机号码") or one that is no mobile number ("手机号码格式错误")
// with an alert over panel's window; true when the number passes.
bool checkMobile(QWidget* panel, const QString& phone);
// Refuses an empty first or second entry of a new password, or two that differ, likewise.
bool checkNewPassword(QWidget* panel, const QString& first, const QString& second);

// The bordered phone row: the area code "+86" (reached by a click only, so that the number
// field is focused first), the arrow of the area-code drop-down and the number field (digits
// only, prefilled from the phone history).
struct PhoneRow {
    MouseOnView* view = nullptr;
    CustomTextField* header = nullptr;
    PasswordShowButton* arrow = nullptr;
    CustomTextField* field = nullptr;
};
// focused: editing starts in the area code or the number; edited: every edit of the number.
PhoneRow addPhoneRow(QWidget* panel, int y, Block focused, Block arrowClicked, Block edited);

// The bordered code field and, 8 points to its right, the code button with its countdown.
struct CodeRow {
    CustomTextField* field = nullptr;
    PasswordShowButton* button = nullptr;
    std::unique_ptr<SmsCodeCountdown> countdown;
};

// A password box filling container; edited runs on every edit of either inner field.
PassWordTextField* addPasswordBox(QWidget* container, const QString& placeholder, QObject* context, Block edited);

// The new password and its repetition, each box in a container of its own.
struct NewPasswordRows {
    QWidget* firstView = nullptr;
    PassWordTextField* first = nullptr;
    QWidget* secondView = nullptr;
    PassWordTextField* second = nullptr;
};
NewPasswordRows addNewPasswordRows(QWidget* panel, const QRect& firstFrame, const QRect& secondFrame, Block edited);

// "《隐私政策》和《服务条款》" in a row from origin, each link linkWidth wide; the links get their
// titles and looks from styleConsentLinks.
struct ConsentLinks {
    ColorLineButton* policy = nullptr;
    QLabel* andText = nullptr;
    ColorLineButton* terms = nullptr;
};
ConsentLinks addConsentLinks(QWidget* parent, QPoint origin, int linkWidth, const QColor& andColor);
// Shows both links, titled, centred, in accent blue with the hand cursor.
void styleConsentLinks(ColorLineButton* policy, ColorLineButton* terms);

}  // namespace account

// A white account panel of 375 by 600 points. Its main button ("登录", "下一步", "完成") takes
// Return as key equivalent and shows accent blue while the input is complete.
class AccountPanelFrame : public QWidget {
    Q_OBJECT
public:
    using Block = toolkit::Block;

    // The main button shows its enabled colour and accepts clicks.
    bool canLogin() const { return canLogin_; }

protected:
    explicit AccountPanelFrame(QWidget* parent);

    // The back button at the top right, showing the close icon at rest, hovered and pressed.
    ColorImageButton* addBackButton(Block clicked);
    // The panel's bold heading.
    QLabel* addTitle(const QRect& frame, const QString& text);
    // White title over idleColor, corner radius 4; a click or Return runs action.
    PasswordShowButton* addMainButton(const QRect& frame, const QString& title, const QColor& idleColor,
                                      Block action);
    // Complete input enables the main button; otherwise an enabled one returns to its idle colour.
    void showComplete(bool complete);

private:
    PasswordShowButton* mainButton_ = nullptr;
    QColor idleColor_;
    bool canLogin_ = false;
};

// An account panel with an SMS-code row (login and recovery): the code button's looks and the
// state of its countdown.
class AccountCodePanelFrame : public AccountPanelFrame {
    Q_OBJECT
public:
    // The code button highlighted (accent blue, white title) or at rest.
    void msSetRegistNumButton(bool highlighted);
    // One countdown tick.
    void reSetLiveTime();
    // Seconds left in the countdown; 0 when none runs.
    qint64 registTime() const;
    // The countdown's timer while one runs.
    QTimer* liveTime() const;
    // The countdown's tick in milliseconds (1000; tests shorten it).
    void setCountdownInterval(int ms);

protected:
    using AccountPanelFrame::AccountPanelFrame;

    // Builds code_ at origin in parent. focused: editing starts in the field; edited: every
    // edit of it; requested: the button's click.
    void addCodeRow(QWidget* parent, QPoint origin, Block focused, Block edited, Block requested);

    account::CodeRow code_;
};
