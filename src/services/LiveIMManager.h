#pragma once
// The IM client: set-up, identity and login, the room group and its messages, one-to-one
// messages, friendships, the pending-request file and the media cache.
//
// Threads: completions and listener calls run on the IM layer's thread. The identity and the
// profile come from HalvoManager, whose state belongs to the main thread: operations that
// need them read them there (hopping to the main queue first when called elsewhere).
#include "platform/imsdk/TIMManager.h"
#include "services/LiveIMListener.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QObject;
class QWidget;

class LiveIMManager : public TIMMessageListener,
                      public TIMConnListener,
                      public TIMUserStatusListener,
                      public TIMUploadProgressListener {
public:
    static constexpr const char* kGuestIdentifierKey = "im.guest.identifier";
    static constexpr const char* kGroupType = "AVChatRoom";
    // Re-logins after a refused session and room re-entries are tried again after these.
    static constexpr int kReloginFirstMs = 3000;
    static constexpr int kReloginMaxMs = 30000;
    static constexpr int kRoomRetryMs = 3000;
    // Largest received media file written to the cache.
    static constexpr qint64 kMaxCachedMediaBytes = kTIMMaxMediaBytes;

    static LiveIMManager& sharedManager();
    // A client over its own layer instance (tests); sharedManager uses TIMManager::sharedInstance.
    explicit LiveIMManager(TIMManager& sdk);
    ~LiveIMManager() override;

    TIMManager& sdk() const { return sdk_; }

    // --- set-up, identity, login ------------------------------------------------------------
    void initIM();
    // Logs in under the current identity; block runs exactly once. Already logged in: YES for
    // the same identity, a different one logs out and in again.
    void loginWithCallback(std::function<void(bool)> block);
    void logout();
    // The identity: the account's user id when logged in, otherwise this installation's
    // random guest identifier (made once, kept in the user defaults). Main thread.
    QString GetHardwareSerialNumber() const;
    QString getMySelfUserId() const { return GetHardwareSerialNumber(); }
    void updataMyselfInfo();
    void reSetMyselfInfo();
    void getMyselfInfo(std::function<void(TIMUserProfile)> block);
    bool hasMyselfInfo() const;
    TIMUserProfile myselfInfo() const;
    // The nine profile entries pushed for a logged-in user's record (exposed for tests).
    static std::map<QString, QVariant> profileEntries(const QJsonObject& selfInfo);

    // --- room group -----------------------------------------------------------------------
    // 1 in the group; 0 the login this call started failed; otherwise the IM error code.
    void enterRoomWithRoomId(const QString& roomId, std::function<void(int)> callback);
    void sendUserInMessage(const QString& text, std::function<void(bool)> callback);
    // Returns the message sent: its local echo to the listeners is that same object.
    TIMMessagePtr sendMessage(const QString& text, std::function<void(bool)> callback);
    void levelRoom();
    void addIMListener(const std::shared_ptr<LiveIMListener>& listener);
    void removeIMListener(const std::shared_ptr<LiveIMListener>& listener);
    int listenerCount() const;
    QString roomId() const;
    TIMConversationPtr roomcovn() const;
    void getHistory(std::function<void(const std::vector<TIMMessagePtr>*)> block);  // null on failure
    void joinGroup(const QString& groupId, std::function<void(bool)> callback);
    void quitGroup(const QString& groupId, std::function<void(bool)> callback);
    void deleteGroup(const QString& groupId, std::function<void(bool)> callback);
    void getGroupList(std::function<void(const std::vector<TIMGroupInfo>*)> block);

    // --- one-to-one -----------------------------------------------------------------------
    void enterPerson(const QString& userId, std::function<void(bool)> callback);
    void setReadMessage(const QString& userId);
    void getP2pHistory(std::function<void(const std::vector<TIMMessagePtr>*)> block);
    void sendP2PTextMsg(const QString& text, std::function<void(TIMMessagePtr)> callback);
    void sendP2PPictureMsg(const QString& path, std::function<void(TIMMessagePtr)> callback);
    void sendP2PFileMsg(const QString& path, const QString& name, qint32 size, std::function<void(TIMMessagePtr)> callback);
    void sendShareTitleDescriptionRoomIdPasswordStartTimeLinkReceiveIdType(
        const QString& title, const QString& description, const QString& roomId, const QString& password,
        const QString& startTime, const QString& link, const QString& receiveId, const QString& type,
        std::function<void(bool)> callback);
    static QByteArray roomShareInvite(const QString& title, const QString& description, const QString& roomId,
                                      const QString& password, const QString& startTime, const QString& link,
                                      const QString& type);
    void getConversationListCallBack(std::function<void(std::vector<TIMConversationPtr>)> block);
    bool hasConversation(const QString& userId) const;
    void removeCachedConversation(const QString& userId);
    qint32 getTotleUnReadMsgCount() const;
    void reSetBadge() {}
    void msgNetworkErrorViewIsShowInWindow(bool, QWidget*) {}
    TIMConversationPtr p2pcovn() const;
    std::vector<TIMConversationPtr> noTalkConversationArray() const;

    // --- friends --------------------------------------------------------------------------
    void getFriendList(std::function<void(const std::vector<TIMFriend>*)> block);
    void addFriendAddWord(const QString& userId, const QString& word, std::function<void(bool)> callback);
    void deleteFriend(const QString& userId, std::function<void(bool)> callback);
    void getFriendInfo(const QString& userId, std::function<void(const TIMUserProfile*)> callback);
    void getFriendInfos(const QStringList& userIds, std::function<void(std::vector<TIMUserProfile>)> callback);
    void checkIsFriend(const QString& userId, std::function<void(bool)> callback);
    void getFriendPendencyList(std::function<void(const std::vector<TIMFriendPendencyItem>*, quint64)> block);
    void readPendencyList();
    void agreeFriend(const QString& userId, std::function<void(bool)> callback);
    void refuseFriend(const QString& userId, std::function<void(bool)> callback);
    bool isFirstOpen() const;

    // --- pending-request file (a JSON array of entries, in the documents folder) -------------
    QString getSavePath() const;
    QJsonArray getSaveFriendPendency() const;
    void saveFriendPendencyIsAgree(const QJsonObject& item, bool isAgree);
    bool deleteFriendPendency(const QString& userId);

    // --- media cache ------------------------------------------------------------------------
    void saveAudioSound(const std::shared_ptr<TIMSoundElem>& elem, std::function<void(bool)> callback);
    void saveFileMsg(const std::shared_ptr<TIMFileElem>& elem, std::function<void(bool)> callback);
    void saveImageMsg(const std::shared_ptr<TIMImageElem>& elem, std::function<void(bool)> callback);
    bool AudioSoundIsSave(const QString& uuid) const;
    bool imageMsgIsSave(const QString& uuid) const;
    bool fileMsgIsSave(const QString& name) const;
    bool jumpToFile(const QString& name) const;
    bool jumpToImage(const QString& name) const;
    QString getBaseImagePath() const;
    // A name from a peer made safe as one path component: letters, digits, '-', '_' and
    // '.' only, no leading dot, at most 120 characters, never empty.
    static QString safeFileName(const QString& name);
    // A relative path from a peer made safe component by component.
    static QString safeRelativePath(const QString& path);

    // --- SDK callbacks ---------------------------------------------------------------------
    void onNewMessage(const std::vector<TIMMessagePtr>& msgs) override;
    void onConnSucc() override;
    void onConnFailed(int code, const QString& err) override;
    void onDisconnect(int code, const QString& err) override;
    void onForceOffline() override;
    void onReConnFailed(int code, const QString& err) override;
    void onReConnSucc() override;
    void onUserSigExpired() override;
    void onUploadProgressCallback(const TIMMessagePtr&, quint32, quint32, quint32) override {}

    // The IM error line of the application log: "code  description  table text".
    static void writeErrorLine(int code, const QString& desc);

private:
    struct User {
        bool isLogin = false;
        QJsonObject info;
    };
    static User currentUser();  // main thread
    static QString identityOf(const User& u);
    // Runs fn with the user state read on the main thread.
    static void withUser(std::function<void(const User&)> fn);
    void doLogin(const QString& id, const User& u, std::function<void(bool)> block);
    void pushProfile(const User& u);
    void joinRoomGroup(const QString& roomId, bool pathA, std::function<void(int)> callback);
    // After the layer refused to restore a lost session: a fresh login, tried again later
    // while it fails; then the room group again.
    void relogin();
    void scheduleRelogin();
    // A room is open and the session came back (restored or logged in anew): its group again.
    void restoreRoom();
    bool roomWanted() const;
    TIMMessagePtr sendRoomText(const QString& text, bool echo, std::function<void(bool)> callback);
    void dispatch(const std::function<void(LiveIMListener&)>& call) const;
    void sendP2P(const TIMElemPtr& elem, std::function<void(TIMMessagePtr)> callback);
    void writePendencies(const QJsonArray& list) const;
    QString documentsPath(const QString& relative) const;

    TIMManager& sdk_;
    QObject* context_ = nullptr;  // main thread: delayed main-queue calls die with the manager
    mutable QMutex mutex_;  // guards the fields below
    TIMConversationPtr roomcovn_;
    QString roomId_;
    bool roomWanted_ = false;  // from the room entry until levelRoom
    // Main thread: the pending re-login, cancelled by a newer one and by logout.
    quint64 reloginSerial_ = 0;
    int reloginAttempt_ = 0;
    bool reloginPending_ = false;
    std::vector<std::shared_ptr<LiveIMListener>> socketIMListeners_;
    bool hasListenerList_ = false;
    TIMConversationPtr p2pcovn_;
    std::vector<TIMConversationPtr> noTalkConversationArray_;
    std::unique_ptr<TIMUserProfile> myselfInfo_;
    bool isFirstOpen_ = true;
    mutable QMutex fileMutex_;  // the pending-request file
};
