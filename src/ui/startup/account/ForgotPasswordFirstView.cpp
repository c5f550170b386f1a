/*
 * Builds the first recovery panel, keeps its main button in step with the typed text and talks to
 * the service. Edits run through controlTextDidChange, which decides whether number and code are
 * complete. The SMS button validates the number and leaves the request to the shared countdown,
 * whose running state blocks a repeat. The main button sends number and code for checking, with
 * `checking_` set until the answer arrives, and the owner's callback runs only on acceptance.
 */
#include "ui/startup/account/ForgotPasswordFirstView.h"

#include <QPointer>

#include "foundation/Dispatch.h"
#include "services/HVRoomManager.h"
#include "services/HalvoManager.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/QRTHUD.h"
#include "ui/toolkit/Toolkit.h"

using namespace account;

ForgotPasswordFirstView::ForgotPasswordFirstView(QWidget* parent) : AccountCodePanelFrame(parent) {
    buildViews();
}

ForgotPasswordFirstView::~ForgotPasswordFirstView() = default;

void ForgotPasswordFirstView::buildViews() {
    backButton_ = addBackButton([this] { didClickBackButtonButton(); });
    addTitle(QRect(32, 100, 311, 34), QStringLiteral("找回密码"));

    phone_ = addPhoneRow(this, 170, [this] { focusPhoneRow(); }, [this] { phoneNumberHeaderButton(); },
                         [this] { controlTextDidChange(); });

    addCodeRow(this, QPoint(32, 228), [this] { focusCodeField(); }, [this] { controlTextDidChange(); },
               [this] { didClickRegistNumButtonButton(); });

    nextButton_ = addMainButton(QRect(32, 300, 311, 44), QStringLiteral("下一步"), paleBlue(),
                                [this] { didClickLoginButtonButton(); });
}

// The phone row and the code field take the focus border in turn, so focusing one has to reset the
// other.
void ForgotPasswordFirstView::focusPhoneRow() {
    showFocus(phone_.view, true);
    showFocus(code_.field, false);
}

void ForgotPasswordFirstView::focusCodeField() {
    showFocus(phone_.view, false);
    showFocus(code_.field, true);
}

// ---------------------------------------------------------------- operations

void ForgotPasswordFirstView::controlAction() { hideAreaCodeMenu(phoneHeaderMenu_, phone_.arrow); }

void ForgotPasswordFirstView::closeRoomIdMenu() {
    controlAction();
    // The drop-down is hidden at once, while the end of editing and the border reset are queued; a
    // caller must not expect the resting borders as soon as this method returns.
    toolkit::queueOnMain(this, [this] {
        endEditing(this);
        showFocus(phone_.view, false);
        showFocus(code_.field, false);
    });
}

void ForgotPasswordFirstView::clearView() {
    showComplete(false);
    showFocus(phone_.view, false);
    closeRoomIdMenu();
}

void ForgotPasswordFirstView::phoneNumberHeaderButton() {
    toggleAreaCodeMenu(this, phoneHeaderMenu_, phone_.view, phone_.arrow, phone_.header);
}

void ForgotPasswordFirstView::controlTextDidChange() {
    // Only lengths count here: "138" with a six-character code is complete, a full number with
    // five characters is not. Whether the number is valid is left to checkMobile on the click.
    showComplete(!phone_.field->text().isEmpty() && code_.field->text().size() >= 6);
}

void ForgotPasswordFirstView::didClickBackButtonButton() { toolkit::call(BackButtonClick); }

void ForgotPasswordFirstView::didClickRegistNumButtonButton() {
    // The button is disabled while a countdown runs; nothing starts a second one.
    if (code_.countdown->running()) return;
    endEditing(this);
    showFocus(code_.field, false);

    const QString phone = phone_.field->text();
    // The number is checked before the countdown starts, so a refused number does not cost the
    // user a 60-second wait.
    if (!checkMobile(this, phone)) return;
    code_.countdown->startWithRequest(phone, [](const QString& number, SmsCodeCountdown::Answer answer) {
        HVRoomManager::sharedManager().userGetFindPwdCodeCallBack(number, std::move(answer));
    });
}

void ForgotPasswordFirstView::didClickLoginButtonButton() {
    // One check at a time: a second answer would slide step 2 back out.
    if (!canLogin() || checking_) return;
    const QString phone = phone_.field->text();
    const QString code = code_.field->text();
    if (!checkMobile(this, phone)) return;
    if (code.isEmpty()) {
        HalvoManager::alertMessageInWindow(QStringLiteral("请输入验证码"), this);
        return;
    }
    // The answer may come after the panel is destroyed. The guarded pointers then read as null, so
    // the callback skips the members.
    QPointer<ForgotPasswordFirstView> self(this);
    QPointer<QWidget> win(this);  // its alerts go with the panel
    // Set before the request goes out, so that even an immediate answer finds the flag set and
    // clears it.
    checking_ = true;
    QRTHUD2::showLoadingInView(parentWidget() ? parentWidget() : this);
    HVRoomManager::sharedManager().checkCodeCodeCallBack(phone, code, [self, win](bool ok, const QString& message) {
        runOnMain([self, win, ok, message] {
            // The loading display is removed before the panel is tested, so it also goes when the
            // panel no longer exists. The flag is cleared for both outcomes, which lets the user
            // try again after a refusal.
            QRTHUD2::hide();
            if (self) self->checking_ = false;
            if (!ok) {
                HalvoManager::alertMessageInWindow(message, win.data());
                return;
            }
            // The fields as they read now: edits made during the check are what step 2 gets.
            if (self && self->ForgotButtonClick)
                self->ForgotButtonClick(self->phone_.field->text(), self->code_.field->text());
        });
    });
}
