#pragma once
// The small panel under the header's network button: a rating from the media server's
// quality scores, the video packet loss of the last statistics interval in each direction,
// and a link to the statistics page of the settings window. One panel per opening, so every
// opening starts from fresh samples.
#include <QLabel>
#include <QWidget>
#include <functional>

#include "services/WebRTCStats.h"
#include "ui/toolkit/HoverButtons.h"

class LiveRoomStatisView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 125;
    static constexpr int kHeight = 120;

    explicit LiveRoomStatisView(QWidget* parent = nullptr);

    // The link and the start values.
    void setButtonColor();
    // Loss of the interval since the previous record; any thread (the work runs on the main thread).
    void videoSendInfo(const WebRTCVideoSendStats& stats);
    void videoRecvInfo(const WebRTCVideoRecvStats& stats);
    // Both values are unused; only the network state is looked at.
    void setPacketsSend(double packetsSend, double loseRate);
    void setProducerScoreChange(qint64 score);
    void setConsumerScoreChange(qint64 score);
    void checkScore();
    void setWifiClose();
    // As the header's indicator: poor at best while the engine reports the media stalled.
    void setMediaStalled(bool stalled);
    // Where the panel reads whether the network is reachable; the shared manager unless
    // replaced (the room window).
    void setNetworkIsConnectSource(std::function<bool()> source);
    void didClickJumpButton();

    // The quality level of the lower score: 0 good (8 or more), 1 fair (5 to 7), 2 poor.
    static qint64 levelForScore(qint64 score);
    static QString titleForLevel(qint64 level);
    // Lost packets in percent of the packets of the interval; 0 when nothing new was sent.
    static double lossPercent(qint64 lastPackets, qint64 lastLost, qint64 packets, qint64 lost);

    using StatisTypeBlock = std::function<void(qint64 level)>;
    StatisTypeBlock BlockStatisType;
    void setBlockStatisType(StatisTypeBlock b) { BlockStatisType = std::move(b); }

    qint64 typeStatis() const { return typeStatis_; }
    void setTypeStatis(qint64 v) { typeStatis_ = v; }
    qint64 producerScore() const { return producerScore_; }
    void setProducerScore(qint64 v) { producerScore_ = v; }
    qint64 consumerScore() const { return consumerScore_; }
    void setConsumerScore(qint64 v) { consumerScore_ = v; }
    const WebRTCVideoSendStats& laseVideoSendStats() const { return laseVideoSendStats_; }
    void setLaseVideoSendStats(const WebRTCVideoSendStats& s) { laseVideoSendStats_ = s; }
    const WebRTCVideoRecvStats& laseVideoRecvStats() const { return laseVideoRecvStats_; }
    void setLaseVideoRecvStats(const WebRTCVideoRecvStats& s) { laseVideoRecvStats_ = s; }

    QLabel* statisTitle() const { return statisTitle_; }
    ColorLineButton* jumpButton() const { return jumpButton_; }
    QLabel* statisDelay() const { return statisDelay_; }
    QLabel* statisUp() const { return statisUp_; }
    QLabel* statisDown() const { return statisDown_; }
    const LayerLook& layerLook() const { return layer_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    bool networkReachable() const;
    static WebRTCVideoSendStats emptySendStats();
    static WebRTCVideoRecvStats emptyRecvStats();

    LayerLook layer_;
    QLabel* statisTitle_;
    ColorLineButton* jumpButton_;
    QLabel* statisDelay_;
    QLabel* statisUp_;
    QLabel* statisDown_;
    qint64 typeStatis_ = 1;
    bool mediaStalled_ = false;
    std::function<bool()> networkIsConnect_;
    qint64 producerScore_ = 8;
    qint64 consumerScore_ = 8;
    WebRTCVideoSendStats laseVideoSendStats_ = emptySendStats();
    WebRTCVideoRecvStats laseVideoRecvStats_ = emptyRecvStats();
};
