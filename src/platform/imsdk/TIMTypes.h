#pragma once
// Shared types of the IM layer: completion shapes, enums, configs, listeners and the plain
// records that requests take and return. Completions and listener calls arrive on the
// layer's own thread (one per TIMManager).
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class TIMMessage;
class TIMConversation;
using TIMMessagePtr = std::shared_ptr<TIMMessage>;
using TIMConversationPtr = std::shared_ptr<TIMConversation>;

using TIMSucc = std::function<void()>;
using TIMFail = std::function<void(int code, const QString& desc)>;

enum TIMConversationType { TIM_C2C = 1, TIM_GROUP = 2, TIM_SYSTEM = 3 };
enum TIMLoginStatus { TIM_STATUS_LOGINED = 1, TIM_STATUS_LOGINING = 2, TIM_STATUS_LOGOUT = 3 };

// Error codes the layer reports by itself (the service's codes pass through unchanged).
namespace TIMErr {
inline constexpr int kNotLoggedIn = 6014;    // "IM SDK 未登录"
inline constexpr int kTimeout = 6012;        // "请求超时"
inline constexpr int kNoNetwork = 6200;      // "网络不可用"
inline constexpr int kDisconnected = 9508;   // "网络已断开"
inline constexpr int kRelogin = 6026;        // "请重新登录"
inline constexpr int kInvalidParam = 6017;   // a local argument was refused
inline constexpr int kFileTooLarge = 6019;   // a media file over the layer's cap
inline constexpr int kFileIO = 6022;         // a media file could not be read or written
inline constexpr int kServiceInternal = 6001;  // the service failed inside
}  // namespace TIMErr

// Profile keys of modifySelfProfile; custom keys start with "Tag_Profile_Custom_".
inline constexpr const char* TIMProfileTypeKey_Nick = "Tag_Profile_IM_Nick";
inline constexpr const char* TIMProfileTypeKey_FaceUrl = "Tag_Profile_IM_Image";
inline constexpr const char* TIMProfileTypeKey_Gender = "Tag_Profile_IM_Gender";
inline constexpr const char* TIMProfileTypeKey_AllowType = "Tag_Profile_IM_AllowType";

struct TIMUserProfile {
    QString identifier;
    QString nickname;
    QString faceURL;
    int gender = 0;     // 0 unknown, 1 male, 2 female
    int allowType = 0;
    QMap<QString, QByteArray> customInfo;  // "Tag_Profile_Custom_..." → value bytes
};

struct TIMFriend {
    QString identifier;
    QString remark;
    QString addWording;
    TIMUserProfile profile;
};

struct TIMFriendRequest {
    QString identifier;
    int addType = 2;  // 1 one-way, 2 both ways
    QString addWording;
    QString addSource;
    QString remark;
    void setIdentifier(const QString& v) { identifier = v; }
    void setAddType(int v) { addType = v; }
    void setAddWording(const QString& v) { addWording = v; }
};

struct TIMFriendResult {
    QString identifier;
    int result_code = 0;
    QString result_info;
};

struct TIMFriendCheckInfo {
    QStringList users;
    int checkType = 2;  // 1 one-way, 2 both ways
    void setUsers(const QStringList& v) { users = v; }
    void setCheckType(int v) { checkType = v; }
};

struct TIMCheckFriendResult {
    QString identifier;
    int result_code = 0;
    QString result_info;
    int resultType = 0;  // 0 none, 1 mine only, 2 theirs only, 3 both ways
};

struct TIMFriendPendencyRequest {
    quint64 seq = 0;
    quint64 timestamp = 0;
    quint64 numPerPage = 0;
    int type = 1;  // 1 requests to me, 2 my requests, 3 both
    void setType(int v) { type = v; }
};

struct TIMFriendPendencyItem {
    QString identifier;
    quint64 addTime = 0;
    QString addSource;
    QString addWording;
    QString nickname;
    int type = 0;
};

struct TIMFriendPendencyResponse {
    quint64 seq = 0;
    quint64 timestamp = 0;
    quint64 unreadCnt = 0;
    std::vector<TIMFriendPendencyItem> pendencies;
};

struct TIMFriendResponse {
    QString identifier;
    int responseType = 1;  // 1 agree, 2 refuse, 3 agree and add
    QString remark;
    void setIdentifier(const QString& v) { identifier = v; }
    void setResponseType(int v) { responseType = v; }
};

struct TIMGroupInfo {
    QString group;
    QString groupName;
    QString groupType;
};

struct TIMCreateGroupInfo {
    QString group;
    QString groupName;
    QString groupType;
    void setGroup(const QString& v) { group = v; }
    void setGroupName(const QString& v) { groupName = v; }
    void setGroupType(const QString& v) { groupType = v; }
};

struct TIMLoginParam {
    QString identifier;
    QString userSig;  // secret: never logged
    void setIdentifier(const QString& v) { identifier = v; }
    void setUserSig(const QString& v) { userSig = v; }
};

// --- listeners (held without ownership; they must outlive their TIMManager's use of them) ---

class TIMMessageListener {
public:
    virtual ~TIMMessageListener() = default;
    virtual void onNewMessage(const std::vector<TIMMessagePtr>& msgs) {}
};

class TIMConnListener {
public:
    virtual ~TIMConnListener() = default;
    virtual void onConnSucc() {}
    virtual void onConnFailed(int code, const QString& err) {}
    virtual void onDisconnect(int code, const QString& err) {}
};

class TIMUserStatusListener {
public:
    virtual ~TIMUserStatusListener() = default;
    virtual void onForceOffline() {}
    // After a lost connection: the layer keeps reconnecting with its ticket and reports the
    // end: the session restored, or refused by the service (the owner logs in anew).
    virtual void onReConnFailed(int code, const QString& err) {}
    virtual void onReConnSucc() {}
    virtual void onUserSigExpired() {}
};

class TIMUploadProgressListener {
public:
    virtual ~TIMUploadProgressListener() = default;
    virtual void onUploadProgressCallback(const TIMMessagePtr& msg, quint32 elemidx, quint32 taskid,
                                          quint32 progress) {}
};

struct TIMSdkConfig {
    qint64 sdkAppId = 0;
    TIMConnListener* connListener = nullptr;
    int logLevel = 0;
    void setSdkAppId(qint64 v) { sdkAppId = v; }
    void setConnListener(TIMConnListener* l) { connListener = l; }
    void setLogLevel(int v) { logLevel = v; }
};

struct TIMUserConfig {
    TIMUserStatusListener* userStatusListener = nullptr;
    TIMUploadProgressListener* uploadProgressListener = nullptr;
    void setUserStatusListener(TIMUserStatusListener* l) { userStatusListener = l; }
    void setUploadProgressListener(TIMUploadProgressListener* l) { uploadProgressListener = l; }
};

// Largest media file the layer sends or hands over for saving (the service's frame cap
// holds the base64 text of this many bytes with room to spare).
inline constexpr qint64 kTIMMaxMediaBytes = 10 * 1024 * 1024;
