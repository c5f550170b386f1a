#pragma once
// Look and small behaviours shared by the login, registration and password-recovery panels:
// their colours, the 1-point rounded borders of input rows, the buttons that draw their own
// left-aligned titles, the prefill of the mobile number and the end of editing.
#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "ui/toolkit/HoverButtons.h"

namespace account {

inline constexpr int kPanelWidth = 375;
inline constexpr int kPanelHeight = 600;
inline constexpr qint64 kCountdownSeconds = 60;

QColor accentBlue();    // (0, 122, 255): focus, hover, enabled main buttons
QColor restingGrey();   // (228, 229, 231): resting input borders
QColor waitingBlue();   // (102, 175, 255): the login button while its input is incomplete
QColor paleBlue();      // (132, 190, 255): registration and recovery main buttons while incomplete
QColor tabGrey();       // (153, 153, 153): the inactive login tab
QColor textGrey();      // (104, 110, 118): links and the auto-login box at rest

// A 1-point border with corner radius 4 drawn over a view (input rows, fields). An invalid
// colour removes it. The border is a child view that follows the host's size and lets
// the pointer through.
void setLayerBorder(QWidget* host, const QColor& color);
// Return and Enter in the panel run action (the key equivalent of the panel's main button),
// unless a push button has the focus.
void setReturnAction(QWidget* panel, std::function<void()> action);
QColor layerBorderColor(const QWidget* host);  // invalid when none

// A white panel background.
void setWhiteBackground(QWidget* w);

// "user.phones": two or more entries put the first into the field; a missing or empty array
// is stored as the one-element array holding the clear-history row; one entry changes nothing.
void prefillPhoneField(QLineEdit* field);

// Ends editing in the window of w (no field keeps the focus).
void endEditing(QWidget* w);

// Accepts digits only, as a plain number formatter does.
void setNumberFormatter(QLineEdit* field);

// Title and colours of a main button ("登录", "下一步", "完成"): white centred title over
// the given background, corner radius 4.
void styleMainButton(HVButtonBase* button, const QString& title, const QColor& background);
// The title colour of a plain button, in every state.
void setTitleColor(QPushButton* button, const QColor& color);
QColor titleColor(const QPushButton* button);

}  // namespace account

// A button that draws its own title, left-aligned and vertically centred, in the font and
// colour last given: the login tabs.
class AccountTitleButton : public PasswordShowButton {
    Q_OBJECT
public:
    explicit AccountTitleButton(QWidget* parent = nullptr);
    void setTitle(const QString& title, const QFont& font, const QColor& color);
    QString title() const { return title_; }
    QFont titleFont() const { return titleFont_; }
    QColor titleColour() const { return titleColor_; }

protected:
    void drawContent(QPainter& p) override;
    // The left edge of the title.
    virtual int titleLeft() const { return 0; }

private:
    QString title_;
    QFont titleFont_;
    QColor titleColor_;
};

// A check box made of a button: a small square with a tick while checked, then the title.
class AccountCheckButton : public AccountTitleButton {
    Q_OBJECT
public:
    explicit AccountCheckButton(QWidget* parent = nullptr);

protected:
    void drawContent(QPainter& p) override;
    int titleLeft() const override { return 20; }
};

class LoginRoomIdMenu;

namespace account {

// The area-code drop-down under a phone row, shared by the three panels that have one.
// Toggle: a shown menu is hidden (arrow "StartUpJLoginPhoneDown", not selected); otherwise
// the menu is made on first use as a child of panel, hung under the phone row, loaded with
// the area codes, the arrow selected ("StartUpJLoginPhoneUp") and editing in the area-code
// field aborted. A chosen code goes into codeField and hides the menu.
void toggleAreaCodeMenu(QWidget* panel, LoginRoomIdMenu*& menu, QWidget* phoneRow, PasswordShowButton* arrow,
                        QLineEdit* codeField);
// Hides the menu when it exists and resets the arrow.
void hideAreaCodeMenu(LoginRoomIdMenu* menu, PasswordShowButton* arrow);
bool isAreaCodeMenuShown(const LoginRoomIdMenu* menu);
// The arrow at rest.
void resetAreaCodeArrow(PasswordShowButton* arrow);

}  // namespace account

class QTimer;

namespace account {

// The look of the SMS-code button "获取验证码": highlighted, an accent-blue background with a
// white title; at rest, white with an accent-blue title.
void styleCodeButton(PasswordShowButton* button, bool highlighted);

// The SMS-code button's countdown of the login and recovery panels: started before the code
// request goes out, titled "%ld秒后重试" and ticking once a second on the main loop; a refused
// request ends it at the next tick. The button is disabled while it runs.
class SmsCodeCountdown {
public:
    using Answer = std::function<void(bool ok, const QString& message)>;
    using Request = std::function<void(const QString& phone, Answer answer)>;

    // Gives the button its accent-blue border, corner radius 4 and resting look; hovering
    // highlights it while no countdown runs.
    SmsCodeCountdown(QWidget* panel, PasswordShowButton* button);
    ~SmsCodeCountdown();

    bool running() const { return timer_ != nullptr; }
    qint64 seconds() const { return seconds_; }
    QTimer* timer() const { return timer_; }
    void setInterval(int ms) { intervalMs_ = ms; }

    // Starts the countdown, then sends the request; its answer shows an alert over the
    // panel's window, a refusal ends the countdown at the next tick.
    void startWithRequest(const QString& phone, const Request& request);
    void tick();

private:
    QWidget* panel_;
    PasswordShowButton* button_;
    QTimer* timer_ = nullptr;
    qint64 seconds_ = 0;
    int intervalMs_ = 1000;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace account
