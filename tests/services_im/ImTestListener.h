/*
 * Turns listener callbacks into short text labels that a test can compare in order. The callbacks
 * go through add, which appends the label and, when there is one, the message under a single lock;
 * the readers return copies made under that same lock.
 */
#pragma once
// A LiveIMListener that records what it is told, from any thread.
#include <QMutex>
#include <QString>
#include <QStringList>
#include <vector>

#include "services/LiveIMListener.h"

struct RecordingListener : LiveIMListener {
    void onReceiveRoomMsg(const TIMMessagePtr& msg, const QString& groupId) override {
        add(QStringLiteral("room:") + groupId, msg);
    }
    void onReceiveP2PMsg(const TIMMessagePtr& msg) override { add(QStringLiteral("p2p"), msg); }
    void onReceiveSystemMsg(const TIMMessagePtr& msg) override { add(QStringLiteral("system"), msg); }
    void onReceiveAddFriendMsg(const TIMMessagePtr& msg) override { add(QStringLiteral("add"), msg); }
    void onReceiveDeleteFriendMsg(const TIMMessagePtr& msg) override { add(QStringLiteral("delete"), msg); }
    void onReceivePendencyMsg(const TIMMessagePtr& msg) override { add(QStringLiteral("pendency"), msg); }
    void onReceiveFriendInfoChangeMsg(const TIMMessagePtr& msg) override { add(QStringLiteral("profile"), msg); }
    // Connection events carry no message, so positions in events and msgs do not line up.
    void onReceiveNetworkConnect() override { add(QStringLiteral("up"), nullptr); }
    void onReceiveNetworkDisConnect() override { add(QStringLiteral("down"), nullptr); }
    void onRoomGroupEntered(const QString& groupId) override { add(QStringLiteral("entered:") + groupId, nullptr); }

    void add(const QString& what, const TIMMessagePtr& msg) {
        QMutexLocker l(&m);
        events << what;
        if (msg) msgs.push_back(msg);
    }
    // Empties the labels only; messages keep accumulating, so their indexes stay valid after a
    // take.
    QStringList take() {
        QMutexLocker l(&m);
        QStringList out = events;
        events.clear();
        return out;
    }
    // Leaves the labels in place, so a test can poll it repeatedly without losing events.
    QStringList seen() {
        QMutexLocker l(&m);
        return events;
    }
    std::vector<TIMMessagePtr> messages() {
        QMutexLocker l(&m);
        return msgs;
    }
    // Not recursive: a method holding it must not call another that locks it, or the thread
    // deadlocks.
    QMutex m;
    QStringList events;
    std::vector<TIMMessagePtr> msgs;
};
