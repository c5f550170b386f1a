#pragma once
// The getStats texts of one peer (audio and video producer, audio and video consumer) and
// the typed records made from them; also the speaking level of a producer's text.
// Used on the engine's watchdog thread (the main thread); the records are plain values.
#include <QJsonArray>
#include <QString>

#include "services/WebRTCStats.h"

class ShowMediaInfoDelegate {
public:
    virtual ~ShowMediaInfoDelegate() = default;
    virtual void MediaInfoCallBack(const QString& report) {}
};

class ShowMediaInfo {
public:
    // Each parses the matching text anew.
    WebRTCAudioSendStats webRTCAudioSendStats() const;
    WebRTCAudioRecvStats webRTCAudioRecvStats() const;
    WebRTCVideoSendStats webRTCVideoSendStats() const;
    WebRTCVideoRecvStats webRTCVideoRecvStats() const;

    // The last "audioLevel" of the text as 0..10 (one decimal, times ten); 0 when none.
    static int MediaInfoSendAudioSpeakBack(const QString& statsText);
    // The same, but the integer part is taken before the factor: below 1.0 it is 0.
    static int MediaInfoRecvAudioSpeakBack(const QString& statsText);
    // A statistics text as its entries: empty for a missing, short or invalid text.
    static QJsonArray entries(const QString& statsText);

    // Builds the multi-line report and hands it to the delegate.
    void reloadView();

    QString audioProducerStats;
    QString videoProducerStats;
    QString audioConsumerStats;
    QString videoConsumerStats;
    ShowMediaInfoDelegate* delegate = nullptr;  // not owned

    // The report's counters; the totals carry the previous sample.
    QString audioSendCodecType;
    double sendAudioLevel = 0, audioBytesSend = 0, audioBytesSendTotal = 0;
    QString videoSendCodecType;
    int videoSendFramewidth = 0, videoSendFrameHeight = 0;
    double videoBytesSend = 0, videoBytesSendTotal = 0, videoSendnackCount = 0, videoSendpliCount = 0;
    qint64 videoSendFramesSent = 0, videoSendFramesSentTotal = 0;
    QString videoSendEncoderType;
    qint64 videoSendFramesEncoded = 0, videoSendFramesEncodedTotal = 0, videoSendKeyFramesEncoded = 0;
    qint64 videoSendQpSum = 0, videoSendQpSumTotal = 0, videoSendFFramesPerSecond = 0;
    QString audioRecvCodecType;
    double recvAudioLevel = 0, audioBytesRecv = 0, audioBytesRecvTotal = 0, audioRecvjitter = 0;
    QString videoRecvCodecType;
    int videoRecvFramewidth = 0, videoRecvFrameHeight = 0;
    double videoBytesRecv = 0, videoBytesRecvTotal = 0, videoRecvnackCount = 0, videoRecvpliCount = 0;
};
