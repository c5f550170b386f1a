// The IM client's session: login under the current identity, the profile pushed to the IM
// service, and the way back after a lost session (re-login with a growing delay, then the
// room group again).
#include "services/LiveIMManager.h"

#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "foundation/NotificationCenter.h"
#include "foundation/SysLog.h"
#include "services/GenerateTestUserSig.h"
#include "services/HalvoManager.h"
#include "services/LiveIMManagerInternal.h"

#include <algorithm>

using im_detail::sig;

namespace {

// Profile entries for the log: contact details are left out.
QString describeEntries(const std::map<QString, QVariant>& entries) {
    QStringList parts;
    for (const auto& [k, v] : entries) {
        // The match is by key ending and is case-sensitive. It has to follow the key names in
        // profileEntries, or renamed contact entries would appear in the log.
        if (k.endsWith(QLatin1String("phoneNum")) || k.endsWith(QLatin1String("Email"))) {
            parts << k + QStringLiteral("=<hidden>");
            continue;
        }
        parts << k + QLatin1Char('=') +
                     (v.typeId() == QMetaType::QByteArray ? QString::fromUtf8(v.toByteArray()) : v.toString());
    }
    return QStringLiteral("{%1}").arg(parts.join(QStringLiteral(", ")));
}

}  // namespace

// Brings the SDK to the current identity: logs in when logged out, reports success when that
// identity is already in, and otherwise logs out first.
void LiveIMManager::loginWithCallback(std::function<void(bool)> block) {
    // Copies of done travel into several SDK handlers. The shared pointer makes them all see the
    // same function, so block runs at most once.
    auto once = std::make_shared<std::function<void(bool)>>(std::move(block));
    auto done = [once](bool ok) {
        if (*once) {
            // Moved out and cleared before the call, so a call of done from inside block finds
            // nothing left to run.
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
            // The result goes through the SDK's callback thread instead of being delivered
            // directly from here.
            sdk_.runOnCallbackThread([done] { done(true); });
            return;
        }
        // Another identity (or a login under way): the current identity wins.
        sdk_.logout([this, id, u, done] { doLogin(id, u, done); },
                    [this, id, u, done](int code, const QString& desc) {
                        // A failed logout is only recorded; the login is tried all the same, so
                        // the caller still gets a result.
                        writeErrorLine(code, desc);
                        doLogin(id, u, done);
                    });
    });
}

// Tries the SDK's automatic login first and makes a signature for a full login only when that
// fails. The first error is therefore not reported. block is called unchecked and must not be
// empty; the wrapper in loginWithCallback ensures that.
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
    // The re-login counters carry no lock; they are changed on the main queue only, as in relogin
    // and scheduleRelogin.
    runOnMainAfter(0, context_, [this] {
        ++reloginSerial_;  // a deliberate logout ends the re-login attempts
        reloginPending_ = false;
    });
    sdk_.logout([] {}, [](int code, const QString& desc) { writeErrorLine(code, desc); });
}

std::map<QString, QVariant> LiveIMManager::profileEntries(const QJsonObject& info) {
    // A missing or null id becomes "0", so the entry is present in each profile sent.
    const QString userId = json::isNullOrMissing(info, QStringLiteral("userId"))
                               ? QStringLiteral("0")
                               : json::str(info, QStringLiteral("userId"));
    // Values are converted where the IM profile differs: the user id is sent as UTF-8 bytes, and
    // sex 1 becomes gender 2 while any other value becomes 1.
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
    // Guests have no profile to send; this is why login and updataMyselfInfo can call here without
    // checking.
    if (!u.isLogin) return;
    const auto entries = profileEntries(u.info);
    sdk_.friendshipManager().modifySelfProfile(entries, [this, entries] {
        sysLog(QStringLiteral("updataMyselfInfo=%1").arg(describeEntries(entries)));
        // Reads the profile back after the change, so the cached copy holds what the service now
        // returns rather than what was sent.
        reSetMyselfInfo();
    }, [](int code, const QString& desc) {
        writeErrorLine(code, desc);
        sysLog(QStringLiteral("updataMyselfInfo  %1").arg(sig(code, desc)));
    });
}

// Replaces the cached profile only on success; after a failure the previous one, if any, stays in
// use.
void LiveIMManager::reSetMyselfInfo() {
    sdk_.friendshipManager().getSelfProfile([this](TIMUserProfile p) {
        QMutexLocker lock(&mutex_);
        myselfInfo_ = std::make_unique<TIMUserProfile>(std::move(p));
    }, [](int code, const QString& desc) {
        writeErrorLine(code, desc);
        sysLog(QStringLiteral("reSetMyselfInfo  %1").arg(sig(code, desc)));
    });
}

// Answers from the cache when it is filled, otherwise asks the service and fills it. When that
// request fails the error is logged and block is not called.
void LiveIMManager::getMyselfInfo(std::function<void(TIMUserProfile)> block) {
    {
        QMutexLocker lock(&mutex_);
        if (myselfInfo_) {
            TIMUserProfile p = *myselfInfo_;
            // Released before block runs, on a copy, so block may call methods that lock mutex_,
            // such as myselfInfo().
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

// Returns a default profile when nothing is cached; hasMyselfInfo tells the two cases apart.
TIMUserProfile LiveIMManager::myselfInfo() const {
    QMutexLocker lock(&mutex_);
    return myselfInfo_ ? *myselfInfo_ : TIMUserProfile{};
}

// Marks the user as logged out and tells the application through the notification. It starts no
// re-login, unlike the expired signature and the failed reconnect.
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

// The SDK has its session back by itself, so no login is needed, only the room group.
void LiveIMManager::onReConnSucc() { restoreRoom(); }

void LiveIMManager::relogin() {
    // The new number makes timers and results of earlier attempts stale; they compare their own
    // copy and stop.
    const quint64 serial = ++reloginSerial_;
    reloginPending_ = false;
    loginWithCallback([this, serial](bool ok) {
        // The result is judged on the main queue, where the serial and the attempt counter live.
        runOnMainAfter(0, context_, [this, serial, ok] {
            if (serial != reloginSerial_) return;  // a newer attempt, or a logout, came since
            if (ok) {
                // The next lost session starts again with the shortest delay.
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
    // Doubles once per earlier failure and stops at the maximum, so a high attempt count can't
    // overflow. With a first delay of 1000 and a maximum of 5000, the third retry after that goes
    // 2000, 4000, 8000 and is then cut to 5000.
    for (int i = 0; i < reloginAttempt_ && delay < kReloginMaxMs; ++i) delay *= 2;
    delay = std::min<qint64>(delay, kReloginMaxMs);
    // spreadDelayMs has the last word: the delay logged and waited for is its result, not the
    // plain doubled value.
    delay = TIMManager::spreadDelayMs(int(delay));
    ++reloginAttempt_;
    reloginPending_ = true;
    // Copied without raising it, since waiting isn't a new attempt. A relogin or logout before the
    // timer fires changes the number and cancels this one.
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

// Reached after a reconnect, a successful re-login and its own retry timer. Refusals are retried
// at a fixed interval, without a limit, as long as the session stands and the room is wanted.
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
            // The user may have left or changed rooms during the wait; then this retry ends
            // instead of joining a room no longer wanted.
            if (roomWanted() && roomId() == room) restoreRoom();
        });
    });
}

// Only logs. The re-login path starts from onReConnFailed and onUserSigExpired.
void LiveIMManager::onConnFailed(int code, const QString& err) {
    sysLog(QStringLiteral("onConnFailed=%1,%2").arg(code).arg(err));
}
