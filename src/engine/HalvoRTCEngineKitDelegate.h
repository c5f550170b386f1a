#pragma once
// What the media session reports to the room window. Every operation is optional (empty
// default). Most calls arrive on the signalling thread, the speaking level and the statistics
// on the main thread inside getAudioLevel, the camera loss on the capture's thread: an
// implementation moves window work to the main queue itself.
#include <QJsonValue>
#include <QList>
#include <QString>

#include "engine/HVRTCUserHub.h"
#include "services/WebRTCStats.h"

// An error reported by its text; the code is always 0.
struct HalvoRTCError {
    QString domain;
    int code = 0;
};

class HalvoRTCEngineKitDelegate {
public:
    virtual ~HalvoRTCEngineKitDelegate() = default;

    // "onLocations" data as it came (an array of RoomUserEntry).
    virtual void HalvoRTCUsersArray(const QJsonValue& users) {}
    virtual void HalvoRTCStartLiveRecordIdStartTimestamp(qint64 recordId, double startTimestamp) {}
    virtual void HalvoRTCLoginOnStartLive() {}
    virtual void HalvoRTCStopLive() {}
    virtual void HalvoRTCOnKickMessage(const QString& message) {}
    virtual void HalvoRTCOnLogOutMessage(const QString& message) {}
    virtual void HalvoRTCOnCheckStartScreenShareMessage(bool allowed, const QString& message) {}
    virtual void HalvoRTCOnStartScreenShare(const QString& message) {}
    virtual void HalvoRTCOnStopScreenShare(const QString& message) {}
    virtual void HalvoRTCOnChangeUserToFirst(const QString& message) {}
    virtual void HalvoRTCOnChangeLocation(const QString& message) {}
    virtual void HalvoRTCOnChangeLayOutListDefaultLayout(const QList<RoomLayoutEntry>& layouts, qint64 defaultLayout) {}
    virtual void HalvoRTCAudioSpeakBack(int level) {}
    virtual void HalvoRTCNetworkBad(const QString& message) {}
    virtual void HalvoRTCVideoDeviceConnectError(const QString& message) {}
    virtual void HalvoRTCShareScreenError(const HalvoRTCError& error) {}
    virtual void HalvoRTCVideoMessage(const QString& message) {}
    virtual void peerAudioRecvVideoSendVideoRecv(const WebRTCAudioSendStats& audioSend,
                                                 const WebRTCAudioRecvStats& audioRecv,
                                                 const WebRTCVideoSendStats& videoSend,
                                                 const WebRTCVideoRecvStats& videoRecv) {}
    virtual void share(const WebRTCVideoSendStats& screenSend) {}
    virtual void HalvoRTCOnChangeLayoutType(qint64 layoutType) {}
    virtual void ProducerScoreChange(qint64 score) {}
    virtual void ConsumerScoreChange(qint64 score) {}
    virtual void HalvoRTCNameChanged(const QString& newName) {}
    virtual void HalvoRTCOnLockLayout(bool isLock) {}
    virtual void HalvoSocketIODisConnected() {}
    // The room's media stopped (a stalled direction restarted, the signalling lost, a join
    // that did not complete, a rebuild) or, with false, flows again. Arrives on the engine
    // queue or the signalling thread, once per change.
    virtual void HalvoRTCMediaStalled(bool stalled) {}
};
