#pragma once
// What the signalling client reports to the media session: one operation per server event
// and per acknowledgement it forwards. Every operation is optional (empty default).
//
// Calls arrive on the signalling thread, except SocketIOdisConnect, which runs on the
// thread that asked getSocketIsConnect. Calls are serialised. An implementation must not
// wait synchronously for the main thread, since socketClose and setDelegate wait for a
// call in progress to finish.
//
// "reply" is the normalised first item of the event's or acknowledgement's data (a non-object
// reads as an empty object); "raw" is the untouched data array.
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

#include "engine/HVRTCUserHub.h"

using SignalReply = QJsonObject;
using SignalRequest = QJsonObject;

class SocketIOManagersDelegate {
public:
    virtual ~SocketIOManagersDelegate() = default;

    virtual void SocketIOdidConnect() {}
    virtual void SocketIOdisConnect(int status) {}
    virtual void SocketIOFailed(const QJsonArray& raw) {}  // raw[0]: the reason text
    virtual void SocketIORecvProducerCreated(const QJsonArray& raw) {}
    virtual void SocketIOStartRTP(const QJsonArray& rawAck) {}
    virtual void SocketIOReConnectSendTransport(const SignalReply& reply) {}
    virtual void SocketIOReConnectRecvTransport(const SignalReply& reply) {}
    virtual void SocketIOReConnectScreenShareTransport(const SignalReply& reply) {}
    virtual void SocketIOOnChangeLayOutListDefaultLayout(const QList<RoomLayoutEntry>& layouts, qint64 currentLayout) {}
    virtual void SocketIOOnStartLive(const SignalReply& reply) {}
    virtual void SocketIOLoginOnStartLive(const SignalReply& joinReply) {}
    virtual void SocketIOOnStopLive(const SignalReply& reply) {}
    virtual void SocketIOOnLocations(const SignalReply& reply) {}
    virtual void SocketIOOnChangeAudio(const SignalReply& reply) {}
    virtual void SocketIOOnChangeVideo(const SignalReply& reply) {}
    virtual void SocketIOOnChangeAllAudio(const SignalReply& reply) {}
    virtual void SocketIOOnChangeAllVideo(const SignalReply& reply) {}
    virtual void SocketIOOnKickOff(const SignalReply& reply) {}
    virtual void SocketIOKickOffBack(const SignalReply& reply) {}
    virtual void SocketIOOnChooseUserToBigView(const SignalReply& reply) {}
    virtual void SocketIOOnChangeLocation(const SignalReply& reply) {}
    virtual void SocketIOOnCheckStartScreenShare(const SignalReply& reply) {}
    virtual void SocketIOStartScreenShare(const SignalReply& reply) {}
    virtual void SocketIOOnStopScreenShare(const SignalReply& reply) {}
    virtual void SocketIOOnChangeLayoutType(const SignalReply& reply) {}
    virtual void SocketIOOnChangeVideoResolution(const SignalReply& reply) {}
    virtual void SocketIOOnLogout(const SignalReply& reply) {}
    virtual void SocketIOOnStreamDisconnected(const SignalReply& reply) {}
    virtual void SocketIOOnErorMessage(const SignalReply& reply) {}
    virtual void SocketIOOnProducerScoreChange(qint64 score) {}
    virtual void SocketIOOnConsumerScoreChange(qint64 score) {}
    virtual void SocketIOOnRoomShutdownMessage(const SignalReply& reply) {}
    virtual void SocketIOOnNameChangedMessage(const SignalReply& reply) {}
    virtual void SocketIOOnLockLayoutMessage(const SignalReply& reply) {}
    virtual void SocketIOOnJoinRoomReconnectIsLayoutLockRouterRtpCapabilitiesSendTransportInfoRecvTransportInfo(
        const QJsonValue& sessionId, bool reconnect, bool isLayoutLock, const QJsonObject& routerRtpCapabilities,
        const QJsonObject& sendTransportInfo, const QJsonObject& recvTransportInfo) {}
    virtual void SocketIOOnWebRTCRecvVideo(const SignalReply& reply) {}
    virtual void SocketIOOnWebRTCRecvAudio(const SignalReply& reply) {}
};
