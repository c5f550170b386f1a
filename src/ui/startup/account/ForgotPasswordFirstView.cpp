#include "ui/startup/account/ForgotPasswordFirstView.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>

#include "foundation/Dispatch.h"
#include "foundation/ImageCatalogue.h"
#include "services/HVRoomManager.h"
#include "services/HalvoManager.h"
#include "ui/startup/account/AccountSupport.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/QRTHUD.h"
#include "ui/toolkit/Toolkit.h"

using namespace account;

namespace {

void plainField(QLineEdit* f, const QString& placeholder) {
    f->setFrame(false);
    QPalette pal = f->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, toolkit::rgb(51, 51, 51));
    f->setPalette(pal);
    f->setPlaceholderText(placeholder);
}
}  // namespace

ForgotPasswordFirstView::ForgotPasswordFirstView(QWidget* parent) : QWidget(parent) {
    resize(kPanelWidth, kPanelHeight);
    setWhiteBackground(this);
    buildViews();
    countdown_ = std::make_unique<account::SmsCodeCountdown>(this, registNumButton_, [this] { msSetRegistNumButton(false); });
    setButtonColor();
    setLayerBorder(phoneNumberView_, restingGrey());
    setLayerBorder(passwordField_, restingGrey());
    initViewBlock();
}

ForgotPasswordFirstView::~ForgotPasswordFirstView() = default;

void ForgotPasswordFirstView::buildViews() {
    backButton_ = new ColorImageButton(this);
    backButton_->setGeometry(331, 16, 28, 28);

    auto* title = new QLabel(this);
    title->setGeometry(32, 100, 311, 34);
    title->setTextFormat(Qt::PlainText);
    title->setFont(toolkit::systemFont(24, true));
    title->setText(QStringLiteral("找回密码"));
    QPalette titlePal = title->palette();
    titlePal.setColor(QPalette::WindowText, toolkit::rgb(51, 51, 51));
    title->setPalette(titlePal);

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
    phoneNumberFeild_ = new CustomTextField(phoneNumberView_);
    phoneNumberFeild_->setGeometry(70, 0, 237, 42);
    plainField(phoneNumberFeild_, QStringLiteral("请输入手机号码"));

    passwordField_ = new CustomTextField(this);
    passwordField_->setGeometry(32, 228, 199, 42);
    plainField(passwordField_, QStringLiteral("请输入验证码"));
    registNumButton_ = new PasswordShowButton(this);
    registNumButton_->setGeometry(239, 228, 104, 42);
    registNumButton_->setFont(toolkit::systemFont(14));

    nextButton_ = new PasswordShowButton(this);
    nextButton_->setGeometry(32, 300, 311, 44);
    nextButton_->setFont(toolkit::systemFont(16));

    for (QPushButton* b : {static_cast<QPushButton*>(backButton_), static_cast<QPushButton*>(phoneNumberHeaderButton_),
                           static_cast<QPushButton*>(registNumButton_), static_cast<QPushButton*>(nextButton_)})
        b->setFocusPolicy(Qt::NoFocus);
    connect(registNumButton_, &QPushButton::clicked, this, [this] { didClickRegistNumButtonButton(); });
    connect(nextButton_, &QPushButton::clicked, this, [this] { didClickLoginButtonButton(); });
    connect(backButton_, &QPushButton::clicked, this, [this] { didClickBackButtonButton(); });
    connect(phoneNumberHeaderButton_, &QPushButton::clicked, this, [this] { phoneNumberHeaderButton(); });
    for (QLineEdit* f : {static_cast<QLineEdit*>(phoneNumberFeild_), static_cast<QLineEdit*>(passwordField_)})
        connect(f, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });

    // Return is the key equivalent of "下一步".
    setReturnAction(this, [this] { didClickLoginButtonButton(); });
}

void ForgotPasswordFirstView::setButtonColor() {
    styleMainButton(nextButton_, QStringLiteral("下一步"), paleBlue());
    prefillPhoneField(phoneNumberFeild_);
    phoneNumberFeild_->cell()->setTextFieldCellClick(
        [this] { toolkit::queueOnMain(this, [this] { focusPhoneRow(); }); });
    phoneNumberHeader_->cell()->setTextFieldCellClick(
        [this] { toolkit::queueOnMain(this, [this] { focusPhoneRow(); }); });
    passwordField_->cell()->setTextFieldCellClick([this] { toolkit::queueOnMain(this, [this] { focusCodeField(); }); });

    registNumButton_->setLayerBorder(accentBlue(), 1);
    registNumButton_->setLayerCornerRadius(4);
    msSetRegistNumButton(false);
    registNumButton_->setMouseEntered([this] {
        if (countdown_->seconds() == 0) msSetRegistNumButton(true);
    });
    registNumButton_->setMouseExited([this] {
        if (countdown_->seconds() == 0) msSetRegistNumButton(false);
    });
}

void ForgotPasswordFirstView::initViewBlock() {
    setNumberFormatter(phoneNumberFeild_);
    phoneNumberView_->setMouseEntered([this] { setLayerBorder(phoneNumberView_, accentBlue()); });
    phoneNumberView_->setMouseExited([this] {
        if (!phoneNumberView_->isSelect()) setLayerBorder(phoneNumberView_, restingGrey());
    });
    passwordField_->setMouseEntered([this] { setLayerBorder(passwordField_, accentBlue()); });
    passwordField_->setMouseExited([this] {
        if (!passwordField_->isSelect()) setLayerBorder(passwordField_, restingGrey());
    });
    const QIcon close = images::iconNamed(QStringLiteral("StartUpJoinRoomCloseIcon"));
    backButton_->setButtonImage(close);
    backButton_->setButtonMouseOnImage(close);
    backButton_->setButtonMouseDownImage(close);
    backButton_->setIcon(close);
    resetAreaCodeArrow(phoneNumberHeaderButton_);
}

void ForgotPasswordFirstView::focusPhoneRow() {
    setLayerBorder(phoneNumberView_, accentBlue());
    phoneNumberView_->setIsSelect(true);
    setLayerBorder(passwordField_, restingGrey());
    passwordField_->setIsSelect(false);
}

void ForgotPasswordFirstView::focusCodeField() {
    setLayerBorder(phoneNumberView_, restingGrey());
    phoneNumberView_->setIsSelect(false);
    setLayerBorder(passwordField_, accentBlue());
    passwordField_->setIsSelect(true);
}

void ForgotPasswordFirstView::msSetRegistNumButton(bool highlighted) {
    registNumButton_->setLayerBackgroundColor(highlighted ? accentBlue() : QColor(Qt::white));
    registNumButton_->setText(QStringLiteral("获取验证码"));
    setTitleColor(registNumButton_, highlighted ? QColor(Qt::white) : accentBlue());
}

// ---------------------------------------------------------------- operations

void ForgotPasswordFirstView::controlAction() { hideAreaCodeMenu(phoneHeaderMenu_, phoneNumberHeaderButton_); }

void ForgotPasswordFirstView::closeRoomIdMenu() {
    controlAction();
    toolkit::queueOnMain(this, [this] {
        endEditing(this);
        setLayerBorder(phoneNumberView_, restingGrey());
        phoneNumberView_->setIsSelect(false);
        setLayerBorder(passwordField_, restingGrey());
        passwordField_->setIsSelect(false);
    });
}

void ForgotPasswordFirstView::clearView() {
    if (canLogin_) {
        canLogin_ = false;
        nextButton_->setLayerBackgroundColor(paleBlue());
    }
    setLayerBorder(phoneNumberView_, restingGrey());
    phoneNumberView_->setIsSelect(false);
    closeRoomIdMenu();
}

void ForgotPasswordFirstView::phoneNumberHeaderButton() {
    toggleAreaCodeMenu(this, phoneHeaderMenu_, phoneNumberView_, phoneNumberHeaderButton_, phoneNumberHeader_);
}

void ForgotPasswordFirstView::controlTextDidChange() {
    if (!phoneNumberFeild_->text().isEmpty() && passwordField_->text().size() >= 6) {
        canLogin_ = true;
        nextButton_->setLayerBackgroundColor(accentBlue());
    } else if (canLogin_) {
        canLogin_ = false;
        nextButton_->setLayerBackgroundColor(paleBlue());
    }
}

void ForgotPasswordFirstView::didClickBackButtonButton() { toolkit::call(BackButtonClick); }

void ForgotPasswordFirstView::didClickRegistNumButtonButton() {
    // The button is disabled while a countdown runs; nothing starts a second one.
    if (countdown_->running()) return;
    endEditing(this);
    setLayerBorder(passwordField_, restingGrey());
    passwordField_->setIsSelect(false);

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
        HVRoomManager::sharedManager().userGetFindPwdCodeCallBack(number, std::move(answer));
    });
}

void ForgotPasswordFirstView::reSetLiveTime() { countdown_->tick(); }

void ForgotPasswordFirstView::didClickLoginButtonButton() {
    // One check at a time: a second answer would slide step 2 back out.
    if (!canLogin_ || checking_) return;
    const QString phone = phoneNumberFeild_->text();
    const QString code = passwordField_->text();
    if (phone.isEmpty()) {
        HalvoManager::alertMessageInWindow(QStringLiteral("请输入手机号码"), this);
        return;
    }
    if (!HalvoManager::valiMobile(phone)) {
        HalvoManager::alertMessageInWindow(QStringLiteral("手机号码格式错误"), this);
        return;
    }
    if (code.isEmpty()) {
        HalvoManager::alertMessageInWindow(QStringLiteral("请输入验证码"), this);
        return;
    }
    QPointer<ForgotPasswordFirstView> self(this);
    QPointer<QWidget> win(this);  // its alerts go with the panel
    checking_ = true;
    QRTHUD2::showLoadingInView(parentWidget() ? parentWidget() : this);
    HVRoomManager::sharedManager().checkCodeCodeCallBack(phone, code, [self, win](bool ok, const QString& message) {
        runOnMain([self, win, ok, message] {
            QRTHUD2::hide();
            if (self) self->checking_ = false;
            if (!ok) {
                HalvoManager::alertMessageInWindow(message, win.data());
                return;
            }
            // The fields as they read now: edits made during the check are what step 2 gets.
            if (self && self->ForgotButtonClick)
                self->ForgotButtonClick(self->phoneNumberFeild_->text(), self->passwordField_->text());
        });
    });
}
