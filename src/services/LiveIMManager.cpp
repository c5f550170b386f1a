// The IM client's set-up and identity, its listeners, and the messages and connection
// reports the IM layer hands it. The session, the room group, one-to-one messages and
// friendships have files of their own.
#include "services/LiveIMManager.h"

#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ServiceSettings.h"
#include "foundation/SysLog.h"
#include "foundation/UserDefaults.h"
#include "services/ErrorLogManager.h"
#include "services/HalvoManager.h"
#include "services/TXIMErrorCodeEnum.h"

#include <QCoreApplication>
#include <QUuid>
#include <algorithm>

// The static's initialiser runs once even when several threads arrive together. The instance is
// never deleted, so the destructor, which calls into the SDK, does not run during static
// destruction.
LiveIMManager& LiveIMManager::sharedManager() {
    static LiveIMManager* instance = [] {
        auto* m = new LiveIMManager(TIMManager::sharedInstance());  // lives to the end of the process
        return m;
    }();
    return *instance;
}

LiveIMManager::LiveIMManager(TIMManager& sdk) : sdk_(sdk), context_(new QObject) {
    // Delayed blocks are tied to context_, so it has to live on the application's thread for them
    // to run there. Without an application object it stays on the creating thread.
    if (QCoreApplication* app = QCoreApplication::instance()) context_->moveToThread(app->thread());
    initIM();
    // The network back: a lost session is tried at once rather than after its delay.
    NotificationCenter::defaultCenter().addObserver(
        context_, QStringLiteral("halvo.network.is.change"), [this](const QVariantMap& info) {
            // A notification lacking the "reachable" key reads as false and is ignored.
            if (!info.value(QStringLiteral("reachable")).toBool()) return;
            sdk_.reconnectNow();
            // reloginPending_ belongs to the main thread, while the notification may come from
            // elsewhere, hence the zero-delay hop. Passing context_ drops the block if the manager
            // is destroyed first.
            runOnMainAfter(0, context_, [this] {
                if (reloginPending_) relogin();
            });
        });
}

LiveIMManager::~LiveIMManager() {
    // Goes first so that no queued block or network notification tied to it can still use this
    // object. After that the message listener is removed, and the fresh configs replace those that
    // pointed at this object.
    delete context_;
    sdk_.removeMessageListener(this);
    TIMSdkConfig none;
    sdk_.initSdk(none);
    sdk_.setUserConfig(TIMUserConfig{});
}

// Registers this object in four roles: connection, message, user status and upload progress
// listener. A role added here needs its counterpart in the destructor, or the SDK keeps a dangling
// pointer.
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
    // Re-arms the one-time step in getFriendList that adds the user's own identity as a friend.
    isFirstOpen_ = true;
}

void LiveIMManager::writeErrorLine(int code, const QString& desc) {
    // The last two values go in through one arg call, so a "%3" inside desc is kept as text and
    // not taken for a placeholder.
    ErrorLogManager::sharedManager().writeStatsLog(
        QStringLiteral("%1  %2  %3").arg(code).arg(desc, TXIMErrorCodeEnum::errorMessageWithCode(code)));
}

// --- identity ---------------------------------------------------------------------------------

LiveIMManager::User LiveIMManager::currentUser() {
    HalvoManager& hm = HalvoManager::sharedManager();
    return {hm.isLogin(), hm.mySelfInfo()};
}

// The guest identifier is left alone while an account is logged in, so logging out returns to the
// same guest identity. The first call as a guest has a side effect: it creates the identifier and
// stores it.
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

// On the main thread fn runs before this returns; from another thread it may run later. Callers
// therefore capture by value and must not count on fn having finished.
void LiveIMManager::withUser(std::function<void(const User&)> fn) {
    if (isMainThread()) {
        fn(currentUser());
        return;
    }
    runOnMain([fn = std::move(fn)] { fn(currentUser()); });
}

QString LiveIMManager::GetHardwareSerialNumber() const { return identityOf(currentUser()); }

// --- listeners ----------------------------------------------------------------------------

void LiveIMManager::addIMListener(const std::shared_ptr<LiveIMListener>& listener) {
    // The list shares ownership, so a listener lives at least until it is removed. Adding it twice
    // has no effect, which keeps each message from reaching it twice.
    QMutexLocker lock(&mutex_);
    hasListenerList_ = true;
    if (!listener) return;
    if (std::find(socketIMListeners_.begin(), socketIMListeners_.end(), listener) != socketIMListeners_.end()) return;
    socketIMListeners_.push_back(listener);
}

void LiveIMManager::removeIMListener(const std::shared_ptr<LiveIMListener>& listener) {
    // A delivery already under way works on its own copy, so a listener may still get a call
    // shortly after being removed.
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
    // Called without the lock because mutex_ is not recursive: a listener calling addIMListener or
    // listenerCount from here would otherwise deadlock. The copied pointers also keep a listener
    // alive if it removes itself during the call.
    for (const auto& l : copy) call(*l);
}

// --- incoming -------------------------------------------------------------------------------

void LiveIMManager::onNewMessage(const std::vector<TIMMessagePtr>& msgs) {
    // Ids, senders and element kinds only: texts can carry contact details or passwords.
    sysLog(QStringLiteral("onNewMessage %1").arg(describeMessages(msgs)));
    if (msgs.empty()) return;
    // One snapshot serves the whole batch, so a listener added while it is handled first hears the
    // next batch.
    std::vector<std::shared_ptr<LiveIMListener>> copy;
    {
        QMutexLocker lock(&mutex_);
        copy = socketIMListeners_;
    }
    for (const TIMMessagePtr& msg : msgs) {
        if (!msg) continue;
        const TIMConversationType type = msg->conversationType();
        // The first element alone decides how a system or one-to-one message is treated. It may be
        // null, hence the tests before each cast.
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
                // Of the relationship types, 3 goes out as a pending request, 2 as a deleted
                // friend and 1 as an added friend. Other values are only logged and passed on as a
                // plain system message.
                if (t == 3) {
                    // Dropped before the listeners are told, so one that reloads its conversations
                    // at once no longer finds this entry.
                    if (!sns->users.empty()) removeCachedConversation(sns->users.front().identifier);
                    for (const auto& l : copy) l->onReceivePendencyMsg(msg);
                } else if (t == 2) {
                    for (const auto& l : copy) l->onReceiveDeleteFriendMsg(msg);
                } else if (t == 1) {
                    for (const auto& l : copy) l->onReceiveAddFriendMsg(msg);
                }
                sysLog(QStringLiteral("收到关系链变更消息 %1").arg(t));
            }
            // Runs for every system message, after the specific call. A listener that overrides
            // both hears of the same friend change twice.
            for (const auto& l : copy) l->onReceiveSystemMsg(msg);
        } else {
            // Saving starts before the listeners are called, but its outcome is discarded.
            // onReceiveP2PMsg is therefore no proof that the media is in the cache.
            if (first && first->type() == TIMElemType::Sound)
                saveAudioSound(std::static_pointer_cast<TIMSoundElem>(first), [](bool) {});
            else if (first && first->type() == TIMElemType::File)
                saveFileMsg(std::static_pointer_cast<TIMFileElem>(first), [](bool) {});
            else if (first && first->type() == TIMElemType::Image)
                saveImageMsg(std::static_pointer_cast<TIMImageElem>(first), [](bool) {});
            for (const auto& l : copy) l->onReceiveP2PMsg(msg);
            // Queued once per message and bound to context_, so a call still waiting disappears
            // with the manager.
            runOnMainAfter(100, context_, [this] { reSetBadge(); });
        }
    }
}

void LiveIMManager::onConnSucc() {
    sysLog(QStringLiteral("收到网络连接成功消息"));
    dispatch([](LiveIMListener& l) { l.onReceiveNetworkConnect(); });
}

// The code and text stop here, as the listener interface has no parameters for them.
void LiveIMManager::onDisconnect(int, const QString&) {
    sysLog(QStringLiteral("收到网络连接失败消息"));
    dispatch([](LiveIMListener& l) { l.onReceiveNetworkDisConnect(); });
}
