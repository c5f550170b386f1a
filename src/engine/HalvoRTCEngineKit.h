#pragma once
// The media session of the open room: the WebRTC factory and the local microphone and camera
// tracks, the signalling client, and the mediasoup device with its transports, producers and
// consumers. The server mixes the room: one send transport carries microphone and camera, one
// receive transport brings the composite video and the mixed audio.
//
// Threads: the public operations may be called from any thread and return at once. Media
// objects are built, replaced and closed only on the engine queue (engineQueue()), never on
// the main thread, so the GUI never waits for the service; signalling events hop there from
// the signalling thread. Values that other threads read are guarded by stateMutex_ or atomic.
// Room events are reported to the delegate on the signalling thread, the speaking level and
// the statistics on the thread that calls getAudioLevel (the main thread).
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <api/media_stream_interface.h>
#include <api/peer_connection_interface.h>
#include <api/scoped_refptr.h>

#include "capture/HVBeautifyDataCapture.h"
#include "capture/HVScreenRecorderDelegate.h"
#include "engine/HVSocketIOManager.h"
#include "engine/HalvoRTCEngineKitDelegate.h"
#include "engine/ShowMediaInfo.h"
#include "engine/SocketIOManagersDelegate.h"
#include "platform/mediasoup/MediasoupClient.h"

class DispatchQueue;
class HVScreenRecorder;
namespace rtc {
class Thread;
}
namespace hv {
class FrameVideoSource;
class VideoSink;
}  // namespace hv

class HalvoRTCEngineKit : public SocketIOManagersDelegate,
                          public mediasoup::SendTransportListener,
                          public mediasoup::RecvTransportListener,
                          public mediasoup::ProducerListener,
                          public mediasoup::ConsumerListener,
                          public HVBeautifyDataCaptureDelegate,
                          public HVScreenRecorderDelegate,
                          public std::enable_shared_from_this<HalvoRTCEngineKit> {
public:
    // The camera's encoding. The router decodes it into a tile of the room's composite (at
    // most 960 x 540, the whole composite encoded at 1.2 Mbit/s): beyond this the encoder
    // only spends bits and time on detail the composite scales away.
    static constexpr int kCameraMaxBitrateBps = 800000;
    static constexpr double kCameraMaxFramerate = 15;

    // The watchdog's counts and delays. The defaults are the product's; tests shorten them.
    struct WatchdogTimings {
        int statsEveryTicks = 11;      // every n-th tick takes the statistics
        int restartAfterChecks = 5;    // a direction restarts ICE after more unhealthy checks than this
        int stallShownAfterChecks = 1; // and is reported stalled after more than this (2 to 3 s)
        int rebuildAfterChecks = 30;   // the room is rebuilt after more unhealthy checks than this
        int networkLossLevel = 25;     // where a lost network puts a positive unhealthy count
        int failedTransportLevel = 31; // where a "failed" transport puts it
        int rebuildDelayMs = 1000;     // from the teardown to the new signalling client
        // A service that cannot be reached (nothing listens, the upgrade is refused or never
        // answered) is tried again this often, spread at random, however long it is gone: a
        // client's own attempts, and the next client after one that gave up. The first
        // attempt it answers brings the room back. Each attempt that has not joined within
        // the connect limit is given up.
        int signallingAttemptWaitMs = 2000;
        int signallingConnectTimeoutMs = 20000;
        // A service that was reached but did not let a client join (a slow one) is given a
        // growing wait: from a client that gave up to the next one, doubling for each further
        // one up to the ceiling, spread at random.
        int signallingRetryMs = 3000;
        int signallingRetryCeilingMs = 30000;
        int reconnectConfirmMs = 5000; // ICE restarts of a kept seat that reconnect nothing by then rebuild
        // A join's media building: a request of it that has no answer this long after it was
        // sent rebuilds, and so does a step that waits for no request (a transport connecting
        // after its answered connect) when nothing moves for joinStageTimeoutMs. A refusal
        // rebuilds at once. Each further rebuild of the same join doubles both, and the
        // rebuild delay, up to the ceiling; a completed join starts them again.
        int joinRequestTimeoutMs = 15000;
        int joinStageTimeoutMs = 7000;
        int joinCeilingMs = 60000;
    };
    // The waits of a join after `rebuilds` rebuilds of it.
    struct JoinLimits {
        int requestMs = 0;
        int stageMs = 0;
        int rebuildDelayMs = 0;
    };
    static JoinLimits joinLimitsAfter(const WatchdogTimings& t, int rebuilds);
    // baseMs doubled `doublings` times, at most ceilingMs (or baseMs, if that is more).
    static int doubledMs(int baseMs, int doublings, int ceilingMs);
    // The wait before the next signalling client after `retries` earlier ones that gave up:
    // doubling up to its ceiling, spread at random as the clients' own reconnects are.
    static int signallingRetryWaitMs(const WatchdogTimings& t, int retries);

    // Runs the REST join of the open room again and answers the new participant id, or an
    // empty id with retryLater set when the service did not answer (refused: not set). Set
    // by the join flow, which holds what the join needs; called on any thread.
    using RejoinDone = std::function<void(const QString& userId, bool retryLater)>;
    using RejoinHandler = std::function<void(RejoinDone done)>;
    // The handler of the join flows: "anchor/login" with what the user joined with (kept in
    // memory for the room's lifetime, never stored); a new id goes to the hand-off keys and
    // HalvoManager's room record.
    static RejoinHandler restRejoinHandler(qint64 roomId, const QString& pwd, const QString& nickName);

    // The engine of the current or coming room, made on first use.
    static std::shared_ptr<HalvoRTCEngineKit> sharedManager();
    // Forgets the shared engine; the next sharedManager makes a new one.
    static void releaseRoom();
    // The same, only while engine is still the shared one (a newer room may have its own).
    static void releaseRoom(const std::shared_ptr<HalvoRTCEngineKit>& engine);
    // Separate engines are for tests and tools; the program uses sharedManager().
    static std::shared_ptr<HalvoRTCEngineKit> create();
    ~HalvoRTCEngineKit() override;

    // The thread on which every engine builds and closes its media.
    static DispatchQueue& engineQueue();

    // Starts the room from the user defaults the join wrote (the argument is only checked).
    void connectSocketWithServerUrl(const QString& serverUrl);
    void beginSocket();
    // The own camera and microphone as the participant list (or the join) has them. What is
    // off leaves nothing on the machine: its track is disabled (the microphone sends silence),
    // and the camera is closed until it is switched on again.
    void setVideoAudio(bool video, bool audio);

    // Non-owning. The raw form must be cleared before the delegate is destroyed; clearing
    // waits for a report in progress.
    void setDelegate(HalvoRTCEngineKitDelegate* delegate);
    void setDelegate(std::weak_ptr<HalvoRTCEngineKitDelegate> delegate);
    // The sink of the room window's video view (VideoView::videoSink()); the composite video
    // is drawn into it from whenever both exist. Null detaches it.
    void setRemotevideoView(std::shared_ptr<hv::VideoSink> sink);
    std::shared_ptr<hv::VideoSink> remotevideoView() const;
    std::shared_ptr<HVSocketIOManager> socketManager() const;

    // One tick of the room clock (main thread, every 0.1 s): the speaking level every tick,
    // the statistics and the health checks every 11th. The statistics are gathered on the
    // engine queue; a tick reports what the previous gathering found and never waits.
    void getAudioLevel();
    // Ends the room's media and leaves the room at the service ("leaveRoom", then the
    // signalling closes); once it returns the delegate hears nothing more and no capture
    // reports into the engine.
    void closeConnection();
    // Schedules the media teardown on the engine queue; local tracks and factory stay.
    void willReConnnect();
    // Rebuilds the room from a new signalling client (the reconnect dialog, a lost network).
    void reConnectHalvo();
    // lost: the network went away.
    void networkChanged(bool lost);
    // Set before the room starts (tests).
    void setWatchdogTimings(const WatchdogTimings& timings);
    WatchdogTimings watchdogTimings() const;
    // The watchdog's health rules for one statistics check, against the previous check's
    // frame and byte counts.
    static bool sendDirectionHealthy(const WebRTCVideoSendStats& video, const WebRTCAudioSendStats& audio,
                                     qint64 lastFrames, qint64 lastAudioBytes, bool cameraOn, bool microphoneOn);
    static bool receiveDirectionHealthy(const WebRTCVideoRecvStats& video, const WebRTCAudioRecvStats& audio,
                                        qint64 lastFrames, qint64 lastAudioBytes);
    static bool screenDirectionHealthy(const WebRTCVideoSendStats& screen, qint64 lastFrames);
    // Used when the signalling server refuses the participant id (its state was lost).
    void setRejoinHandler(RejoinHandler handler);
    bool mediaStalled() const { return mediaStalled_; }
    // Rebuilds of the join under way since the last completed one, and the waits they give.
    int joinRebuilds() const { return joinRebuilds_; }
    // Signalling clients that gave up since one last connected (each retry of a service that
    // answered waits longer).
    int signallingRetries() const { return signallingRetries_; }
    JoinLimits joinLimits() const { return joinLimitsAfter(watchdogTimings(), joinRebuilds_); }

    // Screen share over its own send transport (main thread). Window id 0: the whole display.
    void startScreenRecorder(uint32_t windowID);
    void stopScreenRecorder();
    void resetWindowID(uint32_t windowID);
    // Renderers of the composite video beside the room window's view (the share panel's).
    void addShareView(std::shared_ptr<hv::VideoSink> sink);
    void removeShareView(const std::shared_ptr<hv::VideoSink>& sink);
    bool isScreenRecording() const;
    bool hasScreenTransport() const;
    bool hasScreenProducer() const;
    uint32_t screenWindowID() const;

    // Audio devices of the running call (false, 0 or empty before the factory exists).
    bool SwitchAudioDevice(int index);
    bool SwitchAudioPlayoutDevice(int index);
    int getAudioInputDeviceCount() const;
    int getAudioOutputDeviceCount() const;
    QString getAudioInputDeviceName(int index) const;
    QString getAudioOutputDeviceName(int index) const;
    // The id the system's device lists give that device (Devices); 0 when unknown. Index 0
    // follows the system default: it gives the id of the device it followed.
    uint32_t getAudioInputDeviceId(int index) const;
    uint32_t getAudioOutputDeviceId(int index) const;

    // "<w>x<h>": the local tile's fractions of the composite; picks the camera's send width.
    void reSetSendResolution(const QString& fractions);
    // "<width>-<height>" of the composite as shown.
    void setDownloadFrameSize(const QString& size);
    int downloadWidth() const { return downloadWidth_; }
    int downloadHeight() const { return downloadHeight_; }

    // JSON helpers of every media step.
    static QString convertToJsonData(const QJsonValue& value);
    static QJsonObject convert2DictionaryWithJSONString(const QString& text);
    static QString getIceServers();
    static QString dataToString(const QJsonArray& data);

    // Appends the kind and answers whether both "audio" and "video" are listed.
    bool isAVProducerCreated(const QString& kind);

    // State, readable from any thread.
    bool enableAudio() const { return enableAudio_; }
    bool enableVideo() const { return enableVideo_; }
    bool isAdmin() const { return isAdmin_; }
    bool isCloseStats() const { return isCloseStats_; }
    qint64 roomID() const;
    QString userId() const;
    QString nickName() const;
    QString serverUrl() const;
    int sendVideoWidth() const { return sendVideoWidth_; }
    int willReConnectAll() const { return willReConnectAll_; }
    bool hasCameraTrack() const;
    bool hasRecvTransport() const;
    bool hasSendTransport() const;
    bool hasAudioConsumer() const;
    bool hasVideoConsumer() const;
    bool deviceLoaded() const;
    // The transports (null when absent), for their statistics.
    std::shared_ptr<mediasoup::Transport> sendTspt() const;
    std::shared_ptr<mediasoup::Transport> recvTspt() const;
    // "new" .. "closed", or empty when the transport does not exist.
    std::string sendConnectionState() const;
    std::string recvConnectionState() const;
    rtc::scoped_refptr<webrtc::AudioTrackInterface> audioTrack() const;
    rtc::scoped_refptr<webrtc::VideoTrackInterface> videoTrack() const;

    // Tests: runs fn on the engine queue after everything queued so far, and waits.
    void syncForTesting(const std::function<void()>& fn = {});

    // Camera receiver (capture queue).
    void HVBeautifyCaptureOutBuffer(const hv::VideoFramePtr& buffer) override;

    // Screen recorder (its queue).
    void ScreenRecorderOutBuffer(const hv::VideoFramePtr& sampleBuffer) override;
    void WindowRecorderOutImage(hv::VideoFramePtr image) override;
    void ScreenRecorderError(const QString& text) override;

    // Signalling (signalling thread).
    void SocketIOdidConnect() override;
    void SocketIOdisConnect(int status) override;
    void SocketIOFailed(const QJsonArray& raw) override;
    void SocketIORecvProducerCreated(const QJsonArray& raw) override;
    void SocketIOStartRTP(const QJsonArray& rawAck) override;
    void SocketIOReConnectSendTransport(const SignalReply& reply) override;
    void SocketIOReConnectRecvTransport(const SignalReply& reply) override;
    void SocketIOReConnectScreenShareTransport(const SignalReply& reply) override;
    void SocketIOOnChangeLayOutListDefaultLayout(const QList<RoomLayoutEntry>& layouts, qint64 currentLayout) override;
    void SocketIOOnStartLive(const SignalReply& reply) override;
    void SocketIOLoginOnStartLive(const SignalReply& joinReply) override;
    void SocketIOOnStopLive(const SignalReply& reply) override;
    void SocketIOOnLocations(const SignalReply& reply) override;
    void SocketIOOnChangeAudio(const SignalReply& reply) override;
    void SocketIOOnChangeVideo(const SignalReply& reply) override;
    void SocketIOOnKickOff(const SignalReply& reply) override;
    void SocketIOOnChooseUserToBigView(const SignalReply& reply) override;
    void SocketIOOnChangeLocation(const SignalReply& reply) override;
    void SocketIOOnCheckStartScreenShare(const SignalReply& reply) override;
    void SocketIOStartScreenShare(const SignalReply& reply) override;
    void SocketIOOnStopScreenShare(const SignalReply& reply) override;
    void SocketIOOnChangeLayoutType(const SignalReply& reply) override;
    void SocketIOOnLogout(const SignalReply& reply) override;
    void SocketIOOnErorMessage(const SignalReply& reply) override;
    void SocketIOOnProducerScoreChange(qint64 score) override;
    void SocketIOOnConsumerScoreChange(qint64 score) override;
    void SocketIOOnRoomShutdownMessage(const SignalReply& reply) override;
    void SocketIOOnNameChangedMessage(const SignalReply& reply) override;
    void SocketIOOnLockLayoutMessage(const SignalReply& reply) override;
    void SocketIOOnJoinRoomReconnectIsLayoutLockRouterRtpCapabilitiesSendTransportInfoRecvTransportInfo(
        const QJsonValue& sessionId, bool reconnect, bool isLayoutLock, const QJsonObject& routerRtpCapabilities,
        const QJsonObject& sendTransportInfo, const QJsonObject& recvTransportInfo) override;
    void SocketIOOnWebRTCRecvVideo(const SignalReply& reply) override;
    void SocketIOOnWebRTCRecvAudio(const SignalReply& reply) override;

    // Transport, producer and consumer listeners (libwebrtc's or the engine's threads).
    void onConnect(mediasoup::Transport* transport, const std::string& dtlsParameters) override;
    void onConnectionStateChange(mediasoup::Transport* transport, const std::string& connectionState) override;
    void onProduce(mediasoup::SendTransport* transport, const std::string& kind, const std::string& rtpParameters,
                   const std::string& appData, ProduceCallback callback) override;
    void onTransportClose(mediasoup::Producer* producer) override;
    void onTransportClose(mediasoup::Consumer* consumer) override;

private:
    HalvoRTCEngineKit();

    // Engine queue.
    void start();
    void createLocalStream();
    void createConnectionFactory();
    void createAudioSenders();
    rtc::scoped_refptr<webrtc::VideoTrackInterface> createVideoTrack();
    // Tracks and camera after enableAudio_ and enableVideo_ (an administrator has neither).
    void applyLocalSwitches();
    void openCamera();
    void closeCamera();
    void beginSocketOnQueue();
    void joinAnswer(bool reconnect, const QJsonObject& caps, const QJsonObject& sendInfo, const QJsonObject& recvInfo);
    void receiveSetup(const QJsonObject& caps, const QJsonObject& recvInfo, quint64 generation);
    void consumeVideo(const QJsonObject& data);
    void initSendTransport();
    enum class LocalStep { Microphone, Camera, Start };
    void produceLocal(const std::shared_ptr<mediasoup::SendTransport>& send, LocalStep step, quint64 generation);
    void requestMixedAudio();
    void consumeAudio(const QJsonObject& data);
    void teardownMedia();
    void closeOnQueue();
    void attachRemoteSink();
    void restartIce(const char* which, const QJsonObject& reply);
    void rebuildSignalling(int delayMs);
    void screenShareCheck();
    void createScreenTrack(rtc::scoped_refptr<hv::FrameVideoSource> source, quint64 share);
    void screenTransportAnswer(const QJsonObject& reply, quint64 share);
    void failShare(const QString& why, quint64 share);

    // Watchdog (engine queue).
    struct StatsSample {
        bool hasLevel = false;
        int level = 0;
        bool hasStats = false;
        WebRTCAudioSendStats A;
        WebRTCVideoSendStats V;
        WebRTCAudioRecvStats a;
        WebRTCVideoRecvStats v;
        bool hasShare = false;
        WebRTCVideoSendStats S;
    };
    void gatherOnQueue(bool statsTick);
    void joinStageCheck(const WatchdogTimings& t);
    bool joinStalled(const WatchdogTimings& t);
    // A step of the media join completed (any thread); the join's time limit starts again.
    void noteJoinProgress();
    void mediaCheck(const WatchdogTimings& t, StatsSample& out, const QString& audioProducerStats,
                    const std::shared_ptr<mediasoup::Producer>& videoProducer,
                    const std::shared_ptr<mediasoup::Consumer>& audioConsumer,
                    const std::shared_ptr<mediasoup::Consumer>& videoConsumer,
                    const std::shared_ptr<mediasoup::Producer>& screenProducer, bool haveScreenTransport);
    void rebuildAfterStall();
    // A request of the join under way is about to be sent: its outcome callback, or none when
    // no join is under way. A refusal rebuilds at once.
    HVSocketIOManager::OutcomeCallback trackJoinRequest(const QString& type);
    void joinRequestDone(quint64 id, quint64 generation, HVSocketIOManager::Outcome outcome);
    // The oldest unanswered request of the join: its type and age; false when there is none.
    bool oldestJoinRequest(QString* type, qint64* ageMs);
    // A join is under way and this transport has not connected yet: its direction is not stalled.
    bool stillJoining(const std::shared_ptr<mediasoup::Transport>& transport) const;
    std::function<void()> restartRefused();
    void setMediaStalled(bool stalled, const char* why);
    // Signalling loss (any thread).
    void reportLossOnce();
    void retrySignalling(int delayMs);
    void rejoinOverRest();
    void closeScreenMedia();
    void attachShareSinks(const rtc::scoped_refptr<webrtc::VideoTrackInterface>& track);

    // Any thread.
    template <class F>
    void report(F&& f);
    void async(std::function<void()> fn);
    std::string transportName(mediasoup::Transport* transport) const;

    // Signalling and delegate.
    std::recursive_mutex delegateGate_;  // held while a report runs
    HalvoRTCEngineKitDelegate* rawDelegate_ = nullptr;
    std::weak_ptr<HalvoRTCEngineKitDelegate> weakDelegate_;
    bool usesWeakDelegate_ = false;
    // Where the room stands (the join's layouts, the last list, a broadcast running), told
    // again to a delegate set later: the signalling starts with the join, before the room
    // window listens. Under delegateGate_.
    struct Standing {
        std::optional<std::pair<QList<RoomLayoutEntry>, qint64>> layouts;
        std::optional<QJsonValue> users;
        bool live = false;
    } standing_;
    void tellStanding();

    // Guards everything below up to the atomics; held only to read or swap, never across
    // a media or network call.
    mutable std::mutex stateMutex_;
    QString serverUrl_;
    QString userId_;
    QString nickName_;
    qint64 roomID_ = 0;
    std::shared_ptr<HVSocketIOManager> socketManager_;
    std::shared_ptr<hv::VideoSink> remoteSink_;
    std::shared_ptr<mediasoup::MediasoupDevice> device_;
    std::shared_ptr<mediasoup::SendTransport> sendTspt_;
    std::shared_ptr<mediasoup::RecvTransport> recvTspt_;
    std::shared_ptr<mediasoup::SendTransport> screenTspt_;  // the screen share's, when one runs
    std::shared_ptr<mediasoup::Producer> audioProducer_;
    std::shared_ptr<mediasoup::Producer> videoProducer_;
    std::shared_ptr<mediasoup::Consumer> audioConsumer_;
    std::shared_ptr<mediasoup::Consumer> videoConsumer_;
    std::string sendId_, recvId_, screenId_;
    rtc::scoped_refptr<webrtc::AudioTrackInterface> mAudioTrack_;
    rtc::scoped_refptr<webrtc::VideoTrackInterface> mVideoTrack_;
    rtc::scoped_refptr<hv::FrameVideoSource> videoSource_;
    QStringList producerTypeArray_;
    QJsonObject receiveWebrtcProduceDictionary_;
    QJsonObject receiveDtlsParameters_;

    // Engine queue only.
    QJsonObject sendTransportInfo_;
    quint64 joinAnswerGeneration_ = 0;  // a refused ICE restart acts only for the latest answer
    std::shared_ptr<hv::VideoSink> attachedSink_;  // the sink currently in the composite track
    rtc::scoped_refptr<webrtc::VideoTrackInterface> attachedTrack_;
    bool audioWanted_ = false;                      // "RecvProducerCreated" before the transport
    HVBeautifyDataCapture* gpuCapture_ = nullptr;
    bool cameraOpen_ = false;      // the engine is one of the capture's receivers
    bool cameraOpenedOnce_ = false; // later openings keep the look the capture had
    rtc::scoped_refptr<webrtc::AudioDeviceModule> adm_;
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> connectionFactory_;
    bool factoryFailed_ = false;
    bool mediaClosed_ = false;
    std::vector<std::shared_ptr<hv::VideoSink>> shareSinks_;
    rtc::scoped_refptr<webrtc::VideoTrackInterface> shareSinksTrack_;  // the track they are on

    // The running screen recorder; taken out under its lock and stopped outside it.
    mutable std::mutex recorderMutex_;
    std::shared_ptr<HVScreenRecorder> recorder_;
    // Screen share media (guarded by stateMutex_).
    rtc::scoped_refptr<hv::FrameVideoSource> screenSource_;
    rtc::scoped_refptr<webrtc::VideoTrackInterface> screenTrack_;
    std::shared_ptr<mediasoup::Producer> screenProducer_;
    std::atomic<quint64> shareGeneration_{0};  // grows at every start and stop: late answers of older shares stop
    std::atomic<quint64> rebuildGeneration_{0};

    mutable std::mutex timingsMutex_;
    WatchdogTimings timings_;
    std::atomic<int> failedTransportLevel_{WatchdogTimings{}.failedTransportLevel};
    std::atomic<bool> factoryReady_{false};
    std::atomic<int> downloadWidth_{0};
    std::atomic<int> downloadHeight_{0};

    std::atomic<bool> enableAudio_{false};
    std::atomic<bool> enableVideo_{false};
    std::atomic<bool> isAdmin_{false};
    std::atomic<bool> isCloseStats_{false};
    std::atomic<bool> localMediaStarted_{false};
    std::atomic<int> sendVideoWidth_{0};
    std::atomic<quint64> mediaGeneration_{0};  // grows at every teardown: delayed steps of older media stop
    // The send side's steps (its producers, then the start) have all been made: until then a
    // join is not complete, whatever the transports say.
    std::atomic<bool> sendStepsDone_{false};

    // Watchdog state: the tick counter on the main thread, the checks on the engine queue,
    // apart from willReConnectAll_, which the transport state callback and networkChanged
    // also write.
    int statsCount_ = 0;
    std::mutex sampleMutex_;
    StatsSample sample_;  // what the last gatherings found, for the next tick to report
    std::atomic<bool> levelPending_{false};
    std::atomic<bool> statsPending_{false};
    std::unique_ptr<ShowMediaInfo> mediaInfo_;
    std::unique_ptr<ShowMediaInfo> shareMediaInfo_;
    int joinStageChecks_ = 0;
    // Steady-clock ms of the last completed step of a join under way; 0: none under way (no
    // join answer since the last teardown, or the media is complete).
    std::atomic<qint64> joinProgressAtMs_{0};
    // The join's requests still waiting for their answer, by id (cleared at every teardown).
    struct JoinRequest {
        QString type;
        qint64 sentAtMs = 0;
    };
    std::mutex joinRequestsMutex_;
    std::map<quint64, JoinRequest> joinRequests_;
    quint64 nextJoinRequest_ = 0;
    std::atomic<int> joinRebuilds_{0};       // since the last completed join
    std::atomic<int> signallingRetries_{0};  // clients that gave up since one last connected
    int willReConnectSendCount_ = 0;
    int willReConnectrecvCount_ = 0;
    int willReConnectShareCount_ = 0;
    std::atomic<int> willReConnectAll_{0};
    std::atomic<bool> mediaStalled_{false};
    std::atomic<bool> roomStarted_{false};
    // Signalling loss: one report to the window per loss, until a join answer.
    std::atomic<bool> lossReported_{false};
    std::atomic<bool> loggedOut_{false};
    std::atomic<bool> rejoinRunning_{false};
    std::atomic<int> rejoinsSinceJoin_{0};
    RejoinHandler rejoinHandler_;  // guarded by stateMutex_
    qint64 lastSendfps_ = 0, lastRecvfps_ = 0, lastSharefps_ = 0, lastAudioSend_ = 0, lastAudioRecv_ = 0;
    // The consumers lastRecvfps_ and lastAudioRecv_ were read from.
    std::string lastAudioConsumerId_, lastVideoConsumerId_;
};
