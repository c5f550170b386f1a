// The account side of the start-up view: the panels' reports become REST requests, alerts,
// panel moves and, after a login or registration, the logged-in state and the home view.
#include "ui/startup/StartUpViewController.h"

#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "services/HVRoomManager.h"
#include "services/HalvoManager.h"
#include "services/LiveIMManager.h"
#include "ui/startup/StartUpTexts.h"
#include "ui/startup/account/StartUpLoginBaseView.h"
#include "ui/toolkit/QRTHUD.h"
#include "ui/toolkit/Toolkit.h"

namespace {
QString tr8(const char* s) { return QString::fromUtf8(s); }
}  // namespace

// This is the way out when the profile request in initData fails. Clearing loginRunning_ lets the
// next attempt through, since both login methods return at once while it is set.
void StartUpViewController::loginFailed() {
    loginRunning_ = false;
    QRTHUD2::hide();
    HalvoManager::sharedManager().setLogin(false);
    alert(tr8(startup_text::kLoginFailed));
}

// loginRunning_ is set before the request and stays set on success, because initData carries on
// the same login and clears it when the IM login has answered. A refusal clears it here, as
// nothing follows, and hides the loading mask that the caller put up.
void StartUpViewController::loginWithPhonePassword(const QString& phone, const QString& password) {
    if (loginRunning_) return;
    loginRunning_ = true;
    // The answer can come back after the controller is gone, so the closure holds a QPointer
    // instead of a bare this.
    QPointer<StartUpViewController> self(this);
    HVRoomManager::sharedManager().userLoginPasswordCallBack(
        phone, password, [self, phone](bool ok, const QString&, const QString& message) {
            if (ok) {
                onMainAfter(300, self, [phone](StartUpViewController* c) {
                    HalvoManager::savePhoneNum(phone);
                    c->initData();
                });
                return;
            }
            onMain(self, [message](StartUpViewController* c) {
                c->loginRunning_ = false;
                c->alert(message);
                QRTHUD2::hide();
            });
        });
}

// Works like the password login, with the code in place of the password, but goes on to initData
// without the delay of 300.
void StartUpViewController::quickLoginWithPhoneCode(const QString& phone, const QString& code) {
    if (loginRunning_) return;
    loginRunning_ = true;
    QPointer<StartUpViewController> self(this);
    HVRoomManager::sharedManager().userLoginCodeCallBack(
        phone, code, [self, phone](bool ok, const QString&, const QString& message) {
            onMain(self, [ok, phone, message](StartUpViewController* c) {
                if (ok) {
                    HalvoManager::savePhoneNum(phone);
                    c->initData();
                    return;
                }
                c->loginRunning_ = false;
                QRTHUD2::hide();
                c->alert(message);
            });
        });
}

void StartUpViewController::userRegistPwdCodeNickCompany(const QString& phone, const QString& password,
                                                         const QString& code, const QString& nick,
                                                         const QString& company) {
    // The login that follows a registration counts as one under way.
    if (registRunning_ || loginRunning_) return;
    registRunning_ = true;
    QRTHUD2::showLoadingInView(this);
    QPointer<StartUpViewController> self(this);
    HVRoomManager::sharedManager().userRegisterPasswordCodeNickNameCompanyNameCallBack(
        phone, password, code, nick, company, [self, phone](bool ok, const QString& text) {
            // On success the text is the token: it is neither shown nor kept here.
            const QString message = ok ? QString() : text;
            onMain(self, [ok, phone, message](StartUpViewController* c) {
                c->registRunning_ = false;
                if (!ok) {
                    QRTHUD2::hide();
                    c->alert(message);
                    return;
                }
                HalvoManager::savePhoneNum(phone);
                // Set in the same turn that clears registRunning_, so accountSubmitRefused sees
                // one flag or the other with no gap between the registration and its login.
                c->loginRunning_ = true;
                c->initData();
                // The registration panel closes on its own timer, whether or not initData has
                // finished by then. goHomeView therefore has to cope with a login panel that is
                // still hidden under it.
                runOnMainAfter(300, c, [c] { c->RegistSuccess(); });
            });
        });
}

void StartUpViewController::FindPasswordPasswordCode(const QString& phone, const QString& password,
                                                     const QString& code) {
    if (findPasswordRunning_) return;
    findPasswordRunning_ = true;
    QPointer<StartUpViewController> self(this);
    HVRoomManager::sharedManager().userFindPwdPasswordCodeCallBack(
        phone, password, code, [self, phone](bool ok, const QString& message) {
            onMain(self, [ok, phone, message](StartUpViewController* c) {
                c->findPasswordRunning_ = false;
                QRTHUD2::hide();
                if (!ok) {
                    c->alert(message);
                    return;
                }
                HalvoManager::savePhoneNum(phone);
                // The login panel under the recovery steps offers the number just recovered.
                if (auto* login = qobject_cast<StartUpLoginBaseView*>(c->loginBaseView_.data())) login->offerPhone(phone);
                c->FindPasswordSuccess();
            });
        });
}

// The second half of a login, shared by the password, code and registration paths, which enter
// with loginRunning_ set. It fetches the profile, stores it and marks the user logged in, logs in
// to IM and then opens the home view. loginRunning_ and the loading mask are cleared in
// loginFailed or after the IM answer.
void StartUpViewController::initData() {
    QPointer<StartUpViewController> self(this);
    HVRoomManager::sharedManager().getMySelfInfoCallBack([self](bool ok, const QJsonValue& data, const QString&) {
        const QJsonObject info = json::toObject(data);
        onMain(self, [ok, info](StartUpViewController* c) {
            if (!ok) return c->loginFailed();
            HalvoManager& m = HalvoManager::sharedManager();
            m.setMySelfInfo(info);
            m.setLogin(true);
            // setLogin does its work on a later turn of the main queue; the IM login reads
            // the logged-in identity, so it is queued behind it.
            QPointer<StartUpViewController> again(c);
            onMain(again, [](StartUpViewController* c2) {
                QPointer<StartUpViewController> ref(c2);
                LiveIMManager::sharedManager().loginWithCallback([ref](bool imOk) {
                    onMain(ref, [imOk](StartUpViewController* c3) {
                        c3->loginRunning_ = false;
                        QRTHUD2::hide();
                        if (imOk) {
                            c3->goHomeView();
                            return;
                        }
                        c3->alert(QString::fromUtf8(startup_text::kLoginFailed));
                        // Takes back the setLogin(true) above. The profile was fetched, but
                        // without IM the login doesn't count, and accountSubmitRefused would turn
                        // down a retry if the state stayed.
                        HalvoManager::sharedManager().setLogin(false);
                    });
                });
            });
        });
    });
}

#if __has_include("ui/home/HalvoHomeView.h")
#include "ui/home/HalvoHomeView.h"
#define HV_HAVE_HOME_VIEW 1
#endif

namespace {
// Gives null when the build has no home view header, and goHomeView then skips showing one.
// Otherwise the parent owns the widget.
QWidget* makeHomeView(StartUpViewController* parent) {
#ifdef HV_HAVE_HOME_VIEW
    HalvoHomeView* home = nullptr;
    if constexpr (requires { HalvoHomeView::init(); })
        home = HalvoHomeView::init();
    else
        home = new HalvoHomeView();
    // setParent hides a widget, which is why goHomeView calls show afterwards.
    home->setParent(parent);
    QPointer<StartUpViewController> owner(parent);
    home->LogoutButtonClick = [owner] {
        if (owner) owner->leaveHomeView();
    };
    return home;
#else
    Q_UNUSED(parent);
    return nullptr;
#endif
}
}  // namespace

void StartUpViewController::goHomeView() {
    if (loginBaseView_) {
        // A login panel still covered by registration cannot slide out: it goes at once.
        if (loginBaseView_->isHidden())
            LoginBaseViewHide();
        else
            LoginBaseViewShow();
    }
    // A view that still exists is reused. leaveHomeView drops it, so a new one is built after a
    // logout.
    if (!halvoHomeView_) halvoHomeView_ = makeHomeView(this);
    if (halvoHomeView_) {
        halvoHomeView_->show();
        halvoHomeView_->raise();
    }
    loginOrRegistBtn_->hide();
    joinInteractionBtn_->hide();
}

void StartUpViewController::leaveHomeView() {
    if (QWidget* home = halvoHomeView_.data()) {
        // Cleared first, so a later goHomeView builds a new view instead of raising one that is
        // about to go.
        halvoHomeView_.clear();
        home->hide();
        // This runs inside the view's own LogoutButtonClick closure, so deleting the view outright
        // would destroy the closure while it executes. deleteLater waits for the event loop.
        home->deleteLater();
    }
    joinInteractionBtn_->show();
    loginOrRegistBtn_->show();
}
