// ImCore: how a lost session is restored (delays, attempts, refusals).
#include "platform/imsdk/ImCore.h"

#include "foundation/Json.h"
#include "foundation/SysLog.h"

#include <QRandomGenerator>
#include <algorithm>

// Restores a lost session by repeating one cycle: scheduleReconnect sets a randomly spread timer,
// attemptReconnect connects and logs in with the stored ticket, and the outcome either ends the
// cycle or schedules the next attempt. Two serials discard stale work: reconnectTimerSerial_ for
// timers, reconnectSerial_ for replies belonging to a restoration that has ended. The state is
// used on the layer's thread, so setTimings and reconnectNow post their work there. Delays double
// up to the cap: with 1000 and 30000, attempt 4 waits 16000 and attempt 5 waits 30000, before
// spreading.
int ImCore::reconnectDelayMs(int attempt, const Timings& t) {
    const qint64 first = std::max(1, t.reconnectFirstMs);
    const qint64 cap = std::max<qint64>(first, t.reconnectMaxMs);
    qint64 d = first;
    for (int i = 0; i < attempt && d < cap; ++i) d *= 2;
    return int(std::min(d, cap));
}

int ImCore::spreadDelayMs(int delayMs, double u) {
    const int d = std::max(1, delayMs);
    const double half = d / 2.0;
    // For 1000 ms and u = 0.5 this gives 500 + 250 = 750. The outer clamp matters for d = 1, where
    // truncation could give 0.
    return std::clamp(int(half + std::clamp(u, 0.0, 1.0) * half), 1, d);
}

int ImCore::spreadDelayMs(int delayMs) { return spreadDelayMs(delayMs, QRandomGenerator::global()->generateDouble()); }

void ImCore::setTimings(const Timings& t) {
    auto self = shared_from_this();
    post([self, t] { self->timings_ = t; });
}

void ImCore::postAfter(int ms, std::function<void()> fn) {
    QMutexLocker lock(&postMutex_);
    // Once queue_ is null, fn is dropped and never runs.
    if (queue_) queue_->asyncAfter(ms, std::move(fn));
}

void ImCore::startReconnect(const QString& user) {
    // Makes callbacks of an earlier restoration stale and starts the delays again from the first.
    stopReconnect();
    reconnecting_ = true;
    reconnectUser_ = user;
    scheduleReconnect();
}

// Leaves status_ alone, so the caller must set it afterwards.
void ImCore::stopReconnect() {
    reconnecting_ = false;
    ++reconnectSerial_;
    ++reconnectTimerSerial_;
    attemptInFlight_ = false;
    reconnectAttempt_ = 0;
}

void ImCore::scheduleReconnect() { scheduleReconnect(false); }

void ImCore::scheduleReconnect(bool unreachable) {
    status_ = TIM_STATUS_LOGINING;
    attemptInFlight_ = false;
    int wait = reconnectDelayMs(reconnectAttempt_++, timings_);
    // The attempt counter still grows: attempt 5 would wait 30000, is cut to 2000 here, and lands
    // between 1000 and 2000 once spread.
    if (unreachable) wait = std::min(wait, std::max(1, timings_.unreachableMaxMs));
    const int delay = spreadDelayMs(wait);
    sysLog(QStringLiteral("IM reconnection attempt %1 in %2 ms").arg(reconnectAttempt_).arg(delay));
    // A newer serial disarms any timer still pending, so at most one can start an attempt.
    const quint64 serial = ++reconnectTimerSerial_;
    std::weak_ptr<ImCore> weak = weak_from_this();
    postAfter(delay, [weak, serial] {
        auto c = weak.lock();
        if (c && !c->shuttingDown_ && c->reconnecting_ && serial == c->reconnectTimerSerial_) c->attemptReconnect();
    });
}

void ImCore::reconnectNow() {
    auto self = shared_from_this();
    post([self] {
        if (self->shuttingDown_ || !self->reconnecting_ || self->attemptInFlight_) return;
        sysLog(QStringLiteral("IM reconnecting now: the network is back"));
        ++self->reconnectTimerSerial_;  // the waiting attempt is made now instead
        // If this attempt fails too, the delays grow from the first one again.
        self->reconnectAttempt_ = 0;
        self->attemptReconnect();
    });
}

void ImCore::attemptReconnect() {
    if (!reconnecting_ || attemptInFlight_ || shuttingDown_) return;
    attemptInFlight_ = true;
    const quint64 serial = reconnectSerial_;
    std::weak_ptr<ImCore> weak = weak_from_this();
    // Both callbacks below go through this check, since stopReconnect may have run while they
    // waited. The weak pointer keeps a pending callback from prolonging the object's life.
    auto current = [weak, serial]() -> std::shared_ptr<ImCore> {
        auto c = weak.lock();
        return c && !c->shuttingDown_ && c->reconnecting_ && serial == c->reconnectSerial_ ? c : nullptr;
    };
    ensureConnected([current](int code, const QString&) {
        auto c = current();
        if (!c) return;
        if (code != 0) {
            c->scheduleReconnect(true);
            return;
        }
        const QString user = c->reconnectUser_;
        const QString ticket = c->tickets_.value(user);
        if (ticket.isEmpty()) {
            c->reconnectRefused(TIMErr::kRelogin, QStringLiteral("请重新登录"));
            return;
        }
        c->send({{QStringLiteral("op"), QStringLiteral("autoLogin")},
                 {QStringLiteral("identifier"), user},
                 {QStringLiteral("ticket"), ticket}},
                [current, user](int code, const QString& desc, const QJsonObject& reply) {
                    auto c = current();
                    if (!c) return;
                    if (code == 0) {
                        const QString fresh = json::str(reply, QStringLiteral("ticket"));
                        // A reply without a ticket leaves the stored one in place.
                        if (!fresh.isEmpty()) c->tickets_[user] = fresh;
                        TIMUserStatusListener* s;
                        {
                            QMutexLocker lock(&c->mutex_);
                            c->loginUser_ = user;
                            s = c->statusListener_;
                        }
                        // The state is settled before the listener is called, and mutex_ is
                        // already released, so the listener may call back into this object.
                        c->stopReconnect();
                        c->status_ = TIM_STATUS_LOGINED;
                        sysLog(QStringLiteral("IM session restored"));
                        if (s) s->onReConnSucc();
                        return;
                    }
                    // A lost or silent connection is tried again; a refused ticket is not.
                    if (code == TIMErr::kNoNetwork || code == TIMErr::kDisconnected || code == TIMErr::kTimeout ||
                        code == TIMErr::kServiceInternal) {
                        // The connection had opened, so the growing delay applies, without the
                        // unreachable cap.
                        c->scheduleReconnect();
                        return;
                    }
                    // Other refusals keep the ticket, though they end this restoration as well.
                    if (code == TIMErr::kRelogin) c->tickets_.remove(user);
                    c->reconnectRefused(code, desc);
                });
    });
}

void ImCore::reconnectRefused(int code, const QString& desc) {
    // Invalidates outstanding timers and replies, so nothing revives the session after the
    // listener hears of the failure.
    stopReconnect();
    status_ = TIM_STATUS_LOGOUT;
    TIMUserStatusListener* s;
    {
        QMutexLocker lock(&mutex_);
        loginUser_.clear();
        s = statusListener_;
    }
    sysLog(QStringLiteral("IM session not restored: %1").arg(code));
    if (s) s->onReConnFailed(code, desc);
}
