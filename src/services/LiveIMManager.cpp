#include "services/LiveIMManager.h"

#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Paths.h"
#include "foundation/ServiceSettings.h"
#include "foundation/SysLog.h"
#include "foundation/UserDefaults.h"
#include "services/ErrorLogManager.h"
#include "services/GenerateTestUserSig.h"
#include "services/HalvoManager.h"
#include "services/TXIMErrorCodeEnum.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QUrl>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>

namespace {

QString sig(int code, const QString& desc) { return QStringLiteral("%1    %2").arg(code).arg(desc); }

// Profile entries for the log: contact details are left out.
QString describeEntries(const std::map<QString, QVariant>& entries) {
    QStringList parts;
    for (const auto& [k, v] : entries) {
        if (k.endsWith(QLatin1String("phoneNum")) || k.endsWith(QLatin1String("Email"))) {
            parts << k + QStringLiteral("=<hidden>");
            continue;
        }
        parts << k + QLatin1Char('=') +
                     (v.typeId() == QMetaType::QByteArray ? QString::fromUtf8(v.toByteArray()) : v.toString());
    }
    return QStringLiteral("{%1}").arg(parts.join(QStringLiteral(", ")));
}

bool mkpath(const QString& dir) { return QDir().mkpath(dir); }

}  // namespace

LiveIMManager& LiveIMManager::sharedManager() {
    static LiveIMManager* instance = [] {
        auto* m = new LiveIMManager(TIMManager::sharedInstance());  // lives to the end of the process
        return m;
    }();
    return *instance;
}

LiveIMManager::LiveIMManager(TIMManager& sdk) : sdk_(sdk), context_(new QObject) {
    if (QCoreApplication* app = QCoreApplication::instance()) context_->moveToThread(app->thread());
    initIM();
    // The network back: a lost session is tried at once rather than after its delay.
    NotificationCenter::defaultCenter().addObserver(
        context_, QStringLiteral("halvo.network.is.change"), [this](const QVariantMap& info) {
            if (!info.value(QStringLiteral("reachable")).toBool()) return;
            sdk_.reconnectNow();
            runOnMainAfter(0, context_, [this] {
                if (reloginPending_) relogin();
            });
        });
}

LiveIMManager::~LiveIMManager() {
    delete context_;
    sdk_.removeMessageListener(this);
    TIMSdkConfig none;
    sdk_.initSdk(none);
    sdk_.setUserConfig(TIMUserConfig{});
}

void LiveIMManager::initIM() {
    TIMSdkConfig config;
    config.setSdkAppId(ServiceSettings::current().imAppId);
    config.setConnListener(this);
    config.setLogLevel(0);
    sdk_.initSdk(config);
    sdk_.addMessageListener(this);
    TIMUserConfig user;
    user.setUserStatusListener(this);
    user.setUploadProgressListener(this);
    sdk_.setUserConfig(user);
    QMutexLocker lock(&mutex_);
    isFirstOpen_ = true;
}

void LiveIMManager::writeErrorLine(int code, const QString& desc) {
    ErrorLogManager::sharedManager().writeStatsLog(
        QStringLiteral("%1  %2  %3").arg(code).arg(desc, TXIMErrorCodeEnum::errorMessageWithCode(code)));
}

// --- identity ---------------------------------------------------------------------------------

LiveIMManager::User LiveIMManager::currentUser() {
    HalvoManager& hm = HalvoManager::sharedManager();
    return {hm.isLogin(), hm.mySelfInfo()};
}

QString LiveIMManager::identityOf(const User& u) {
    if (u.isLogin) return json::str(u.info, QStringLiteral("userId"));
    UserDefaults& d = UserDefaults::standard();
    QString id = d.stringForKey(QLatin1String(kGuestIdentifierKey));
    if (id.isEmpty()) {
        // A random identity per installation: nothing about the machine leaves it.
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        d.setString(QLatin1String(kGuestIdentifierKey), id);
        d.synchronize();
    }
    return id;
}

void LiveIMManager::withUser(std::function<void(const User&)> fn) {
    if (isMainThread()) {
        fn(currentUser());
        return;
    }
    runOnMain([fn = std::move(fn)] { fn(currentUser()); });
}

QString LiveIMManager::GetHardwareSerialNumber() const { return identityOf(currentUser()); }

// --- login --------------------------------------------------------------------------------

void LiveIMManager::loginWithCallback(std::function<void(bool)> block) {
    auto once = std::make_shared<std::function<void(bool)>>(std::move(block));
    auto done = [once](bool ok) {
        if (*once) {
            auto b = std::move(*once);
            *once = nullptr;
            b(ok);
        }
    };
    withUser([this, done](const User& u) {
        const QString id = identityOf(u);
        const int status = sdk_.getLoginStatus();
        if (status == TIM_STATUS_LOGOUT) {
            doLogin(id, u, done);
            return;
        }
        if (status == TIM_STATUS_LOGINED && sdk_.getLoginUser() == id) {
            sdk_.runOnCallbackThread([done] { done(true); });
            return;
        }
        // Another identity (or a login under way): the current identity wins.
        sdk_.logout([this, id, u, done] { doLogin(id, u, done); },
                    [this, id, u, done](int code, const QString& desc) {
                        writeErrorLine(code, desc);
                        doLogin(id, u, done);
                    });
    });
}

void LiveIMManager::doLogin(const QString& id, const User& u, std::function<void(bool)> block) {
    sdk_.autoLogin(id, [this, u, block] {
        pushProfile(u);
        block(true);
    }, [this, id, u, block](int, const QString&) {
        TIMLoginParam param;
        param.setIdentifier(id);
        param.setUserSig(GenerateTestUserSig::genTestUserSig(id));
        sdk_.login(param, [this, u, block] {
            pushProfile(u);
            block(true);
        }, [this, u, block](int code, const QString& desc) {
            sysLog(QStringLiteral("%1  %2").arg(code).arg(desc));
            writeErrorLine(code, desc);
            pushProfile(u);
            block(false);
        });
    });
}

void LiveIMManager::logout() {
    {
        // The profile was the logged-out identity's.
        QMutexLocker lock(&mutex_);
        myselfInfo_.reset();
    }
    runOnMainAfter(0, context_, [this] {
        ++reloginSerial_;  // a deliberate logout ends the re-login attempts
        reloginPending_ = false;
    });
    sdk_.logout([] {}, [](int code, const QString& desc) { writeErrorLine(code, desc); });
}

std::map<QString, QVariant> LiveIMManager::profileEntries(const QJsonObject& info) {
    const QString userId = json::isNullOrMissing(info, QStringLiteral("userId"))
                               ? QStringLiteral("0")
                               : json::str(info, QStringLiteral("userId"));
    return {
        {QLatin1String(TIMProfileTypeKey_Nick), json::str(info, QStringLiteral("nickName"))},
        {QLatin1String(TIMProfileTypeKey_FaceUrl), json::str(info, QStringLiteral("avatar"))},
        {QStringLiteral("Tag_Profile_Custom_UserId"), userId.toUtf8()},
        {QStringLiteral("Tag_Profile_Custom_phoneNum"), json::str(info, QStringLiteral("mobile"))},
        {QLatin1String(TIMProfileTypeKey_Gender), json::integer(info, QStringLiteral("sex")) == 1 ? 2 : 1},
        {QStringLiteral("Tag_Profile_Custom_Email"), json::str(info, QStringLiteral("email"))},
        {QStringLiteral("Tag_Profile_Custom_Company"), json::str(info, QStringLiteral("companyName"))},
        {QStringLiteral("Tag_Profile_Custom_Area"), json::str(info, QStringLiteral("location"))},
        {QLatin1String(TIMProfileTypeKey_AllowType), 1},
    };
}

void LiveIMManager::updataMyselfInfo() {
    withUser([this](const User& u) { pushProfile(u); });
}

void LiveIMManager::pushProfile(const User& u) {
    sysLog(QStringLiteral("1111111"));
    if (!u.isLogin) return;
    const auto entries = profileEntries(u.info);
    sdk_.friendshipManager().modifySelfProfile(entries, [this, entries] {
        sysLog(QStringLiteral("updataMyselfInfo=%1").arg(describeEntries(entries)));
        reSetMyselfInfo();
    }, [](int code, const QString& desc) {
        writeErrorLine(code, desc);
        sysLog(QStringLiteral("updataMyselfInfo  %1").arg(sig(code, desc)));
    });
}

void LiveIMManager::reSetMyselfInfo() {
    sdk_.friendshipManager().getSelfProfile([this](TIMUserProfile p) {
        QMutexLocker lock(&mutex_);
        myselfInfo_ = std::make_unique<TIMUserProfile>(std::move(p));
    }, [](int code, const QString& desc) {
        writeErrorLine(code, desc);
        sysLog(QStringLiteral("reSetMyselfInfo  %1").arg(sig(code, desc)));
    });
}

void LiveIMManager::getMyselfInfo(std::function<void(TIMUserProfile)> block) {
    {
        QMutexLocker lock(&mutex_);
        if (myselfInfo_) {
            TIMUserProfile p = *myselfInfo_;
            lock.unlock();
            if (block) block(p);
            return;
        }
    }
    sdk_.friendshipManager().getSelfProfile([this, block](TIMUserProfile p) {
        {
            QMutexLocker lock(&mutex_);
            myselfInfo_ = std::make_unique<TIMUserProfile>(p);
        }
        if (block) block(p);
    }, [](int code, const QString& desc) {
        writeErrorLine(code, desc);
        sysLog(QStringLiteral("reSetMyselfInfo  %1").arg(sig(code, desc)));
    });
}

bool LiveIMManager::hasMyselfInfo() const {
    QMutexLocker lock(&mutex_);
    return myselfInfo_ != nullptr;
}

TIMUserProfile LiveIMManager::myselfInfo() const {
    QMutexLocker lock(&mutex_);
    return myselfInfo_ ? *myselfInfo_ : TIMUserProfile{};
}

void LiveIMManager::onForceOffline() {
    sysLog(QStringLiteral("踢下线通知"));
    HalvoManager::sharedManager().setLogin(false);
    NotificationCenter::defaultCenter().post(QStringLiteral("myself.logout.define"),
                                             {{QStringLiteral("message"), QStringLiteral("当前账号在其他地方登陆！")}});
}

// Re-logins run from the main queue, where the identity is read.
void LiveIMManager::onUserSigExpired() {
    runOnMainAfter(0, context_, [this] { relogin(); });
}

void LiveIMManager::onReConnFailed(int code, const QString& err) {
    sysLog(QStringLiteral("onConnFailed=%1,%2").arg(code).arg(err));
    runOnMainAfter(0, context_, [this] { relogin(); });
}

void LiveIMManager::onReConnSucc() { restoreRoom(); }

void LiveIMManager::relogin() {
    const quint64 serial = ++reloginSerial_;
    reloginPending_ = false;
    loginWithCallback([this, serial](bool ok) {
        runOnMainAfter(0, context_, [this, serial, ok] {
            if (serial != reloginSerial_) return;  // a newer attempt, or a logout, came since
            if (ok) {
                reloginAttempt_ = 0;
                restoreRoom();
            } else {
                scheduleRelogin();
            }
        });
    });
}

void LiveIMManager::scheduleRelogin() {
    qint64 delay = kReloginFirstMs;
    for (int i = 0; i < reloginAttempt_ && delay < kReloginMaxMs; ++i) delay *= 2;
    delay = std::min<qint64>(delay, kReloginMaxMs);
    delay = TIMManager::spreadDelayMs(int(delay));
    ++reloginAttempt_;
    reloginPending_ = true;
    const quint64 serial = reloginSerial_;
    sysLog(QStringLiteral("IM login again in %1 ms").arg(delay));
    runOnMainAfter(int(delay), context_, [this, serial] {
        if (serial == reloginSerial_ && reloginPending_) relogin();
    });
}

bool LiveIMManager::roomWanted() const {
    QMutexLocker lock(&mutex_);
    return roomWanted_;
}

void LiveIMManager::restoreRoom() {
    if (!roomWanted()) return;
    const QString room = roomId();
    joinRoomGroup(room, false, [this, room](int result) {
        if (result == 1) {
            sysLog(QStringLiteral("IM room group entered again"));
            return;
        }
        // Refused while the session stands: again shortly. Lost again: the layer's own
        // restore (or the re-login) comes back here when it succeeds.
        if (sdk_.getLoginStatus() != TIM_STATUS_LOGINED) return;
        runOnMainAfter(kRoomRetryMs, context_, [this, room] {
            if (roomWanted() && roomId() == room) restoreRoom();
        });
    });
}

void LiveIMManager::onConnFailed(int code, const QString& err) {
    sysLog(QStringLiteral("onConnFailed=%1,%2").arg(code).arg(err));
}

// --- room group -----------------------------------------------------------------------------

void LiveIMManager::enterRoomWithRoomId(const QString& roomId, std::function<void(int)> callback) {
    {
        QMutexLocker lock(&mutex_);
        roomId_ = roomId;
        roomWanted_ = true;
    }
    if (sdk_.getLoginStatus() == TIM_STATUS_LOGOUT) {
        loginWithCallback([this, roomId, callback](bool ok) {
            if (!ok) {
                if (callback) callback(0);
                return;
            }
            joinRoomGroup(roomId, true, callback);
        });
        return;
    }
    joinRoomGroup(roomId, false, callback);
}

void LiveIMManager::joinRoomGroup(const QString& roomId, bool pathA, std::function<void(int)> callback) {
    auto joined = [this, roomId, callback] {
        {
            QMutexLocker lock(&mutex_);
            roomcovn_ = sdk_.getConversation(TIM_GROUP, roomId);
        }
        if (callback) callback(1);
        dispatch([&roomId](LiveIMListener& l) { l.onRoomGroupEntered(roomId); });
    };
    TIMGroupManager& groups = sdk_.groupManager();
    groups.joinGroup(roomId, QString(), joined, [this, roomId, pathA, callback, joined, &groups](int code, const QString& desc) {
        sysLog(QStringLiteral("111  %1").arg(sig(code, desc)));
        if (pathA) writeErrorLine(code, desc);
        if (code == 10013) {
            joined();
            return;
        }
        TIMCreateGroupInfo info;
        info.setGroup(roomId);
        info.setGroupType(QLatin1String(kGroupType));
        groups.createGroup(info, [this, callback, joined, &groups](const QString& groupId) {
            groups.joinGroup(groupId, QString(), joined, [callback](int code, const QString& desc) {
                sysLog(QStringLiteral("222  %1").arg(sig(code, desc)));
                writeErrorLine(code, desc);
                if (callback) callback(code);
            });
        }, [callback](int code, const QString& desc) {
            sysLog(QStringLiteral("333  %1").arg(sig(code, desc)));
            writeErrorLine(code, desc);
            if (callback) callback(code);
        });
    });
}

void LiveIMManager::sendUserInMessage(const QString& text, std::function<void(bool)> callback) {
    sendRoomText(text, false, std::move(callback));
}

TIMMessagePtr LiveIMManager::sendMessage(const QString& text, std::function<void(bool)> callback) {
    return sendRoomText(text, true, std::move(callback));
}

TIMMessagePtr LiveIMManager::sendRoomText(const QString& text, bool echo, std::function<void(bool)> callback) {
    TIMConversationPtr conv;
    {
        QMutexLocker lock(&mutex_);
        if (!roomcovn_) roomcovn_ = sdk_.getConversation(TIM_GROUP, roomId_);
        conv = roomcovn_;
    }
    auto msg = std::make_shared<TIMMessage>();
    auto elem = std::make_shared<TIMTextElem>();
    elem->setText(text);
    msg->addElem(elem);
    const QString groupId = conv->getReceiver();
    conv->sendMessage(msg, [this, msg, echo, groupId, callback] {
        if (echo) dispatch([&](LiveIMListener& l) { l.onReceiveRoomMsg(msg, groupId); });
        if (callback) callback(true);
    }, [callback](int code, const QString& desc) {
        writeErrorLine(code, desc);
        if (callback) callback(false);
    });
    return msg;
}

void LiveIMManager::levelRoom() {
    {
        QMutexLocker lock(&mutex_);
        roomWanted_ = false;
    }
    const QString group = roomId();
    withUser([this, group](const User& u) {
        const bool guest = !u.isLogin;
        sdk_.groupManager().quitGroup(group, [this, guest] {
            if (guest) sdk_.logout([] {}, [](int code, const QString& desc) { writeErrorLine(code, desc); });
        }, [](int code, const QString& desc) { writeErrorLine(code, desc); });
    });
}

void LiveIMManager::addIMListener(const std::shared_ptr<LiveIMListener>& listener) {
    QMutexLocker lock(&mutex_);
    hasListenerList_ = true;
    if (!listener) return;
    if (std::find(socketIMListeners_.begin(), socketIMListeners_.end(), listener) != socketIMListeners_.end()) return;
    socketIMListeners_.push_back(listener);
}

void LiveIMManager::removeIMListener(const std::shared_ptr<LiveIMListener>& listener) {
    QMutexLocker lock(&mutex_);
    if (!hasListenerList_ || !listener) return;
    socketIMListeners_.erase(std::remove(socketIMListeners_.begin(), socketIMListeners_.end(), listener),
                             socketIMListeners_.end());
}

int LiveIMManager::listenerCount() const {
    QMutexLocker lock(&mutex_);
    return int(socketIMListeners_.size());
}

// A copy of the list taken under the lock: listeners may add or remove listeners while called.
void LiveIMManager::dispatch(const std::function<void(LiveIMListener&)>& call) const {
    std::vector<std::shared_ptr<LiveIMListener>> copy;
    {
        QMutexLocker lock(&mutex_);
        copy = socketIMListeners_;
    }
    for (const auto& l : copy) call(*l);
}

QString LiveIMManager::roomId() const {
    QMutexLocker lock(&mutex_);
    return roomId_;
}

TIMConversationPtr LiveIMManager::roomcovn() const {
    QMutexLocker lock(&mutex_);
    return roomcovn_;
}

void LiveIMManager::getHistory(std::function<void(const std::vector<TIMMessagePtr>*)> block) {
    TIMConversationPtr conv;
    {
        QMutexLocker lock(&mutex_);
        if (!roomcovn_) roomcovn_ = sdk_.getConversation(TIM_GROUP, roomId_);
        conv = roomcovn_;
    }
    conv->getMessage(100, nullptr, [block](std::vector<TIMMessagePtr> msgs) {
        if (block) block(&msgs);
    }, [block](int code, const QString& desc) {
        writeErrorLine(code, desc);
        if (block) block(nullptr);
    });
}

void LiveIMManager::joinGroup(const QString& groupId, std::function<void(bool)> callback) {
    sdk_.groupManager().joinGroup(groupId, QString(), [callback] { if (callback) callback(true); },
                                  [callback](int code, const QString& desc) {
                                      sysLog(QStringLiteral("加入qun %1").arg(desc));
                                      writeErrorLine(code, desc);
                                      if (callback) callback(false);
                                  });
}

void LiveIMManager::quitGroup(const QString& groupId, std::function<void(bool)> callback) {
    sdk_.groupManager().quitGroup(groupId, [callback] { if (callback) callback(true); },
                                  [callback](int code, const QString& desc) {
                                      sysLog(QStringLiteral("退出群 %1").arg(desc));
                                      writeErrorLine(code, desc);
                                      if (callback) callback(false);
                                  });
}

void LiveIMManager::deleteGroup(const QString& groupId, std::function<void(bool)> callback) {
    sdk_.groupManager().deleteGroup(groupId, [callback] { if (callback) callback(true); },
                                    [callback](int code, const QString& desc) {
                                        sysLog(QStringLiteral("解散群 %1").arg(desc));
                                        writeErrorLine(code, desc);
                                        if (callback) callback(false);
                                    });
}

void LiveIMManager::getGroupList(std::function<void(const std::vector<TIMGroupInfo>*)> block) {
    sdk_.groupManager().getGroupList([block](std::vector<TIMGroupInfo> groups) {
        if (block) block(&groups);
    }, [block](int code, const QString& desc) {
        sysLog(QStringLiteral("getGroupListError %1").arg(desc));
        writeErrorLine(code, desc);
        if (block) block(nullptr);
    });
}

// --- incoming -------------------------------------------------------------------------------

void LiveIMManager::onNewMessage(const std::vector<TIMMessagePtr>& msgs) {
    // Ids, senders and element kinds only: texts can carry contact details or passwords.
    sysLog(QStringLiteral("onNewMessage %1").arg(describeMessages(msgs)));
    if (msgs.empty()) return;
    std::vector<std::shared_ptr<LiveIMListener>> copy;
    {
        QMutexLocker lock(&mutex_);
        copy = socketIMListeners_;
    }
    for (const TIMMessagePtr& msg : msgs) {
        if (!msg) continue;
        const TIMConversationType type = msg->conversationType();
        const TIMElemPtr first = msg->getElem(0);
        if (type == TIM_GROUP) {
            for (const auto& l : copy) l->onReceiveRoomMsg(msg, msg->conversationReceiver());
        } else if (type == TIM_SYSTEM) {
            if (first && first->type() == TIMElemType::ProfileSystem) {
                sysLog(QStringLiteral("收到好友修改资料消息 %1").arg(static_cast<TIMProfileSystemElem*>(first.get())->fromUser));
                for (const auto& l : copy) l->onReceiveFriendInfoChangeMsg(msg);
            } else if (first && first->type() == TIMElemType::SNSSystem) {
                auto* sns = static_cast<TIMSNSSystemElem*>(first.get());
                const int t = sns->snsType();
                if (t == 3) {
                    if (!sns->users.empty()) removeCachedConversation(sns->users.front().identifier);
                    for (const auto& l : copy) l->onReceivePendencyMsg(msg);
                } else if (t == 2) {
                    for (const auto& l : copy) l->onReceiveDeleteFriendMsg(msg);
                } else if (t == 1) {
                    for (const auto& l : copy) l->onReceiveAddFriendMsg(msg);
                }
                sysLog(QStringLiteral("收到关系链变更消息 %1").arg(t));
            }
            for (const auto& l : copy) l->onReceiveSystemMsg(msg);
        } else {
            if (first && first->type() == TIMElemType::Sound)
                saveAudioSound(std::static_pointer_cast<TIMSoundElem>(first), [](bool) {});
            else if (first && first->type() == TIMElemType::File)
                saveFileMsg(std::static_pointer_cast<TIMFileElem>(first), [](bool) {});
            else if (first && first->type() == TIMElemType::Image)
                saveImageMsg(std::static_pointer_cast<TIMImageElem>(first), [](bool) {});
            for (const auto& l : copy) l->onReceiveP2PMsg(msg);
            runOnMainAfter(100, context_, [this] { reSetBadge(); });
        }
    }
}

void LiveIMManager::onConnSucc() {
    sysLog(QStringLiteral("收到网络连接成功消息"));
    dispatch([](LiveIMListener& l) { l.onReceiveNetworkConnect(); });
}

void LiveIMManager::onDisconnect(int, const QString&) {
    sysLog(QStringLiteral("收到网络连接失败消息"));
    dispatch([](LiveIMListener& l) { l.onReceiveNetworkDisConnect(); });
}

// --- one-to-one -----------------------------------------------------------------------------

void LiveIMManager::enterPerson(const QString& userId, std::function<void(bool)> callback) {
    withUser([this, userId, callback](const User& u) {
        const QString own = identityOf(u);
        TIMConversationPtr old = p2pcovn();
        if (old && old->getReceiver() == own) {
            if (TIMMessagePtr last = old->getLastMsg()) old->setReadMessage(last, [this] { reSetBadge(); }, {});
        }
        TIMConversationPtr conv = sdk_.getConversation(TIM_C2C, userId);
        const bool listed = hasConversation(userId);
        {
            QMutexLocker lock(&mutex_);
            p2pcovn_ = conv;
            if (!listed) {
                noTalkConversationArray_.erase(
                    std::remove_if(noTalkConversationArray_.begin(), noTalkConversationArray_.end(),
                                   [&](const TIMConversationPtr& c) { return c->getReceiver() == conv->getReceiver(); }),
                    noTalkConversationArray_.end());
                noTalkConversationArray_.push_back(conv);
            }
        }
        if (callback) callback(true);
    });
}

void LiveIMManager::setReadMessage(const QString& userId) {
    TIMConversationPtr conv = p2pcovn();
    if (!conv || conv->getReceiver() != userId) return;
    conv->setReadMessage(conv->getLastMsg(), [this] { reSetBadge(); }, {});
}

TIMConversationPtr LiveIMManager::p2pcovn() const {
    QMutexLocker lock(&mutex_);
    return p2pcovn_;
}

std::vector<TIMConversationPtr> LiveIMManager::noTalkConversationArray() const {
    QMutexLocker lock(&mutex_);
    return noTalkConversationArray_;
}

void LiveIMManager::getP2pHistory(std::function<void(const std::vector<TIMMessagePtr>*)> block) {
    TIMConversationPtr conv = p2pcovn();
    if (!conv) return;
    conv->getMessage(100, nullptr, [block](std::vector<TIMMessagePtr> msgs) {
        if (block) block(&msgs);
    }, [block](int, const QString&) {
        if (block) block(nullptr);
    });
}

void LiveIMManager::sendP2P(const TIMElemPtr& elem, std::function<void(TIMMessagePtr)> callback) {
    TIMConversationPtr conv = p2pcovn();
    if (!conv) return;
    auto msg = std::make_shared<TIMMessage>();
    msg->addElem(elem);
    conv->sendMessage(msg, [msg, callback] { if (callback) callback(msg); }, [](int code, const QString& desc) {
        sysLog(QStringLiteral("333  %1").arg(sig(code, desc)));
        writeErrorLine(code, desc);
    });
}

void LiveIMManager::sendP2PTextMsg(const QString& text, std::function<void(TIMMessagePtr)> callback) {
    auto e = std::make_shared<TIMTextElem>();
    e->setText(text);
    sendP2P(e, std::move(callback));
}

void LiveIMManager::sendP2PPictureMsg(const QString& path, std::function<void(TIMMessagePtr)> callback) {
    auto e = std::make_shared<TIMImageElem>();
    e->setPath(path);
    sendP2P(e, std::move(callback));
}

void LiveIMManager::sendP2PFileMsg(const QString& path, const QString& name, qint32 size,
                                   std::function<void(TIMMessagePtr)> callback) {
    auto e = std::make_shared<TIMFileElem>();
    e->setPath(path);
    e->setFilename(name);
    e->setFileSize(size);
    sendP2P(e, std::move(callback));
}

QByteArray LiveIMManager::roomShareInvite(const QString& title, const QString& description, const QString& roomId,
                                          const QString& password, const QString& startTime, const QString& link,
                                          const QString& type) {
    const QJsonObject o{{QStringLiteral("_hLink"), link},           {QStringLiteral("_hPassword"), password},
                        {QStringLiteral("_hRoomId"), roomId},       {QStringLiteral("_hTitle"), title},
                        {QStringLiteral("_hDescription"), description}, {QStringLiteral("_hStartTime"), startTime},
                        {QStringLiteral("_hType"), type}};
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

void LiveIMManager::sendShareTitleDescriptionRoomIdPasswordStartTimeLinkReceiveIdType(
    const QString& title, const QString& description, const QString& roomId, const QString& password,
    const QString& startTime, const QString& link, const QString& receiveId, const QString& type,
    std::function<void(bool)> callback) {
    auto e = std::make_shared<TIMCustomElem>();
    e->setData(roomShareInvite(title, description, roomId, password, startTime, link, type));
    auto msg = std::make_shared<TIMMessage>();
    msg->addElem(e);
    sdk_.getConversation(TIM_C2C, receiveId)->sendMessage(msg, [callback] { if (callback) callback(true); },
                                                          [callback](int code, const QString& desc) {
                                                              sysLog(QStringLiteral("333  %1").arg(sig(code, desc)));
                                                              writeErrorLine(code, desc);
                                                              if (callback) callback(false);
                                                          });
}

void LiveIMManager::getConversationListCallBack(std::function<void(std::vector<TIMConversationPtr>)> block) {
    withUser([this, block](const User& u) {
        const QString own = identityOf(u);
        const std::vector<TIMConversationPtr> all = sdk_.getConversationList();
        std::vector<TIMConversationPtr> noTalk;
        {
            QMutexLocker lock(&mutex_);
            noTalk = std::move(noTalkConversationArray_);
            noTalkConversationArray_.clear();
        }
        QStringList listed;
        for (const auto& c : all) listed << QString::number(c->getType()) + QLatin1Char(':') + c->getReceiver();
        sysLog(QStringLiteral("TIMManager = (%1)").arg(listed.join(QStringLiteral(", "))));
        sysLog(QStringLiteral("noTalkConversationArray = (%1 entries)").arg(noTalk.size()));
        std::vector<TIMConversationPtr> result;
        bool ownPresent = false;
        for (const auto& c : all) {
            if (c->getType() != TIM_C2C) continue;
            result.push_back(c);
            if (c->getReceiver() == own) ownPresent = true;
        }
        for (const auto& c : noTalk) {
            if (hasConversation(c->getReceiver())) continue;
            result.insert(result.begin(), c);
            if (c->getReceiver() == own) ownPresent = true;
        }
        if (!ownPresent) result.insert(result.begin(), sdk_.getConversation(TIM_C2C, own));
        if (block) block(result);
    });
}

bool LiveIMManager::hasConversation(const QString& userId) const {
    for (const auto& c : sdk_.getConversationList())
        if (c->getType() == TIM_C2C && c->getReceiver() == userId) return true;
    return false;
}

void LiveIMManager::removeCachedConversation(const QString& userId) {
    sdk_.deleteConversation(TIM_C2C, userId);
    QMutexLocker lock(&mutex_);
    noTalkConversationArray_.erase(std::remove_if(noTalkConversationArray_.begin(), noTalkConversationArray_.end(),
                                                  [&](const TIMConversationPtr& c) { return c->getReceiver() == userId; }),
                                   noTalkConversationArray_.end());
}

qint32 LiveIMManager::getTotleUnReadMsgCount() const {
    qint32 sum = 0;
    for (const auto& c : sdk_.getConversationList())
        if (c->getType() == TIM_C2C) sum += c->getUnReadMessageNum();
    return sum;
}

// --- friends --------------------------------------------------------------------------------

bool LiveIMManager::isFirstOpen() const {
    QMutexLocker lock(&mutex_);
    return isFirstOpen_;
}

void LiveIMManager::getFriendList(std::function<void(const std::vector<TIMFriend>*)> block) {
    withUser([this, block](const User& u) {
        const QString own = identityOf(u);
        sdk_.friendshipManager().getFriendList([this, own, block](std::vector<TIMFriend> friends) {
            bool first = false;
            {
                QMutexLocker lock(&mutex_);
                first = isFirstOpen_;
                isFirstOpen_ = false;
            }
            const bool hasSelf = std::any_of(friends.begin(), friends.end(),
                                             [&](const TIMFriend& f) { return f.identifier == own; });
            if (first && !hasSelf) {
                TIMFriendRequest req;
                req.setIdentifier(own);
                req.setAddType(1);
                sdk_.friendshipManager().addFriend(req, [](TIMFriendResult) {},
                                                   [](int code, const QString& desc) { writeErrorLine(code, desc); });
            }
            if (block) block(&friends);
        }, [block](int code, const QString& desc) {
            writeErrorLine(code, desc);
            if (block) block(nullptr);
        });
    });
}

void LiveIMManager::addFriendAddWord(const QString& userId, const QString& word, std::function<void(bool)> callback) {
    TIMFriendRequest req;
    req.setIdentifier(userId);
    req.setAddType(2);
    req.setAddWording(word);
    sdk_.friendshipManager().addFriend(req, [callback](TIMFriendResult) { if (callback) callback(true); },
                                       [callback](int code, const QString& desc) {
                                           writeErrorLine(code, desc);
                                           if (callback) callback(false);
                                       });
}

void LiveIMManager::deleteFriend(const QString& userId, std::function<void(bool)> callback) {
    removeCachedConversation(userId);
    sdk_.friendshipManager().deleteFriends({userId}, 2, [callback](std::vector<TIMFriendResult>) {
        if (callback) callback(true);
    }, [callback](int code, const QString& desc) {
        // The cached conversation is already gone; the refusal is only logged.
        writeErrorLine(code, desc);
        if (callback) callback(true);
    });
}

void LiveIMManager::getFriendInfo(const QString& userId, std::function<void(const TIMUserProfile*)> callback) {
    sdk_.friendshipManager().getUsersProfile({userId}, true, [callback](std::vector<TIMUserProfile> profiles) {
        if (callback) callback(profiles.empty() ? nullptr : &profiles.front());
    }, [callback](int code, const QString& desc) {
        writeErrorLine(code, desc);
        if (callback) callback(nullptr);
        sysLog(QStringLiteral("getUsersProfile %1   %2").arg(code).arg(desc));
    });
}

void LiveIMManager::getFriendInfos(const QStringList& userIds, std::function<void(std::vector<TIMUserProfile>)> callback) {
    sdk_.friendshipManager().getUsersProfile(userIds, true, [callback](std::vector<TIMUserProfile> profiles) {
        if (callback) callback(std::move(profiles));
    }, [callback](int code, const QString& desc) {
        writeErrorLine(code, desc);
        if (callback) callback({});
        sysLog(QStringLiteral("getUsersProfile %1   %2").arg(code).arg(desc));
    });
}

void LiveIMManager::checkIsFriend(const QString& userId, std::function<void(bool)> callback) {
    TIMFriendCheckInfo info;
    info.setCheckType(2);
    info.setUsers({userId});
    sdk_.friendshipManager().checkFriends(info, [callback](std::vector<TIMCheckFriendResult> results) {
        if (callback) callback(!results.empty() && results.front().resultType == 3);
    }, [callback](int code, const QString& desc) {
        writeErrorLine(code, desc);
        if (callback) callback(false);
    });
}

void LiveIMManager::getFriendPendencyList(std::function<void(const std::vector<TIMFriendPendencyItem>*, quint64)> block) {
    TIMFriendPendencyRequest req;
    req.setType(1);
    sdk_.friendshipManager().getPendencyList(req, [block](TIMFriendPendencyResponse r) {
        // Counts only: request texts may carry contact details.
        sysLog(QStringLiteral("getFriendPendencyList=%1 code=(%2 entries)").arg(r.unreadCnt).arg(r.pendencies.size()));
        if (block) block(&r.pendencies, r.unreadCnt);
    }, [block](int code, const QString& desc) {
        writeErrorLine(code, desc);
        sysLog(QStringLiteral("getFriendPendencyList=%1 code=%2").arg(desc).arg(code));
        if (block) block(nullptr, 0);
    });
}

void LiveIMManager::readPendencyList() {
    const quint64 now = quint64(QDateTime::currentMSecsSinceEpoch());
    sdk_.friendshipManager().pendencyReport(now, [] {}, [](int code, const QString& desc) { writeErrorLine(code, desc); });
}

void LiveIMManager::agreeFriend(const QString& userId, std::function<void(bool)> callback) {
    TIMFriendResponse r;
    r.setResponseType(1);
    r.setIdentifier(userId);
    sdk_.friendshipManager().doResponse(r, [callback](TIMFriendResult res) {
        if (callback) callback(true);
        sysLog(QStringLiteral("agreeFriend=%1 code=%2").arg(res.result_info).arg(res.result_code));
    }, [callback](int code, const QString& desc) {
        writeErrorLine(code, desc);
        sysLog(QStringLiteral("getAddFriendMsgList=%1 code=%2").arg(desc).arg(code));
        if (callback) callback(false);
    });
}

void LiveIMManager::refuseFriend(const QString& userId, std::function<void(bool)> callback) {
    TIMFriendResponse r;
    r.setResponseType(2);
    r.setIdentifier(userId);
    sdk_.friendshipManager().doResponse(r, [callback](TIMFriendResult res) {
        if (callback) callback(true);
        sysLog(QStringLiteral("refuseFriend=%1 code=%2").arg(res.result_info).arg(res.result_code));
    }, [callback](int code, const QString& desc) {
        writeErrorLine(code, desc);
        sysLog(QStringLiteral("getAddFriendMsgList=%1 code=%2").arg(desc).arg(code));
        if (callback) callback(false);
    });
}

// --- pending-request file ---------------------------------------------------------------------

QString LiveIMManager::documentsPath(const QString& relative) const { return paths::documents() + relative; }

QString LiveIMManager::getSavePath() const {
    const QString path = documentsPath(QStringLiteral("/FriendPendency.plist"));
    if (!QFileInfo::exists(path)) {
        mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.close();
    }
    return path;
}

QJsonArray LiveIMManager::getSaveFriendPendency() const {
    QMutexLocker lock(&fileMutex_);
    QFile f(getSavePath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(f.read(4 * 1024 * 1024));
    if (!doc.isArray()) return {};
    return doc.array();
}

void LiveIMManager::writePendencies(const QJsonArray& list) const {
    QSaveFile f(getSavePath());
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(list).toJson(QJsonDocument::Compact));
        f.commit();
    }
}

void LiveIMManager::saveFriendPendencyIsAgree(const QJsonObject& item, bool isAgree) {
    const QJsonObject entry{{QStringLiteral("identifier"), json::str(item, QStringLiteral("identifier"))},
                            {QStringLiteral("addWording"), json::str(item, QStringLiteral("addWording"))},
                            {QStringLiteral("nickname"), json::str(item, QStringLiteral("nickname"))},
                            {QStringLiteral("isAgree"), isAgree ? 1 : 3}};
    const QJsonArray stored = getSaveFriendPendency();
    QMutexLocker lock(&fileMutex_);
    QJsonArray out{entry};
    for (const QJsonValue& v : stored)
        if (json::str(json::toObject(v), QStringLiteral("identifier")) != json::str(entry, QStringLiteral("identifier")))
            out.append(v);
    writePendencies(out);
}

bool LiveIMManager::deleteFriendPendency(const QString& userId) {
    sdk_.friendshipManager().deletePendency(1, {userId}, [] {}, [](int code, const QString& desc) { writeErrorLine(code, desc); });
    const QJsonArray stored = getSaveFriendPendency();
    QMutexLocker lock(&fileMutex_);
    QJsonArray out;
    for (const QJsonValue& v : stored)
        if (json::str(json::toObject(v), QStringLiteral("identifier")) != userId) out.append(v);
    if (out.size() == stored.size()) return false;
    writePendencies(out);
    return true;
}

// --- media cache ------------------------------------------------------------------------------

QString LiveIMManager::safeFileName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.'))
            out += c;
        else
            out += QLatin1Char('_');
    }
    while (out.startsWith(QLatin1Char('.'))) out.remove(0, 1);
    if (out.size() > 120) out.truncate(120);
    if (out.isEmpty()) out = QStringLiteral("unnamed");
    return out;
}

QString LiveIMManager::safeRelativePath(const QString& path) {
    QStringList parts;
    for (const QString& p : path.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts)) {
        if (p == QLatin1String(".") || p == QLatin1String("..")) continue;
        parts << safeFileName(p);
    }
    return parts.isEmpty() ? QStringLiteral("unnamed") : parts.join(QLatin1Char('/'));
}

void LiveIMManager::saveAudioSound(const std::shared_ptr<TIMSoundElem>& elem, std::function<void(bool)> callback) {
    if (!elem) return;
    const QString folder = documentsPath(QStringLiteral("/ZOKSound"));
    mkpath(folder);
    const QString path = folder + QLatin1Char('/') + safeFileName(elem->uuid()) + QStringLiteral(".mp3");
    sysLog(QStringLiteral("saveAudioSound %1").arg(path));
    if (elem->payloadSize() > kMaxCachedMediaBytes) {
        if (callback) callback(false);
        sysLog(QStringLiteral("saveAudioSound %1 %2").arg(TIMErr::kFileTooLarge).arg(QStringLiteral("file too large")));
        return;
    }
    elem->getSound(path, [callback] {
        sysLog(QStringLiteral("saveAudioSoundSuccess"));
        if (callback) callback(true);
    }, [callback](int code, const QString& desc) {
        if (callback) callback(false);
        sysLog(QStringLiteral("saveAudioSound %1 %2").arg(code).arg(desc));
    });
}

void LiveIMManager::saveFileMsg(const std::shared_ptr<TIMFileElem>& elem, std::function<void(bool)> callback) {
    if (!elem) return;
    const QString uuid = elem->uuid();
    const int dot = uuid.indexOf(QLatin1Char('.'));
    const QString name = safeFileName(dot < 0 ? uuid : uuid.left(dot));
    const QString folder = documentsPath(QStringLiteral("/ZOKFile/") + name);
    mkpath(folder);
    const QString path = folder + QLatin1Char('/') + safeFileName(elem->filename());
    sysLog(QStringLiteral("saveFileMsg %1").arg(path));
    if (elem->payloadSize() > kMaxCachedMediaBytes) {
        if (callback) callback(false);
        sysLog(QStringLiteral("saveFileMsg %1 %2").arg(TIMErr::kFileTooLarge).arg(QStringLiteral("file too large")));
        return;
    }
    elem->getFile(path, [callback] {
        sysLog(QStringLiteral("saveFileMsgSuccess"));
        if (callback) callback(true);
    }, [callback](int code, const QString& desc) {
        if (callback) callback(false);
        sysLog(QStringLiteral("saveFileMsg %1 %2").arg(code).arg(desc));
    });
}

void LiveIMManager::saveImageMsg(const std::shared_ptr<TIMImageElem>& elem, std::function<void(bool)> callback) {
    if (!elem) return;
    const QString base = getBaseImagePath();
    for (const TIMImagePtr& img : elem->imageList) {
        if (!img || img->width <= 0 || img->height <= 0 || img->type != 1) continue;
        if (img->payloadSize() > kMaxCachedMediaBytes) {
            if (callback) callback(false);
            continue;
        }
        img->getImage(base + QLatin1Char('/') + safeFileName(img->uuid) + QStringLiteral(".png"),
                      [callback] { if (callback) callback(true); },
                      [callback](int, const QString&) { if (callback) callback(false); });
    }
}

QString LiveIMManager::getBaseImagePath() const {
    const QString folder = documentsPath(QStringLiteral("/ZOKImage"));
    mkpath(folder);
    return folder;
}

bool LiveIMManager::AudioSoundIsSave(const QString& uuid) const {
    return QFileInfo::exists(documentsPath(QStringLiteral("/ZOKSound/") + safeFileName(uuid) + QStringLiteral(".mp3")));
}

bool LiveIMManager::imageMsgIsSave(const QString& uuid) const {
    return QFileInfo::exists(documentsPath(QStringLiteral("/ZOKImage/") + safeFileName(uuid) + QStringLiteral(".png")));
}

bool LiveIMManager::fileMsgIsSave(const QString& name) const {
    return QFileInfo::exists(documentsPath(QStringLiteral("/ZOKFile/") + safeRelativePath(name)));
}

namespace {
bool reveal(const QString& path) {
    if (!QFileInfo::exists(path)) return false;
    // The file manager opens the folder holding the file.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    return true;
}
}  // namespace

bool LiveIMManager::jumpToFile(const QString& name) const {
    return reveal(documentsPath(QStringLiteral("/ZOKFile/") + safeRelativePath(name)));
}

bool LiveIMManager::jumpToImage(const QString& name) const {
    return reveal(documentsPath(QStringLiteral("/ZOKImage/") + safeRelativePath(name)));
}
