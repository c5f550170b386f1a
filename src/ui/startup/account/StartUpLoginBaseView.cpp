#include "ui/startup/account/StartUpLoginBaseView.h"

#include <QKeyEvent>
#include <QLabel>

#include "foundation/Geometry.h"
#include "foundation/ImageCatalogue.h"
#include "foundation/UserDefaults.h"
#include "services/HVRoomManager.h"
#include "services/HalvoManager.h"
#include "ui/startup/account/AccountSupport.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/Toolkit.h"

using namespace account;

namespace {
constexpr const char* kAutoLoginKey = "is.auto.login";


void plainField(QLineEdit* f, const QString& placeholder) {
    f->setFrame(false);
    QPalette pal = f->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, toolkit::rgb(51, 51, 51));
    f->setPalette(pal);
    f->setPlaceholderText(placeholder);
}
}  // namespace

StartUpLoginBaseView::StartUpLoginBaseView(QWidget* parent) : QWidget(parent) {
    resize(kPanelWidth, kPanelHeight);
    setWhiteBackground(this);
    buildViews();
    countdown_ = std::make_unique<account::SmsCodeCountdown>(this, registNumButton_, [this] { msSetRegistNumButton(false); });
    setTextFeild();
    setTextFeildCell();
    setButton();
}

StartUpLoginBaseView::~StartUpLoginBaseView() = default;

void StartUpLoginBaseView::buildViews() {
    closeButton_ = new ColorImageButton(this);
    closeButton_->setGeometry(331, 16, 28, 28);
    passwordLoginButton_ = new AccountTitleButton(this);
    lineView_ = new QLabel(this);
    lineView_->setAutoFillBackground(true);
    QPalette linePal = lineView_->palette();
    linePal.setColor(QPalette::Window, restingGrey());
    lineView_->setPalette(linePal);
    registLoginButton_ = new AccountTitleButton(this);

    phoneNumberView_ = new MouseOnView(this);
    phoneNumberView_->setGeometry(32, 170, 311, 42);
    phoneNumberHeader_ = new CustomTextField(phoneNumberView_);
    phoneNumberHeader_->setGeometry(2, 0, 50, 42);
    plainField(phoneNumberHeader_, QString());
    phoneNumberHeader_->setText(QStringLiteral("+86"));
    // Reached by a click only, so that the number field is the first one focused.
    phoneNumberHeader_->setFocusPolicy(Qt::ClickFocus);
    phoneNumberHeaderButton_ = new PasswordShowButton(phoneNumberView_);
    phoneNumberHeaderButton_->setGeometry(50, 13, 16, 16);
    phoneNumberHeaderButton_->setIconSize(QSize(16, 16));
    phoneNumberHeaderButton_->setFocusPolicy(Qt::NoFocus);
    phoneNumberFeild_ = new CustomTextField(phoneNumberView_);
    phoneNumberFeild_->setGeometry(70, 0, 237, 42);
    plainField(phoneNumberFeild_, QStringLiteral("请输入手机号码"));

    passwordView_ = new QWidget(this);
    passwordView_->setGeometry(32, 228, 311, 42);

    registNumView_ = new QWidget(this);
    registNumView_->setGeometry(32, 228, 311, 42);
    registNumFeild_ = new CustomTextField(registNumView_);
    registNumFeild_->setGeometry(0, 0, 199, 42);
    plainField(registNumFeild_, QStringLiteral("请输入验证码"));
    registNumButton_ = new PasswordShowButton(registNumView_);
    registNumButton_->setGeometry(207, 0, 104, 42);
    registNumButton_->setFont(toolkit::systemFont(14));
    registNumButton_->setFocusPolicy(Qt::NoFocus);

    autoLoginButton_ = new AccountCheckButton(this);
    autoLoginButton_->setGeometry(32, 290, 100, 20);
    autoLoginButton_->setFont(toolkit::systemFont(13));
    autoLoginButton_->setFocusPolicy(Qt::NoFocus);
    forgotPasswordButton_ = new ColorLineButton(this);
    forgotPasswordButton_->setGeometry(243, 290, 100, 20);
    forgotPasswordButton_->setButtonTitle(QStringLiteral("忘记密码?"));
    forgotPasswordButton_->setFocusPolicy(Qt::NoFocus);

    loginButton_ = new PasswordShowButton(this);
    loginButton_->setGeometry(32, 326, 311, 44);
    loginButton_->setFont(toolkit::systemFont(16));
    loginButton_->setFocusPolicy(Qt::NoFocus);

    registButton_ = new ColorLineButton(this);
    registButton_->setGeometry(32, 386, 120, 20);
    registButton_->setButtonTitle(QStringLiteral("新用户注册"));
    registButton_->setFocusPolicy(Qt::NoFocus);

    connect(closeButton_, &QPushButton::clicked, this, [this] { didClickBackButtonButton(); });
    connect(passwordLoginButton_, &QPushButton::clicked, this, [this] { didClickPasswordLoginButton(); });
    connect(registLoginButton_, &QPushButton::clicked, this, [this] { didClickRegistLoginButton(); });
    connect(registButton_, &QPushButton::clicked, this, [this] { didClickRegistButton(); });
    connect(loginButton_, &QPushButton::clicked, this, [this] { didClickLoginButton(); });
    connect(forgotPasswordButton_, &QPushButton::clicked, this, [this] { didClickForgotButton(); });
    connect(autoLoginButton_, &QPushButton::clicked, this, [this] { didClickAutoLoginButton(); });
    connect(phoneNumberHeaderButton_, &QPushButton::clicked, this, [this] { didClickPhoneNumberHeaderButton(); });
    connect(registNumButton_, &QPushButton::clicked, this, [this] { didClickRegistNumButtonButton(); });
    for (QLineEdit* f : {static_cast<QLineEdit*>(phoneNumberFeild_), static_cast<QLineEdit*>(registNumFeild_)})
        connect(f, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });

    // Return is the login button's key equivalent.
    setReturnAction(this, [this] { didClickLoginButton(); });
}

void StartUpLoginBaseView::setTextFeild() {
    setLayerBorder(phoneNumberView_, restingGrey());
    setLayerBorder(registNumFeild_, restingGrey());
    registNumView_->setHidden(true);
    setNumberFormatter(phoneNumberFeild_);

    passwordField_ = PassWordTextField::init(passwordView_);
    passwordField_->setGeometry(0, 0, 311, 42);
    for (QLineEdit* f : {static_cast<QLineEdit*>(passwordField_->showTextField()),
                         static_cast<QLineEdit*>(passwordField_->hideTextField())}) {
        f->setPlaceholderText(QStringLiteral("请输入密码"));
        connect(f, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
    }
    passwordField_->setBorderRoundColor(false);

    phoneNumberView_->setMouseEntered([this] { setLayerBorder(phoneNumberView_, accentBlue()); });
    phoneNumberView_->setMouseExited([this] {
        if (!phoneNumberView_->isSelect()) setLayerBorder(phoneNumberView_, restingGrey());
    });
    registNumFeild_->setMouseEntered([this] { setLayerBorder(registNumFeild_, accentBlue()); });
    registNumFeild_->setMouseExited([this] {
        if (!registNumFeild_->isSelect()) setLayerBorder(registNumFeild_, restingGrey());
    });
}

void StartUpLoginBaseView::focusPhoneRow() {
    setLayerBorder(phoneNumberView_, accentBlue());
    phoneNumberView_->setIsSelect(true);
    restCodeField();
    passwordField_->hideTextBorderRound();
}

void StartUpLoginBaseView::focusCodeField() {
    setLayerBorder(phoneNumberView_, restingGrey());
    phoneNumberView_->setIsSelect(false);
    setLayerBorder(registNumFeild_, accentBlue());
    registNumFeild_->setIsSelect(true);
}

void StartUpLoginBaseView::focusPasswordField() {
    setLayerBorder(phoneNumberView_, restingGrey());
    phoneNumberView_->setIsSelect(false);
    registNumFeild_->setIsSelect(false);
}

void StartUpLoginBaseView::restCodeField() {
    setLayerBorder(registNumFeild_, restingGrey());
    registNumFeild_->setIsSelect(false);
}

void StartUpLoginBaseView::setTextFeildCell() {
    phoneNumberFeild_->cell()->setTextFieldCellClick([this] { toolkit::queueOnMain(this, [this] { focusPhoneRow(); }); });
    phoneNumberHeader_->cell()->setTextFieldCellClick(
        [this] { toolkit::queueOnMain(this, [this] { focusPhoneRow(); }); });
    registNumFeild_->cell()->setTextFieldCellClick([this] { toolkit::queueOnMain(this, [this] { focusCodeField(); }); });
    // The password box reports on the main queue already, after drawing its own focus border.
    passwordField_->setTextFieldSelected([this] { focusPasswordField(); });
}

void StartUpLoginBaseView::setButton() {
    styleMainButton(loginButton_, QStringLiteral("登录"), waitingBlue());
    changeHeaderLoginButtonType(true);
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

    forgotPasswordButton_->setTextAlignment(1);
    registButton_->setTextAlignment(0);
    for (ColorLineButton* link : {forgotPasswordButton_, registButton_}) {
        link->setIsHandCursor(true);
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
    canLogin_ = false;
    autoLoginButton_->setChecked(UserDefaults::standard().integerForKey(QString::fromLatin1(kAutoLoginKey)) != 0);

    registNumButton_->setLayerBorder(accentBlue(), 1);
    registNumButton_->setLayerCornerRadius(4);
    msSetRegistNumButton(false);
    registNumButton_->setMouseEntered([this] {
        if (countdown_->seconds() == 0) msSetRegistNumButton(true);
    });
    registNumButton_->setMouseExited([this] {
        if (countdown_->seconds() == 0) msSetRegistNumButton(false);
    });

    closeButton_->setButtonImage(images::iconNamed(QStringLiteral("StartUpJoinRoomCloseIcon")));
    closeButton_->setButtonMouseOnImage(images::iconNamed(QStringLiteral("StartUpJoinRoomCloseIcon")));
    closeButton_->setButtonMouseDownImage(images::iconNamed(QStringLiteral("StartUpJoinRoomCloseIcon")));
    closeButton_->setIcon(images::iconNamed(QStringLiteral("StartUpJoinRoomCloseIcon")));
    resetAreaCodeArrow(phoneNumberHeaderButton_);

    prefillPhoneField(phoneNumberFeild_);
}

// ---------------------------------------------------------------- modes and looks

void StartUpLoginBaseView::changeHeaderLoginButtonType(bool passwordMode) {
    isShowPasswordView_ = passwordMode;
    const QFont active = toolkit::systemFont(24, true);
    const QFont inactive = toolkit::systemFont(16);
    // Frames as given, origin at the panel's bottom left.
    const QRect pw = passwordMode ? QRect(32, 463, 150, 28) : QRect(32, 463, 100, 20);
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

void StartUpLoginBaseView::setPasswordLoginButtonMouseOn(bool hovered) {
    passwordLoginButton_->setTitle(QStringLiteral("账号密码登录"), toolkit::systemFont(16),
                                   hovered ? accentBlue() : tabGrey());
}

void StartUpLoginBaseView::setRegistLoginButtonMouseOn(bool hovered) {
    registLoginButton_->setTitle(QStringLiteral("验证码登录"), toolkit::systemFont(16),
                                 hovered ? accentBlue() : tabGrey());
}

void StartUpLoginBaseView::setAutoLoginMouse(bool hovered) {
    autoLoginButton_->setTitle(QStringLiteral("自动登录"), autoLoginButton_->font(),
                               hovered ? accentBlue() : textGrey());
}

void StartUpLoginBaseView::msSetRegistNumButton(bool highlighted) {
    registNumButton_->setLayerBackgroundColor(highlighted ? accentBlue() : QColor(Qt::white));
    registNumButton_->setText(QStringLiteral("获取验证码"));
    setTitleColor(registNumButton_, highlighted ? QColor(Qt::white) : accentBlue());
}

// ---------------------------------------------------------------- actions

void StartUpLoginBaseView::didClickBackButtonButton() { toolkit::call(BackButtonClick); }
void StartUpLoginBaseView::didClickRegistButton() { toolkit::call(RegistButtonClick); }
void StartUpLoginBaseView::didClickForgotButton() { toolkit::call(ForgotButtonClick); }

void StartUpLoginBaseView::didClickPasswordLoginButton() {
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
    const bool phoneOk = phoneNumberFeild_->text().size() == 11;
    const bool secretOk = isShowPasswordView_ ? passwordField_->text().size() >= 6 : registNumFeild_->text().size() >= 6;
    if (phoneOk && secretOk) {
        canLogin_ = true;
        loginButton_->setLayerBackgroundColor(accentBlue());
    } else if (canLogin_) {
        canLogin_ = false;
        loginButton_->setLayerBackgroundColor(waitingBlue());
    }
}

void StartUpLoginBaseView::didClickLoginButton() {
    if (!canLogin_) return;
    endEditing(this);
    restCodeField();
    passwordField_->hideTextBorderRound();

    const QString phone = phoneNumberFeild_->text();
    if (phone.isEmpty()) {
        HalvoManager::alertMessageInWindow(QStringLiteral("请输入手机号码"), this);
        return;
    }
    if (!HalvoManager::valiMobile(phone)) {
        HalvoManager::alertMessageInWindow(QStringLiteral("手机号码格式错误"), this);
        return;
    }
    if (isShowPasswordView_) {
        const QString password = passwordField_->text();
        if (password.isEmpty()) {
            HalvoManager::alertMessageInWindow(QStringLiteral("请输入密码"), this);
            return;
        }
        if (password.size() < 6) {
            HalvoManager::alertMessageInWindow(QStringLiteral("账号密码不能小于6位"), this);
            return;
        }
        if (LoginButtonClick) LoginButtonClick(phone, password);
        return;
    }
    const QString code = registNumFeild_->text();
    if (code.isEmpty()) {
        HalvoManager::alertMessageInWindow(QStringLiteral("请输入验证码"), this);
        return;
    }
    if (QuicklyLoginButtonClick) QuicklyLoginButtonClick(phone, code);
}

void StartUpLoginBaseView::didClickAutoLoginButton() {
    UserDefaults& d = UserDefaults::standard();
    d.setInteger(QString::fromLatin1(kAutoLoginKey), autoLoginButton_->isChecked() ? 1 : 0);
    d.synchronize();
}

void StartUpLoginBaseView::didClickPhoneNumberHeaderButton() {
    toggleAreaCodeMenu(this, phoneHeaderMenu_, phoneNumberView_, phoneNumberHeaderButton_, phoneNumberHeader_);
}

void StartUpLoginBaseView::didClickRegistNumButtonButton() {
    // The button is disabled while a countdown runs; nothing starts a second one.
    if (countdown_->running()) return;
    endEditing(this);
    restCodeField();
    passwordField_->hideTextBorderRound();

    const QString phone = phoneNumberFeild_->text();
    if (phone.isEmpty()) {
        HalvoManager::alertMessageInWindow(QStringLiteral("请输入手机号码"), this);
        return;
    }
    if (!HalvoManager::valiMobile(phone)) {
        HalvoManager::alertMessageInWindow(QStringLiteral("手机号码格式错误"), this);
        return;
    }
    countdown_->startWithRequest(phone, [](const QString& number, account::SmsCodeCountdown::Answer answer) {
        HVRoomManager::sharedManager().userGetUserLoginCodeCallBack(number, std::move(answer));
    });
}

void StartUpLoginBaseView::reSetLiveTime() { countdown_->tick(); }
