// The IM client's room group: entering it (creating it when it is missing), the room's
// messages, leaving it, its history, and other groups.
#include "services/LiveIMManager.h"

#include "foundation/SysLog.h"
#include "services/LiveIMManagerInternal.h"

using im_detail::sig;

// Runs the room's group from entering to leaving. Entering records the wanted room first, logs in
// if the SDK is logged out, then joins the group and creates it if joining fails; the callback
// gets 1 for entered, 0 for a failed login, otherwise the SDK's error code. roomId_, roomWanted_
// and roomcovn_ are shared under mutex_ and outlive a lost session, so the room can be entered
// again from them. Sending and history use roomcovn_ and fetch it themselves when it is still
// null. The general group methods at the end leave this state alone.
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

// Tries to join, creates the group if that fails, then joins the created one. pathA only decides
// whether the first failure is also passed to writeErrorLine.
void LiveIMManager::joinRoomGroup(const QString& roomId, bool pathA, std::function<void(int)> callback) {
    // Shared by each successful way in. It stores the conversation before the callback and the
    // listeners run, so both can already use roomcovn().
    auto joined = [this, roomId, callback] {
        {
            QMutexLocker lock(&mutex_);
            roomcovn_ = sdk_.getConversation(TIM_GROUP, roomId);
        }
        if (callback) callback(1);
        dispatch([&roomId](LiveIMListener& l) { l.onRoomGroupEntered(roomId); });
    };
    TIMGroupManager& groups = sdk_.groupManager();
    // groups is captured by reference, so the SDK's group manager must outlive the pending
    // request.
    groups.joinGroup(roomId, QString(), joined, [this, roomId, pathA, callback, joined, &groups](int code, const QString& desc) {
        sysLog(QStringLiteral("111  %1").arg(sig(code, desc)));
        if (pathA) writeErrorLine(code, desc);
        // This code counts as having entered, so no group is created for it. Other codes lead to
        // the attempt to create one.
        if (code == 10013) {
            joined();
            return;
        }
        TIMCreateGroupInfo info;
        // The new group gets the room's own id, which lets others join it by the same roomId.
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

// Returns the message at once, before the send has succeeded or failed; the outcome comes only
// through callback. With echo set, listeners receive the sent message like an incoming one, but
// only after success.
TIMMessagePtr LiveIMManager::sendRoomText(const QString& text, bool echo, std::function<void(bool)> callback) {
    TIMConversationPtr conv;
    {
        QMutexLocker lock(&mutex_);
        // Allows sending before a join has stored the conversation.
        if (!roomcovn_) roomcovn_ = sdk_.getConversation(TIM_GROUP, roomId_);
        conv = roomcovn_;
    }
    auto msg = std::make_shared<TIMMessage>();
    auto elem = std::make_shared<TIMTextElem>();
    elem->setText(text);
    msg->addElem(elem);
    // Read now and captured, so the echo names the group the message went to even if the room
    // changes before the send completes.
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

// Clears roomWanted_ before anything else, so a reconnect during the leave doesn't bring the user
// back through restoreRoom.
void LiveIMManager::levelRoom() {
    {
        QMutexLocker lock(&mutex_);
        roomWanted_ = false;
    }
    const QString group = roomId();
    withUser([this, group](const User& u) {
        const bool guest = !u.isLogin;
        sdk_.groupManager().quitGroup(group, [this, guest] {
            // A guest's IM session ends with the room. Logout waits for the quit to succeed, since
            // leaving the group needs the session; if the quit fails, the guest stays logged in.
            if (guest) sdk_.logout([] {}, [](int code, const QString& desc) { writeErrorLine(code, desc); });
        }, [](int code, const QString& desc) { writeErrorLine(code, desc); });
    });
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
    // The request runs on the local copy after the lock is released. As in getP2pHistory, null
    // means failure and the vector is valid only during block.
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

// Leaves roomWanted_ set. If groupId is the current room, the next restoreRoom would join it
// again; levelRoom is the way to leave that one.
void LiveIMManager::quitGroup(const QString& groupId, std::function<void(bool)> callback) {
    sdk_.groupManager().quitGroup(groupId, [callback] { if (callback) callback(true); },
                                  [callback](int code, const QString& desc) {
                                      sysLog(QStringLiteral("退出群 %1").arg(desc));
                                      writeErrorLine(code, desc);
                                      if (callback) callback(false);
                                  });
}

// The same holds here, and for the current room joinRoomGroup could even create the deleted group
// anew.
void LiveIMManager::deleteGroup(const QString& groupId, std::function<void(bool)> callback) {
    sdk_.groupManager().deleteGroup(groupId, [callback] { if (callback) callback(true); },
                                    [callback](int code, const QString& desc) {
                                        sysLog(QStringLiteral("解散群 %1").arg(desc));
                                        writeErrorLine(code, desc);
                                        if (callback) callback(false);
                                    });
}

// An empty list is passed as a pointer to an empty vector; null is reserved for failure.
void LiveIMManager::getGroupList(std::function<void(const std::vector<TIMGroupInfo>*)> block) {
    sdk_.groupManager().getGroupList([block](std::vector<TIMGroupInfo> groups) {
        if (block) block(&groups);
    }, [block](int code, const QString& desc) {
        sysLog(QStringLiteral("getGroupListError %1").arg(desc));
        writeErrorLine(code, desc);
        if (block) block(nullptr);
    });
}
