// The account panels' toggles and the closures the controller sets on them: each closure
// hops to the main queue before it acts.
#include "ui/startup/StartUpViewController.h"

#include "foundation/Dispatch.h"
#include "services/HalvoManager.h"
#include "ui/startup/StartUpTexts.h"
#include "ui/startup/account/ForgotPasswordFirstView.h"
#include "ui/startup/account/ForgotPasswordSecondView.h"
#include "ui/startup/account/LoginRegistFirstView.h"
#include "ui/startup/account/StartUpLoginBaseView.h"
#include "ui/toolkit/QRTHUD.h"
#include "ui/toolkit/Toolkit.h"

namespace {
// Null both when the panel is gone and when the pointer holds another type, so one test covers the
// two.
template <typename T>
T* as(const QPointer<QWidget>& w) {
    return qobject_cast<T*>(w.data());
}
}  // namespace

// One method opens and closes the panel: the Back closure calls it again to slide the panel out.
// The submit closures copy their values, because the work runs in a later turn, when the strings
// they were given by reference may no longer exist.
void StartUpViewController::LoginBaseViewShow() {
    togglePanel(
        loginBaseView_, nullptr,
        [this]() -> QWidget* {
            auto* p = StartUpLoginBaseView::init();
            p->setBackButtonClick([this] { toolkit::queueOnMain(this, [this] { LoginBaseViewShow(); }); });
            p->setRegistButtonClick([this] { toolkit::queueOnMain(this, [this] { addLoginRegistFirstView(); }); });
            p->setForgotButtonClick([this] { toolkit::queueOnMain(this, [this] { addForgotPasswordView(); }); });
            p->setLoginButtonClick([this](const QString& phone, const QString& password) {
                toolkit::queueOnMain(this, [this, phone, password] {
                    // Return still reaches the panel under the loading mask.
                    if (accountSubmitRefused()) return;
                    // The mask comes after the check. With two Returns queued, the first raises
                    // loginRunning_ inside loginWithPhonePassword and the second stops above,
                    // without showing the mask again.
                    QRTHUD2::showLoadingInView(this);
                    loginWithPhonePassword(phone, password);
                });
            });
            p->setQuicklyLoginButtonClick([this](const QString& phone, const QString& code) {
                toolkit::queueOnMain(this, [this, phone, code] {
                    if (accountSubmitRefused()) return;
                    QRTHUD2::showLoadingInView(this);
                    quickLoginWithPhoneCode(phone, code);
                });
            });
            return p;
        },
        [this] { LoginBaseViewHide(); });
}

// Opens over the login panel, which is the second argument, and closes on the next call. The three
// closures first shut the area-code list, even when a submission is then refused, so it doesn't
// stay open while the panel moves.
void StartUpViewController::addLoginRegistFirstView() {
    togglePanel(
        registFirstView_, loginBaseView_,
        [this]() -> QWidget* {
            auto* p = LoginRegistFirstView::init();
            QPointer<LoginRegistFirstView> ref(p);
            p->setRegistButtonClick([this, ref](const QString& phone, const QString& password, const QString& nick) {
                toolkit::queueOnMain(this, [this, ref, phone, password, nick] {
                    if (ref) ref->closeRoomIdMenu();
                    if (accountSubmitRefused()) return;
                    // This panel supplies neither a code nor a company, so both go as null
                    // strings.
                    userRegistPwdCodeNickCompany(phone, password, QString(), nick, QString());
                });
            });
            p->setBackButtonClick([this, ref] {
                toolkit::queueOnMain(this, [this, ref] {
                    if (ref) ref->closeRoomIdMenu();
                    addLoginRegistFirstView();
                });
            });
            p->setBgButtonIsShow([this, ref](bool show) {
                toolkit::queueOnMain(this, [this, ref, show] {
                    if (ref) ref->closeRoomIdMenu();
                    showHideBgButton(show);
                });
            });
            return p;
        },
        {});
}

// Step 1 of password recovery. Its submit closure receives a phone and a code and hands them to
// step 2, which keeps them until the new password is submitted.
void StartUpViewController::addForgotPasswordView() {
    togglePanel(
        forgotPasswordFirstView_, loginBaseView_,
        [this]() -> QWidget* {
            auto* p = ForgotPasswordFirstView::init();
            p->setForgotButtonClick([this](const QString& phone, const QString& code) {
                toolkit::queueOnMain(this, [this, phone, code] {
                    // A second check answered while step 2 slides in (Return on step 1 again)
                    // would slide it back out.
                    if (forgotPasswordSecondView_ && !forgotPasswordSecondView_->isHidden()) return;
                    // The toggle has to come first: on the first pass it creates step 2, and
                    // without it the cast below would find nothing to fill.
                    addForgotPasswordNextView();
                    if (auto* second = as<ForgotPasswordSecondView>(forgotPasswordSecondView_)) {
                        second->setPhoneNum(phone);
                        second->setCode(code);
                    }
                });
            });
            QPointer<ForgotPasswordFirstView> ref(p);
            p->setBackButtonClick([this, ref] {
                toolkit::queueOnMain(this, [this, ref] {
                    // Leaving step 1 calls clearView on both steps, since step 2 may hold the
                    // phone and code handed over from here.
                    addForgotPasswordView();
                    if (ref) ref->clearView();
                    if (auto* second = as<ForgotPasswordSecondView>(forgotPasswordSecondView_)) second->clearView();
                });
            });
            return p;
        },
        {});
}

// Step 2, opened over step 1. Its Back closure just toggles it and clears nothing; going forward
// again overwrites the phone and code.
void StartUpViewController::addForgotPasswordNextView() {
    togglePanel(
        forgotPasswordSecondView_, forgotPasswordFirstView_,
        [this]() -> QWidget* {
            auto* p = ForgotPasswordSecondView::init();
            QPointer<ForgotPasswordSecondView> ref(p);
            p->setForgotSuccessClick([this, ref] {
                toolkit::queueOnMain(this, [this, ref] {
                    // Also while the success alert is up: the code has been used.
                    if (!ref || findPasswordRunning_ || dimmer()) return;
                    QRTHUD2::showLoadingInView(this);
                    FindPasswordPasswordCode(ref->phoneNum(), ref->password(), ref->code());
                });
            });
            p->setBackButtonClick([this] { toolkit::queueOnMain(this, [this] { addForgotPasswordNextView(); }); });
            return p;
        },
        {});
}

// loginRunning_ covers the time from the login request to the IM answer, and registRunning_ the
// registration request before it. Password recovery isn't included here; findPasswordRunning_
// guards it.
bool StartUpViewController::accountSubmitRefused() const {
    // A login panel whose login has succeeded is on its way out (behind the home view) and
    // Return still reaches it: logged in, it takes no second login or registration.
    return loginRunning_ || registRunning_ || HalvoManager::sharedManager().isLogin();
}

// Unwinds the recovery once the alert is answered: the background button goes, step 2 slides out,
// and after a delay of 300 step 1 follows, which leaves the login panel. FindPasswordPasswordCode
// has already offered the number to that panel.
void StartUpViewController::FindPasswordSuccess() {
    toolkit::queueOnMain(this, [this] {
        showHideBgButton(true);
        HalvoManager::sharedManager().showAlertNormalSendTitleForWindowCanclebackReturnback(
            QString::fromUtf8(startup_text::kPasswordChanged), QStringLiteral("好的"), window(), {}, [this] {
                toolkit::queueOnMain(this, [this] {
                    showHideBgButton(false);
                    // The cast guards the toggle: with no panel there, addForgotPasswordNextView
                    // would open one instead of closing it.
                    if (auto* second = as<ForgotPasswordSecondView>(forgotPasswordSecondView_)) {
                        addForgotPasswordNextView();
                        second->clearView();
                    }
                    runOnMainAfter(300, this, [this] {
                        if (auto* first = as<ForgotPasswordFirstView>(forgotPasswordFirstView_)) {
                            addForgotPasswordView();
                            first->clearView();
                        }
                    });
                });
            });
    });
}

void StartUpViewController::RegistSuccess() {
    toolkit::queueOnMain(this, [this] {
        // Runs some time after initData has started. If the panel has already gone, toggling would
        // open a new one, so nothing is done.
        if (auto* regist = as<LoginRegistFirstView>(registFirstView_)) {
            regist->clearView();
            addLoginRegistFirstView();
        }
    });
}
