#pragma once
// Typed statistics of the media producers and consumers, read from getStats JSON text.
// Plain values: the engine makes them, the manager forwards them to the statistics page.
#include <QString>

struct WebRTCVideoSendStats {
    QString encodeName = QStringLiteral("video/h264");
    qint64 bytesSent = 0;
    qint64 jitter = 0;
    qint64 packetsLost = 0;
    qint64 packetsSend = 0;
    qint64 width = 1280;
    qint64 height = 720;
    qint64 nack = 0;
    qint64 frameRate = 20;  // the running count of frames sent: compare two samples

    static WebRTCVideoSendStats parseStatsDict(const QString& statsText);
    QString description() const;
};

struct WebRTCVideoRecvStats {
    QString encodeName = QStringLiteral("video/h264");
    qint64 bytesReceived = 0;
    qint64 jitter = 0;  // carries the picture-loss-indication count
    qint64 packetsLost = 0;
    qint64 packetsReceived = 0;
    qint64 width = 1280;
    qint64 height = 720;
    qint64 nack = 0;
    qint64 frameRate = 20;  // the running count of frames received

    static WebRTCVideoRecvStats parseStatsDict(const QString& statsText);
    QString description() const;
};

struct WebRTCAudioSendStats {
    QString encodeName = QStringLiteral("audio/opus");
    qint64 audioInputLevel = 0;
    qint64 bytesSent = 0;
    qint64 jitter = 0;
    qint64 packetsLost = 0;
    qint64 packetsSent = 0;

    static WebRTCAudioSendStats parseStatsDict(const QString& statsText);
    QString description() const;
};

struct WebRTCAudioRecvStats {
    QString encodeName = QStringLiteral("audio/opus");
    qint64 audioOutputLevel = 0;
    qint64 bytesReceived = 0;
    qint64 jitter = 0;
    qint64 packetsLost = 0;
    qint64 packetsReceived = 0;

    static WebRTCAudioRecvStats parseStatsDict(const QString& statsText);
    QString description() const;
};
