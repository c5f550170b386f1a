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

ForgotPasswordFirstView::ForgotPasswordFirstView(QWidget* parent) : AccountPanelFrame(parent) {
    buildViews();
}

ForgotPasswordFirstView::~ForgotPasswordFirstView() = default;

void ForgotPasswordFirstView::buildViews() {
    backButton_ = addBackButton([this] { didClickBackButtonButton(); });
    backButton_->setFocusPolicy(Qt::NoFocus);
    addTitle(QRect(32, 100, 311, 34), QStringLiteral("找回密码"));

    const PhoneRow phone = addPhoneRow(
        this, 170, [this] { focusPhoneRow(); }, [this] { phoneNumberHeaderButton(); },
        [this] { controlTextDidChange(); });
    phoneNumberView_ = phone.view;
    phoneNumberHeader_ = phone.header;
    phoneNumberHeaderButton_ = phone.arrow;
    phoneNumberFeild_ = phone.field;

    CodeRow code = addCodeRow(
        this, this, QPoint(32, 228), [this] { focusCodeField(); }, [this] { controlTextDidChange(); });
    passwordField_ = code.field;
    registNumButton_ = code.button;
    countdown_ = std::move(code.countdown);
    connect(registNumButton_, &QPushButton::clicked, this, [this] { didClickRegistNumButtonButton(); });

    nextButton_ = addMainButton(QRect(32, 300, 311, 44), QStringLiteral("下一步"), paleBlue(),
                                [this] { didClickLoginButtonButton(); });
}

void ForgotPasswordFirstView::focusPhoneRow() {
    showFocus(phoneNumberView_, true);
    showFocus(passwordField_, false);
}

void ForgotPasswordFirstView::focusCodeField() {
    showFocus(phoneNumberView_, false);
    showFocus(passwordField_, true);
}

void ForgotPasswordFirstView::msSetRegistNumButton(bool highlighted) { styleCodeButton(registNumButton_, highlighted); }

// ---------------------------------------------------------------- operations

void ForgotPasswordFirstView::controlAction() { hideAreaCodeMenu(phoneHeaderMenu_, phoneNumberHeaderButton_); }

void ForgotPasswordFirstView::closeRoomIdMenu() {
    controlAction();
    toolkit::queueOnMain(this, [this] {
        endEditing(this);
        showFocus(phoneNumberView_, false);
        showFocus(passwordField_, false);
    });
}

void ForgotPasswordFirstView::clearView() {
    showComplete(false);
    showFocus(phoneNumberView_, false);
    closeRoomIdMenu();
}

void ForgotPasswordFirstView::phoneNumberHeaderButton() {
    toggleAreaCodeMenu(this, phoneHeaderMenu_, phoneNumberView_, phoneNumberHeaderButton_, phoneNumberHeader_);
}

void ForgotPasswordFirstView::controlTextDidChange() {
    showComplete(!phoneNumberFeild_->text().isEmpty() && passwordField_->text().size() >= 6);
}

void ForgotPasswordFirstView::didClickBackButtonButton() { toolkit::call(BackButtonClick); }

void ForgotPasswordFirstView::didClickRegistNumButtonButton() {
    // The button is disabled while a countdown runs; nothing starts a second one.
    if (countdown_->running()) return;
    endEditing(this);
    showFocus(passwordField_, false);

    const QString phone = phoneNumberFeild_->text();
    if (!checkMobile(this, phone)) return;
    countdown_->startWithRequest(phone, [](const QString& number, account::SmsCodeCountdown::Answer answer) {
        HVRoomManager::sharedManager().userGetFindPwdCodeCallBack(number, std::move(answer));
    });
}

void ForgotPasswordFirstView::reSetLiveTime() { countdown_->tick(); }

void ForgotPasswordFirstView::didClickLoginButtonButton() {
    // One check at a time: a second answer would slide step 2 back out.
    if (!canLogin() || checking_) return;
    const QString phone = phoneNumberFeild_->text();
    const QString code = passwordField_->text();
    if (!checkMobile(this, phone)) return;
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
