// The account side of the start-up view: the panels' reports become REST requests, alerts,
// panel moves and, after a login or registration, the logged-in state and the home view.
#include "ui/startup/StartUpViewController.h"

#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "services/HVRoomManager.h"
#include "services/HalvoManager.h"
#include "services/LiveIMManager.h"
#include "ui/startup/StartUpTexts.h"
#include "ui/toolkit/QRTHUD.h"
#include "ui/toolkit/Toolkit.h"

namespace {
QString tr8(const char* s) { return QString::fromUtf8(s); }
}  // namespace

void StartUpViewController::loginFailed() {
    QRTHUD2::hide();
    HalvoManager::sharedManager().setLogin(false);
    alert(tr8(startup_text::kLoginFailed));
}

void StartUpViewController::loginWithPhonePassword(const QString& phone, const QString& password) {
    HVRoomManager::sharedManager().userLoginPasswordCallBack(
        phone, password, [this, phone](bool ok, const QString&, const QString& message) {
            if (ok) {
                runOnMainAfter(300, this, [this, phone] {
                    HalvoManager::savePhoneNum(phone);
                    initData();
                });
                return;
            }
            toolkit::queueOnMain(this, [this, message] {
                alert(message);
                QRTHUD2::hide();
            });
        });
}

void StartUpViewController::quickLoginWithPhoneCode(const QString& phone, const QString& code) {
    HVRoomManager::sharedManager().userLoginCodeCallBack(
        phone, code, [this, phone](bool ok, const QString&, const QString& message) {
            toolkit::queueOnMain(this, [this, ok, phone, message] {
                if (ok) {
                    HalvoManager::savePhoneNum(phone);
                    initData();
                    return;
                }
                QRTHUD2::hide();
                alert(message);
            });
        });
}

void StartUpViewController::userRegistPwdCodeNickCompany(const QString& phone, const QString& password,
                                                         const QString& code, const QString& nick,
                                                         const QString& company) {
    HVRoomManager::sharedManager().userRegisterPasswordCodeNickNameCompanyNameCallBack(
        phone, password, code, nick, company, [this, phone](bool ok, const QString& text) {
            // On success the text is the token: it is not shown or kept here.
            const QString message = ok ? QString() : text;
            toolkit::queueOnMain(this, [this, ok, phone, message] {
                if (!ok) {
                    QRTHUD2::hide();
                    alert(message);
                    return;
                }
                HalvoManager::savePhoneNum(phone);
                initData();
                runOnMainAfter(300, this, [this] { RegistSuccess(); });
            });
        });
}

void StartUpViewController::FindPasswordPasswordCode(const QString& phone, const QString& password,
                                                     const QString& code) {
    HVRoomManager::sharedManager().userFindPwdPasswordCodeCallBack(
        phone, password, code, [this, phone](bool ok, const QString& message) {
            toolkit::queueOnMain(this, [this, ok, phone, message] {
                QRTHUD2::hide();
                if (!ok) {
                    alert(message);
                    return;
                }
                HalvoManager::savePhoneNum(phone);
                FindPasswordSuccess();
            });
        });
}

void StartUpViewController::initData() {
    HVRoomManager::sharedManager().getMySelfInfoCallBack([this](bool ok, const QJsonValue& data, const QString&) {
        const QJsonObject info = json::toObject(data);
        toolkit::queueOnMain(this, [this, ok, info] {
            if (!ok) return loginFailed();
            HalvoManager& m = HalvoManager::sharedManager();
            m.setMySelfInfo(info);
            m.setLogin(true);
            // setLogin does its work on a later turn of the main queue; the IM login reads
            // the logged-in identity, so it is queued behind it.
            toolkit::queueOnMain(this, [this] {
                LiveIMManager::sharedManager().loginWithCallback([this](bool imOk) {
                    toolkit::queueOnMain(this, [this, imOk] {
                        QRTHUD2::hide();
                        if (imOk) {
                            goHomeView();
                            return;
                        }
                        alert(tr8(startup_text::kLoginFailed));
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
QWidget* makeHomeView(QWidget* parent) {
#ifdef HV_HAVE_HOME_VIEW
    HalvoHomeView* home = nullptr;
    if constexpr (requires { HalvoHomeView::init(); })
        home = HalvoHomeView::init();
    else
        home = new HalvoHomeView();
    home->setParent(parent);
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
    if (!halvoHomeView_) halvoHomeView_ = makeHomeView(this);
    if (halvoHomeView_) {
        halvoHomeView_->show();
        halvoHomeView_->raise();
    }
    loginOrRegistBtn_->hide();
    joinInteractionBtn_->hide();
}
