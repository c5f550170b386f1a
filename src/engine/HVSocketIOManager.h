#pragma once
// The room's signalling session: one Socket.IO connection per instance, the request
// catalogue, and the server events turned into SocketIOManagersDelegate calls.
//
// Losses: SocketIOFailed reports a lost connection at once, with its reason, while the
// client goes on with its reconnect attempts (status() then says connecting); it reports
// again, finally, when the attempts are used up ("Reconnect Failed") or the server ends the
// session. A request larger than the server's maxPayload is not sent: SocketIOOnErorMessage
// tells why (produce requests then answer the empty id).
//
// Thread use: every public operation may be called from any thread. The connection lives
// on the shared signalling thread (handlerQueue()), where events and acknowledgements are
// delivered. A request made while the connection is not established is dropped without
// its completion; produce requests then answer the empty id at once.
//
// After socketClose (which reports "Namespace leave" while it runs) or destruction, the
// delegate hears nothing more. Pending produce requests are answered with the empty id when
// the connection closes or when no acknowledgement comes within produceAckTimeoutMs.
//
// Leaving (levelRoomAndClose) is socketClose preceded by "leaveRoom": the service frees the
// seat at once instead of keeping it for a client that may come back. The connection stays
// until the answer (or leaveAckTimeoutMs), also when the manager is destroyed meanwhile.
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "engine/SocketIOManagersDelegate.h"

class DispatchQueue;

class HVSocketIOManager {
public:
    using AckCallback = std::function<void(const QJsonArray& ack)>;
    using ProduceCallback = std::function<void(const QString& producerId)>;

    static constexpr int kReconnectAttempts = 3;
    static constexpr int kReconnectWaitMs = 3000;
    static constexpr int kProduceAckTimeoutMs = 10000;
    static constexpr int kLeaveAckTimeoutMs = 3000;

    HVSocketIOManager();
    ~HVSocketIOManager();
    HVSocketIOManager(const HVSocketIOManager&) = delete;
    HVSocketIOManager& operator=(const HVSocketIOManager&) = delete;

    // The shared signalling thread on which all connections live and report.
    static DispatchQueue& handlerQueue();

    // Non-owning. The raw form must be cleared (setDelegate(nullptr)) or the manager closed
    // before the delegate is destroyed; both wait for a delegate call in progress.
    void setDelegate(SocketIOManagersDelegate* delegate);
    void setDelegate(std::weak_ptr<SocketIOManagersDelegate> delegate);

    // Timings, to be set before connecting (tests shorten them).
    void setReconnectWaitMs(int ms);
    void setConnectTimeoutMs(int ms);
    // The wait for a producer's answer: the camera's and the microphone's, and a share's.
    void setProduceAckTimeoutMs(int ms);
    void setScreenProduceAckTimeoutMs(int ms);
    void setLeaveAckTimeoutMs(int ms);

    // The WebSocket address: wss:// (https:// is taken as wss://), ws:// only for loopback
    // hosts; path "/server/"; query EIO, transport, roomid and userid, percent-encoded.
    // Invalid gives an empty URL and the reason in *error.
    static QUrl signalingUrl(const QString& serverUrl, const QString& roomId, const QString& userId,
                             QString* error = nullptr);

    void connectSocketWithServerUrlRoomIdUserId(const QString& serverUrl, const QString& roomId, const QString& userId);
    // Reports the raw status to the delegate (SocketIOdisConnect) and answers whether
    // requests can be sent now.
    bool getSocketIsConnect();
    int status() const;  // 0 not connected, 1 disconnected, 2 connecting, 3 connected
    // The server refused the namespace (an unknown room or participant): retrying with the
    // same query would be refused again.
    bool connectRefused() const;
    // After the final loss: some attempt since the connection last joined reached the service
    // (its WebSocket opened), which answers but did not let it join; false: the service
    // could not be reached at all (refused, unanswered, gone).
    bool reachedService() const;
    void socketClose();
    // Sends "leaveRoom" while connected, then closes as socketClose does once it is answered.
    void levelRoomAndClose();
    // Leaves still waiting for their answer. waitForLeaves blocks until there are none (at
    // most timeoutMs; false when some are left): the end of the process would cut them off.
    // whenLeavesDone runs fn once there are none: at once, or on the signalling thread.
    static int leavesInFlight();
    static bool waitForLeaves(int timeoutMs);
    static void whenLeavesDone(std::function<void()> fn);

    void sendMessageCallback(const QJsonArray& items, AckCallback callback);
    void receiveWebrtcProduceCallback(const QJsonObject& produceParameters, ProduceCallback callback);
    void receiveScreenShareProduceCallback(const QJsonObject& produceParameters, ProduceCallback callback);

    // The acknowledgement rule; reports a refused reply through SocketIOOnErorMessage.
    bool isErrorForCallBack(const QJsonArray& data);
    // The first item of a data array as an object or, from JSON text, possibly an array.
    static QJsonValue dictionaryToArray(const QJsonArray& data);
    bool isErrorForDictionary(const QJsonObject& dict);

    // Room requests.
    void startLive();
    void stopLive();
    void roomShutdown();
    void changeAudioEnableSessionId(bool enable, const QString& sessionId);
    void changeVideoEnableSessionId(bool enable, const QString& sessionId);
    // answered runs on the signalling thread once the service acknowledged the request.
    void changeAllAudioEnable(bool enable, std::function<void()> answered = {});
    void changeAllVideoEnable(bool enable, std::function<void()> answered = {});
    void kickOffWithSessionId(const QString& sessionId);
    void chooseUserToBigViewWithSessionId(const QString& sessionId);
    void changeLayoutType(qint64 layoutType);
    void changeUserNameSessionId(const QString& newName, const QString& sessionId);
    void lockLayout(bool isLock);
    void checkStartScreenShare();
    void stopScreenShare();
    void levelRoom();
    // A tile move stays local until the next participant list: nothing is sent.
    void changeLocationWithSessionIdOriginXOriginYOriginWOriginH(const QString& sessionId, float x, float y, float w,
                                                                 float h);
    void changeVideoResolutionWidthHeight(qint64 resolution, qint64 width, qint64 height);

    // What became of a request whose answer the caller waits for: accepted, refused (an error
    // answer, or one without what its type needs; after the usual notice), or lost (not sent,
    // or its connection closed before the answer). Runs once, on the signalling thread or, for
    // a request not sent, on the caller's; never after socketClose.
    enum class Outcome { Accepted, Refused, Lost };
    using OutcomeCallback = std::function<void(Outcome)>;

    // Media requests.
    void sendWebrtcConnect(const QJsonObject& dtlsParameters, OutcomeCallback done = {});
    void receiveWebrtcConnect(const QJsonObject& dtlsParameters, OutcomeCallback done = {});
    void recvScreenShareConnect(const QJsonObject& dtlsParameters);
    void startRTPEnableVideo(bool enableAudio, bool enableVideo, OutcomeCallback done = {});
    // ICE restarts. refused runs (on the signalling thread, after the usual notice) when the
    // server answers with an error: it no longer has the transport.
    using RefusedCallback = std::function<void()>;
    void reConnectSendTransport(RefusedCallback refused = {});
    void reConnectRecvTransport(RefusedCallback refused = {});
    void reConnectScreenShareTransport();
    void startScreenShare();
    void sendWebRTCRecvVideo(const QJsonObject& rtpCapabilities, OutcomeCallback done = {});
    void sendWebRTCRecvAudio(const QJsonObject& rtpCapabilities, OutcomeCallback done = {});

    // Tests: hands one text frame to the connection as if it had arrived.
    void injectFrameForTesting(const QString& frame);
    // Tests: runs fn on the signalling thread after everything queued so far.
    void syncForTesting(const std::function<void()>& fn = {});

    struct Core;

private:
    // Marks the manager closed and reports "Namespace leave"; false when it was closed already.
    bool closeForGood();
    void request(const QString& type, const QJsonObject& keys, AckCallback callback);
    void sendMessage(const QJsonArray& items, AckCallback callback, std::function<void()> refused);
    // An acknowledgement handler that hands the reply to one delegate operation.
    AckCallback replyTo(void (SocketIOManagersDelegate::*op)(const SignalReply&));
    // JSON for the log, with ICE passwords masked.
    static QString forLog(const QJsonValue& v);
    // A request whose outcome goes to done; callback gets the accepted reply first.
    void tracked(const QString& type, const QJsonObject& keys, AckCallback callback, OutcomeCallback done);
    void produce(const QString& type, const QJsonObject& produceParameters, ProduceCallback callback);

    std::shared_ptr<Core> core_;
};
