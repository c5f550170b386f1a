#pragma once
// The IM layer's entry points: TIMManager (set-up, login, conversations), TIMConversation,
// TIMGroupManager and TIMFriendshipManager. Each TIMManager speaks JSON over one WebSocket
// to the address in ServiceSettings::imEndpoint and owns one thread with an event loop:
// every completion and listener call runs there, never on the caller's thread.
#include "platform/imsdk/TIMMessage.h"
#include "platform/imsdk/TIMTypes.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class DispatchQueue;
class ImCore;
class TIMGroupManager;
class TIMFriendshipManager;

class TIMConversation {
public:
    TIMConversation(TIMConversationType type, const QString& receiver, std::weak_ptr<ImCore> core = {});

    TIMConversationType getType() const { return type_; }
    QString getReceiver() const { return receiver_; }

    // One-to-one: to the receiver; group: to the group. On success the message carries
    // its id, time and the own identifier as sender.
    void sendMessage(const TIMMessagePtr& msg, TIMSucc succ, TIMFail fail);
    // Up to count messages before last (newest first), from this client's store.
    void getMessage(int count, const TIMMessagePtr& last, std::function<void(std::vector<TIMMessagePtr>)> succ,
                    TIMFail fail);
    int getUnReadMessageNum() const;
    TIMMessagePtr getLastMsg() const;
    void setReadMessage(const TIMMessagePtr& msg, TIMSucc succ, TIMFail fail);

private:
    TIMConversationType type_;
    QString receiver_;
    std::weak_ptr<ImCore> core_;
};

class TIMManager {
public:
    static TIMManager& sharedInstance();
    // An independent client (tests run two in one process).
    TIMManager();
    ~TIMManager();
    TIMManager(const TIMManager&) = delete;
    TIMManager& operator=(const TIMManager&) = delete;

    int initSdk(const TIMSdkConfig& config);
    void addMessageListener(TIMMessageListener* listener);
    void removeMessageListener(TIMMessageListener* listener);
    void setUserConfig(const TIMUserConfig& config);

    int getLoginStatus() const;  // TIMLoginStatus; LOGINING also while a lost session is restored
    QString getLoginUser() const;
    // The network is back: a session being restored tries at once instead of after its delay.
    void reconnectNow();
    // A retry delay spread at random over its upper half, as the layer's own reconnections
    // are: clients that lost the service together do not all come back at the same instant.
    static int spreadDelayMs(int delayMs);

    // Logs in again with the credentials of this identifier's last login in this process.
    void autoLogin(const QString& identifier, TIMSucc succ, TIMFail fail);
    void login(const TIMLoginParam& param, TIMSucc succ, TIMFail fail);
    void logout(TIMSucc succ, TIMFail fail);

    TIMConversationPtr getConversation(TIMConversationType type, const QString& receiver);
    std::vector<TIMConversationPtr> getConversationList() const;
    bool deleteConversation(TIMConversationType type, const QString& receiver);

    TIMGroupManager& groupManager();
    TIMFriendshipManager& friendshipManager();

    // Runs fn on the layer's thread (where completions run).
    void runOnCallbackThread(std::function<void()> fn);
    bool isCallbackThread() const;
    // For tests: delivers messages as if the service had pushed them.
    void deliverForTesting(const std::vector<TIMMessagePtr>& msgs);

    std::shared_ptr<ImCore> core() const { return core_; }

private:
    std::unique_ptr<DispatchQueue> queue_;
    std::shared_ptr<ImCore> core_;
    std::unique_ptr<TIMGroupManager> group_;
    std::unique_ptr<TIMFriendshipManager> friendship_;
};

class TIMGroupManager {
public:
    static TIMGroupManager& sharedInstance();  // of TIMManager::sharedInstance()
    explicit TIMGroupManager(std::weak_ptr<ImCore> core) : core_(std::move(core)) {}

    void joinGroup(const QString& group, const QString& msg, TIMSucc succ, TIMFail fail);
    void createGroup(const TIMCreateGroupInfo& info, std::function<void(const QString& groupId)> succ, TIMFail fail);
    void quitGroup(const QString& group, TIMSucc succ, TIMFail fail);
    void deleteGroup(const QString& group, TIMSucc succ, TIMFail fail);
    void getGroupList(std::function<void(std::vector<TIMGroupInfo>)> succ, TIMFail fail);

private:
    std::weak_ptr<ImCore> core_;
};

class TIMFriendshipManager {
public:
    static TIMFriendshipManager& sharedInstance();  // of TIMManager::sharedInstance()
    explicit TIMFriendshipManager(std::weak_ptr<ImCore> core) : core_(std::move(core)) {}

    // Keys: the TIMProfileTypeKey_* names and "Tag_Profile_Custom_*" (bytes or text values).
    void modifySelfProfile(const std::map<QString, QVariant>& values, TIMSucc succ, TIMFail fail);
    void getSelfProfile(std::function<void(TIMUserProfile)> succ, TIMFail fail);
    void getUsersProfile(const QStringList& identifiers, bool forceUpdate,
                         std::function<void(std::vector<TIMUserProfile>)> succ, TIMFail fail);
    void getFriendList(std::function<void(std::vector<TIMFriend>)> succ, TIMFail fail);
    void addFriend(const TIMFriendRequest& request, std::function<void(TIMFriendResult)> succ, TIMFail fail);
    void deleteFriends(const QStringList& users, int delType, std::function<void(std::vector<TIMFriendResult>)> succ,
                       TIMFail fail);
    void checkFriends(const TIMFriendCheckInfo& info, std::function<void(std::vector<TIMCheckFriendResult>)> succ,
                      TIMFail fail);
    void getPendencyList(const TIMFriendPendencyRequest& request, std::function<void(TIMFriendPendencyResponse)> succ,
                         TIMFail fail);
    void pendencyReport(quint64 timestamp, TIMSucc succ, TIMFail fail);
    void doResponse(const TIMFriendResponse& response, std::function<void(TIMFriendResult)> succ, TIMFail fail);
    void deletePendency(int type, const QStringList& users, TIMSucc succ, TIMFail fail);

private:
    std::weak_ptr<ImCore> core_;
};
