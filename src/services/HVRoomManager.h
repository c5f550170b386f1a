#pragma once
// The client of the service's REST interface. Every operation POSTs a JSON body (or none)
// to restBase + "app/v1/" + path with the headers of requestSetHeader, and reads the reply
// as an ApiReply into one of the completion shapes of HVRoomApi.h.
//
// Threads: operations may be called from any thread and return at once. The network work
// and every completion run on the client's own network thread; callers hop to the main
// queue themselves. Each completion runs exactly once, also when the client is destroyed
// with requests in flight (they complete as "no usable reply"). A completion must not
// destroy the client it came from.
#include "foundation/Dispatch.h"
#include "services/ErrorLogManager.h"
#include "services/HVRoomApi.h"
#include "services/RoomRecords.h"

#include <QImage>
#include <QList>
#include <QMutex>
#include <QNetworkRequest>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

class HVRoomManager : public LogUploader {
public:
    struct Options {
        int timeoutMs = 10000;         // every JSON operation
        int logTimeoutMs = 30000;      // the log upload
        int pictureTimeoutMs = 60000;  // the picture uploads
    };

    // The process-wide client; installs itself as the application log's uploader.
    static HVRoomManager& sharedManager();

    HVRoomManager();
    explicit HVRoomManager(const Options& options);
    ~HVRoomManager() override;
    HVRoomManager(const HVRoomManager&) = delete;
    HVRoomManager& operator=(const HVRoomManager&) = delete;

    // Aborts what is in flight (each completes as "no usable reply"); later requests fail
    // at once. The shared client does this when the application object goes away.
    void closeNetwork();

    // --- frame -----------------------------------------------------------------------
    // "H-Token" (left out while no token is held) and "Content-Type: application/json".
    void requestSetHeader(QNetworkRequest& request) const;
    void setLoginToken(const QString& token);
    // Forgets the token and mobile of the login (the user logged out).
    void clearLoginToken();
    std::optional<QString> token() const;  // nullopt before the first login
    QString mobile() const;
    static QByteArray getDataWithString(const QString& text);
    // restBase + "app/v1/" + path.
    static QUrl apiUrl(const QString& path);

    // POSTs body (no body at all when nullopt) to apiUrl(path).
    void post(const QString& path, const std::optional<QJsonObject>& body, ApiReplyHandler done);

    // The application log's upload: logServer + "/saveLog"; the answer goes to the system log,
    // and done hears whether the log server took the log (a reply with code 200).
    void saveErrorLog(const QString& log, const QString& userName, const QString& roomId,
                      std::function<void(bool taken)> done) override;

    // --- operations the application calls ---------------------------------------------
    // Succeeds only with code 200 and a "data" object that names the participant
    // ("userId"); any other reply fails with the service's message or joinFailedText().
    static QString joinFailedText() { return QStringLiteral("加入房间失败，请稍后重试"); }
    void joinRoomWithRoomIdPwdStrNickNameCallBack(qint64 roomId, const QString& pwd, const QString& nickName,
                                                  ApiDataCallback callBack);
    void createRoomBeginTimeEndTimeopenPlayBackCallBack(const QString& name, const QString& beginTime,
                                                        const QString& endTime, int openPlayBack,
                                                        ApiNumberCallback callBack);
    void updateRoomIdNameBeginTimeEndTimeopenPlayBackCallBack(qint64 roomId, const QString& name,
                                                              const QString& beginTime, const QString& endTime,
                                                              int openPlayBack, ApiStatusCallback callBack);
    void getRoomsKeywordTypeBeginTimeEndTimePagePageSizeCallBack(const QString& keyword, const QList<int>& status,
                                                                 const QString& beginTime, const QString& endTime,
                                                                 const QString& page, const QString& pageSize,
                                                                 ApiListCallback callBack);
    void getRoomsTodayCallBack(ApiListCallback callBack);
    void getRoomInfoWithRoomIdCallBack(qint64 roomId, ApiDataCallback callBack);
    void getHistoryMessageWithRoomIdPageCallBack(qint64 roomId, qint64 page, ApiDataCallback callBack);
    void userLoginPasswordCallBack(const QString& userName, const QString& password, ApiLoginCallback callBack);
    void userLoginCodeCallBack(const QString& mobile, const QString& code, ApiLoginCallback callBack);
    void userGetUserLoginCodeCallBack(const QString& mobile, ApiStatusCallback callBack);
    void userGetFindPwdCodeCallBack(const QString& mobile, ApiStatusCallback callBack);
    void checkCodeCodeCallBack(const QString& mobile, const QString& code, ApiStatusCallback callBack);
    void userRegisterPasswordCodeNickNameCompanyNameCallBack(const QString& mobile, const QString& password,
                                                             const QString& code, const QString& nickName,
                                                             const QString& companyName, ApiTextCallback callBack);
    void userFindPwdPasswordCodeCallBack(const QString& mobile, const QString& password, const QString& code,
                                         ApiStatusCallback callBack);
    void getVersionCallBack(ApiDataCallback callBack);
    void getMySelfInfoCallBack(ApiDataCallback callBack);

    // --- operations kept in the interface that nothing calls yet ---------------------
    void createRoomBeginTimeEndTimeAnchorPwdAssistantPwdadminPwdopenPlayBackCallBack(
        const QString& name, const QString& beginTime, const QString& endTime, const QString& anchorPwd,
        const QString& assistantPwd, const QString& adminPwd, int openPlayBack, ApiCreateRoomPwdCallback callBack);
    void updateRoomIdNameBeginTimeEndTimeAnchorPwdAssistantPwdadminPwdopenPlayBackCallBack(
        qint64 roomId, const QString& name, const QString& beginTime, const QString& endTime,
        const QString& anchorPwd, const QString& assistantPwd, const QString& adminPwd, int openPlayBack,
        ApiStatusCallback callBack);
    void userGetRegisterCodeCallBack(const QString& mobile, ApiStatusCallback callBack);
    void userChangePwdPasswordCallBack(const QString& oldPassword, const QString& newPassword,
                                       ApiStatusCallback callBack);
    void userChangeInfoEmailCompanyNameSexLocationPasswordCallBack(const QString& nickName, const QString& email,
                                                                   const QString& companyName, const QString& sex,
                                                                   const QString& location, const QString& password,
                                                                   ApiStatusCallback callBack);
    void userChangeUserImageCallBack(const QImage& picture, ApiStatusCallback callBack);
    void findUserCallBack(const QString& keyword, ApiUserListCallback callBack);
    void getRecoedListWithRoomPagePageSizeCallBack(const QString& roomId, const QString& page,
                                                   const QString& pageSize, ApiRecordListCallback callBack);
    void getRecoedListWithTimeEndTimePagePageSizeCallBack(const QString& startTime, const QString& endTime,
                                                          const QString& page, const QString& pageSize,
                                                          ApiRecordListCallback callBack);
    void getRecoedListWithNamePagePageSizeCallBack(const QString& roomName, const QString& page,
                                                   const QString& pageSize, ApiRecordListCallback callBack);
    void changeMyPhoneNumberCodeCallBack(const QString& mobile, const QString& code, ApiStatusCallback callBack);
    void bindEmailCallBack(const QString& email, ApiStatusCallback callBack);
    void userAuthUpdataImageCallBack(const QImage& picture, ApiUploadCallback callBack);
    void userAuthidCardaddresscardImgcardImg2CallBack(const QString& realName, const QString& idCard,
                                                      const QString& address, const QString& cardImg,
                                                      const QString& cardImg2, ApiStatusCallback callBack);
    void companyAuthlicenseaddresslicenseImgCallBack(const QString& companyName, const QString& license,
                                                     const QString& address, const QString& licenseImg,
                                                     ApiStatusCallback callBack);
    void getAuthDetailCallBack(ApiDataCallback callBack);

private:
    void send(QNetworkRequest request, QByteArray body, int timeoutMs, ApiReplyHandler done);
    void startOnNetworkThread(QNetworkRequest request, QByteArray body, int timeoutMs, ApiReplyHandler done);
    void uploadPicture(const QString& path, const QImage& picture, ApiReplyHandler done);
    // Keeps token and mobile of a login or registration reply with code 200.
    void keepLoginReply(const ApiReply& reply);
    ApiReplyHandler loginCompletion(ApiLoginCallback cb);
    ApiReplyHandler recordListCompletion(ApiRecordListCallback cb);

    Options options_;
    mutable QMutex tokenMutex_;  // token and mobile: written on the network thread, read anywhere
    std::optional<QString> token_;
    QString mobile_;

    std::unique_ptr<DispatchQueue> queue_;
    // Network-thread only.
    QNetworkAccessManager* nam_ = nullptr;
    QSet<QNetworkReply*> inFlight_;
};
