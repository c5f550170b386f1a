/*
 * Drives the login form from one flag, isShowPasswordView_, which decides which tab looks active,
 * which secret is read and which closure receives the result. Edits end in controlTextDidChange,
 * which judges whether the form is complete. A click on the main button passes canLogin, the phone
 * check and the checks of the current mode before the owner hears of it. The code button uses the
 * same phone check and then leaves the request to the countdown. The auto-login choice goes
 * straight to the user defaults.
 */
#include "ui/startup/account/StartUpLoginBaseView.h"

#include <QLabel>

#include "foundation/Geometry.h"
#include "foundation/UserDefaults.h"
#include "services/HVRoomManager.h"
#include "services/HalvoManager.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/Toolkit.h"

using namespace account;

namespace {
// Holds the integer 1 or 0. setButton reads it when the panel is built and didClickAutoLoginButton
// writes it on a click, so both must use this same key.
constexpr const char* kAutoLoginKey = "is.auto.login";
}  // namespace

// The four steps depend on their order. buildViews creates the containers, setTextFeild puts the
// password box into one of them, setTextFeildCell needs that box, and setButton styles buttons
// that must already exist.
StartUpLoginBaseView::StartUpLoginBaseView(QWidget* parent) : AccountCodePanelFrame(parent) {
    buildViews();
    setTextFeild();
    setTextFeildCell();
    setButton();
}

StartUpLoginBaseView::~StartUpLoginBaseView() = default;

void StartUpLoginBaseView::buildViews() {
    closeButton_ = addBackButton([this] { didClickBackButtonButton(); });
    passwordLoginButton_ = new AccountTitleButton(this);
    lineView_ = new QLabel(this);
    lineView_->setAutoFillBackground(true);
    QPalette linePal = lineView_->palette();
    linePal.setColor(QPalette::Window, restingGrey());
    lineView_->setPalette(linePal);
    registLoginButton_ = new AccountTitleButton(this);

    phone_ = addPhoneRow(this, 170, [this] { focusPhoneRow(); }, [this] { didClickPhoneNumberHeaderButton(); },
                         [this] { controlTextDidChange(); });

    // The password row and the code row below get the same rectangle, so just one of them may be
    // visible at a time; the tab handlers swap them.
    passwordView_ = new QWidget(this);
    passwordView_->setGeometry(32, 228, 311, 42);

    registNumView_ = new QWidget(this);
    registNumView_->setGeometry(32, 228, 311, 42);
    addCodeRow(registNumView_, QPoint(0, 0), [this] { focusCodeField(); }, [this] { controlTextDidChange(); },
               [this] { didClickRegistNumButtonButton(); });

    autoLoginButton_ = new AccountCheckButton(this);
    autoLoginButton_->setGeometry(32, 290, 100, 20);
    autoLoginButton_->setFont(toolkit::systemFont(13));
    forgotPasswordButton_ = new ColorLineButton(this);
    forgotPasswordButton_->setGeometry(243, 290, 100, 20);
    forgotPasswordButton_->setButtonTitle(QStringLiteral("忘记密码?"));

    loginButton_ = addMainButton(QRect(32, 326, 311, 44), QStringLiteral("登录"), waitingBlue(),
                                 [this] { didClickLoginButton(); });

    registButton_ = new ColorLineButton(this);
    registButton_->setGeometry(32, 386, 120, 20);
    registButton_->setButtonTitle(QStringLiteral("新用户注册"));

    connect(passwordLoginButton_, &QPushButton::clicked, this, [this] { didClickPasswordLoginButton(); });
    connect(registLoginButton_, &QPushButton::clicked, this, [this] { didClickRegistLoginButton(); });
    connect(registButton_, &QPushButton::clicked, this, [this] { didClickRegistButton(); });
    connect(forgotPasswordButton_, &QPushButton::clicked, this, [this] { didClickForgotButton(); });
    connect(autoLoginButton_, &QPushButton::clicked, this, [this] { didClickAutoLoginButton(); });
}

void StartUpLoginBaseView::setTextFeild() {
    // Matches the initial value true of isShowPasswordView_: the form opens in password mode, with
    // the code row hidden.
    registNumView_->setHidden(true);
    passwordField_ =
        addPasswordBox(passwordView_, QStringLiteral("请输入密码"), this, [this] { controlTextDidChange(); });
    passwordField_->setBorderRoundColor(false);
}

// Marks the phone row as focused and returns both secret fields to rest, whichever of them is
// visible, so that no second highlight remains.
void StartUpLoginBaseView::focusPhoneRow() {
    showFocus(phone_.view, true);
    restCodeField();
    passwordField_->hideTextBorderRound();
}

// The password box needs no reset here, since it sits in a container that is hidden while the code
// row can be clicked.
void StartUpLoginBaseView::focusCodeField() {
    showFocus(phone_.view, false);
    showFocus(code_.field, true);
}

void StartUpLoginBaseView::focusPasswordField() {
    showFocus(phone_.view, false);
    code_.field->setIsSelect(false);
}

void StartUpLoginBaseView::restCodeField() { showFocus(code_.field, false); }

void StartUpLoginBaseView::setTextFeildCell() {
    // The password box reports on the main queue already, after drawing its own focus border.
    passwordField_->setTextFieldSelected([this] { focusPasswordField(); });
}

void StartUpLoginBaseView::setButton() {
    // This sets the flag and the look of the tabs but does not show or hide a row; setTextFeild
    // has already done that for password mode.
    changeHeaderLoginButtonType(true);
    // Hovering recolours a tab just while it is inactive. The flag is read when the pointer moves,
    // not when the closure is set, so the answer follows later tab changes. Without the test,
    // hovering the active tab would shrink its title from size 24 to 16.
    passwordLoginButton_->setMouseEntered([this] {
        if (!isShowPasswordView_) setPasswordLoginButtonMouseOn(true);
    });
    passwordLoginButton_->setMouseExited([this] {
        if (!isShowPasswordView_) setPasswordLoginButtonMouseOn(false);
    });
    registLoginButton_->setMouseEntered([this] {
        if (isShowPasswordView_) setRegistLoginButtonMouseOn(true);
    });
    registLoginButton_->setMouseExited([this] {
        if (isShowPasswordView_) setRegistLoginButtonMouseOn(false);
    });

    setAutoLoginMouse(false);
    autoLoginButton_->setMouseEntered([this] { setAutoLoginMouse(true); });
    autoLoginButton_->setMouseExited([this] { setAutoLoginMouse(false); });

    // ColorLineButton draws 1 as right-aligned and 0 as left-aligned, so the two link texts line
    // up with the outer edges of the input rows, at 343 and 32.
    forgotPasswordButton_->setTextAlignment(1);
    registButton_->setTextAlignment(0);
    for (ColorLineButton* link : {forgotPasswordButton_, registButton_}) {
        link->setIsHandCursor(true);
        // Turns off the underline on hover; these links answer the pointer with a change of colour
        // instead.
        link->setIsSingleLine(false);
        link->setButtonTitleColor(textGrey());
        link->setTitleY(0);
        link->setFont(toolkit::systemFont(13));
        link->setMouseEntered([link] {
            link->setButtonTitleColor(accentBlue());
            link->reloadButton();
        });
        link->setMouseExited([link] {
            link->setButtonTitleColor(textGrey());
            link->reloadButton();
        });
        link->reloadButton();
    }
    // A nonzero stored value checks the box. Setting the state in code does not emit clicked, so
    // restoring the choice does not write it back.
    autoLoginButton_->setChecked(UserDefaults::standard().integerForKey(QString::fromLatin1(kAutoLoginKey)) != 0);
}

// ---------------------------------------------------------------- modes and looks

void StartUpLoginBaseView::changeHeaderLoginButtonType(bool passwordMode) {
    isShowPasswordView_ = passwordMode;
    const QFont active = toolkit::systemFont(24, true);
    const QFont inactive = toolkit::systemFont(16);
    // Frames as given, origin at the panel's bottom left.
    const QRect pw = passwordMode ? QRect(32, 463, 150, 28) : QRect(32, 463, 100, 20);
    // The separator keeps 10 pixels from the left tab in both modes: 32 + 150 + 10 = 192 in
    // password mode and 32 + 100 + 10 = 142 in code mode. The right tab then starts at 203 or 153.
    // Both tabs have bottom 463, so the titles of height 28 and 20 share their lower edge.
    const QRect sep = passwordMode ? QRect(192, 466, 1, 24) : QRect(142, 466, 1, 24);
    const QRect code = passwordMode ? QRect(203, 463, 140, 20) : QRect(153, 463, 140, 28);
    passwordLoginButton_->setGeometry(rectFromBottomLeft(pw, kPanelHeight));
    lineView_->setGeometry(rectFromBottomLeft(sep, kPanelHeight));
    registLoginButton_->setGeometry(rectFromBottomLeft(code, kPanelHeight));
    passwordLoginButton_->setTitle(QStringLiteral("账号密码登录"), passwordMode ? active : inactive,
                                   passwordMode ? accentBlue() : tabGrey());
    registLoginButton_->setTitle(QStringLiteral("验证码登录"), passwordMode ? inactive : active,
                                 passwordMode ? tabGrey() : accentBlue());
}

// Uses the inactive font of size 16 in both states, so it suits just the tab that is not selected;
// the hover closures in setButton check this first.
void StartUpLoginBaseView::setPasswordLoginButtonMouseOn(bool hovered) {
    passwordLoginButton_->setTitle(QStringLiteral("账号密码登录"), toolkit::systemFont(16),
                                   hovered ? accentBlue() : tabGrey());
}

void StartUpLoginBaseView::setRegistLoginButtonMouseOn(bool hovered) {
    registLoginButton_->setTitle(QStringLiteral("验证码登录"), toolkit::systemFont(16),
                                 hovered ? accentBlue() : tabGrey());
}

void StartUpLoginBaseView::setAutoLoginMouse(bool hovered) {
    // Passes the button's own font back in, so that hovering changes nothing but the colour.
    autoLoginButton_->setTitle(QStringLiteral("自动登录"), autoLoginButton_->font(),
                               hovered ? accentBlue() : textGrey());
}

// ---------------------------------------------------------------- actions

void StartUpLoginBaseView::didClickBackButtonButton() { toolkit::call(BackButtonClick); }
void StartUpLoginBaseView::didClickRegistButton() { toolkit::call(RegistButtonClick); }
void StartUpLoginBaseView::didClickForgotButton() { toolkit::call(ForgotButtonClick); }

void StartUpLoginBaseView::didClickPasswordLoginButton() {
    // A click on the tab that is already active changes nothing. Otherwise the flag and the tab
    // looks change first, then the rows are swapped.
    if (isShowPasswordView_) return;
    changeHeaderLoginButtonType(true);
    registNumView_->setHidden(true);
    passwordView_->setHidden(false);
}

void StartUpLoginBaseView::didClickRegistLoginButton() {
    if (!isShowPasswordView_) return;
    changeHeaderLoginButtonType(false);
    registNumView_->setHidden(false);
    passwordView_->setHidden(true);
}

void StartUpLoginBaseView::controlTextDidChange() {
    const bool phoneOk = phone_.field->text().size() == 11;
    // Counts the field of the current mode and ignores text left in the other one. With 11
    // characters in the phone field, a secret of 5 leaves the form incomplete and one of 6
    // completes it.
    const bool secretOk = isShowPasswordView_ ? passwordField_->text().size() >= 6 : code_.field->text().size() >= 6;
    showComplete(phoneOk && secretOk);
}

void StartUpLoginBaseView::offerPhone(const QString& phone) {
    phone_.field->setText(phone);
    passwordField_->clearTextFeild();
    code_.field->clear();
    // Judged again once all three fields have their final content: the secret is now empty in
    // either mode, so the form counts as incomplete however long the phone number is.
    controlTextDidChange();
}

// Shared by login and the code request. Editing ends and the borders go to rest before the number
// is checked, and this happens even if the check fails; a false result tells the caller to stop.
bool StartUpLoginBaseView::settleFieldsAndCheckPhone() {
    endEditing(this);
    restCodeField();
    passwordField_->hideTextBorderRound();
    return checkMobile(this, phone_.field->text());
}

void StartUpLoginBaseView::didClickLoginButton() {
    if (!canLogin()) return;
    if (!settleFieldsAndCheckPhone()) return;
    const QString phone = phone_.field->text();
    if (isShowPasswordView_) {
        const QString password = passwordField_->text();
        // Empty is tested before too short, so that each case gets its own message: no text asks
        // for a password, "12345" reports the minimum of 6, and six characters go through.
        if (password.isEmpty()) {
            HalvoManager::alertMessageInWindow(QStringLiteral("请输入密码"), this);
            return;
        }
        if (password.size() < 6) {
            HalvoManager::alertMessageInWindow(QStringLiteral("账号密码不能小于6位"), this);
            return;
        }
        if (LoginButtonClick) LoginButtonClick(phone, password);
        // Password mode ends here even when no closure is set, so the code field below is read in
        // code mode only.
        return;
    }
    const QString code = code_.field->text();
    if (code.isEmpty()) {
        HalvoManager::alertMessageInWindow(QStringLiteral("请输入验证码"), this);
        return;
    }
    if (QuicklyLoginButtonClick) QuicklyLoginButtonClick(phone, code);
}

void StartUpLoginBaseView::didClickAutoLoginButton() {
    UserDefaults& d = UserDefaults::standard();
    // By the time clicked is emitted the box already has its new state, so this saves the choice
    // just made. It is stored at once and does not wait for a login.
    d.setInteger(QString::fromLatin1(kAutoLoginKey), autoLoginButton_->isChecked() ? 1 : 0);
    d.synchronize();
}

void StartUpLoginBaseView::didClickPhoneNumberHeaderButton() {
    toggleAreaCodeMenu(this, phoneHeaderMenu_, phone_.view, phone_.arrow, phone_.header);
}

void StartUpLoginBaseView::didClickRegistNumButtonButton() {
    // The button is disabled while a countdown runs; nothing starts a second one.
    if (code_.countdown->running()) return;
    // Checked before the countdown is touched, so a rejected number neither sends a request nor
    // blocks the button.
    if (!settleFieldsAndCheckPhone()) return;
    // The countdown calls the lambda with the number and an answer callback, which is moved on to
    // the room manager; the reply thus goes to the countdown and not through this view. The lambda
    // captures nothing, so it does not depend on the panel still existing.
    code_.countdown->startWithRequest(phone_.field->text(), [](const QString& number, SmsCodeCountdown::Answer answer) {
        HVRoomManager::sharedManager().userGetUserLoginCodeCallBack(number, std::move(answer));
    });
}

