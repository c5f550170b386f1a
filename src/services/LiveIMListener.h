#pragma once
// What LiveIMManager reports to its listeners. Every operation is optional; calls arrive on
// the IM layer's thread, so a listener that touches the interface moves to the main queue.
#include "platform/imsdk/TIMMessage.h"

#include <QString>

class LiveIMListener {
public:
    virtual ~LiveIMListener() = default;
    // A group message (any group: compare groupId with the room's), or the local echo of
    // this client's own chat line. msg->sender() is the identifier the service reports.
    virtual void onReceiveRoomMsg(const TIMMessagePtr& msg, const QString& groupId) {}
    virtual void onReceiveP2PMsg(const TIMMessagePtr& msg) {}
    virtual void onReceiveSystemMsg(const TIMMessagePtr& msg) {}
    virtual void onReceiveAddFriendMsg(const TIMMessagePtr& msg) {}
    virtual void onReceiveDeleteFriendMsg(const TIMMessagePtr& msg) {}
    virtual void onReceivePendencyMsg(const TIMMessagePtr& msg) {}
    virtual void onReceiveFriendInfoChangeMsg(const TIMMessagePtr& msg) {}
    virtual void onReceiveNetworkConnect() {}
    virtual void onReceiveNetworkDisConnect() {}
    // The room's group was entered: the first time, or again after the IM session was lost
    // (lines said meanwhile reached only the room's history).
    virtual void onRoomGroupEntered(const QString& groupId) {}
};
