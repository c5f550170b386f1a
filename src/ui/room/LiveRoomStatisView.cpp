/*
 * Rates the connection and shows packet loss for each direction. Scores go through checkScore(),
 * which takes the lower one, writes the title and reports a changed level through BlockStatisType;
 * typeStatis_ remembers the level last reported. Statistics records are queued to the main thread,
 * where each is compared with the previous one and then replaces it. Whether the network is
 * reachable comes from a replaceable function, asked anew at each check.
 */
#include "ui/room/LiveRoomStatisView.h"

#include <QPainter>
#include <QPainterPath>

#include "foundation/Geometry.h"
#include "services/HalvoManager.h"
#include "ui/toolkit/Toolkit.h"

namespace {
QLabel* makeLabel(QWidget* parent, const QString& text, qreal points, const QColor& color, bool bold = false) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(toolkit::systemFont(points, bold));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}
}  // namespace

// The packet counters keep the values the struct starts with; they are the baseline for the first
// record's loss.
WebRTCVideoSendStats LiveRoomStatisView::emptySendStats() {
    WebRTCVideoSendStats s;
    s.encodeName.clear();
    s.width = s.height = s.frameRate = 0;
    return s;
}

WebRTCVideoRecvStats LiveRoomStatisView::emptyRecvStats() {
    WebRTCVideoRecvStats s;
    s.encodeName.clear();
    s.width = s.height = s.frameRate = 0;
    return s;
}

LiveRoomStatisView::LiveRoomStatisView(QWidget* parent)
    : QWidget(parent), networkIsConnect_([] { return HalvoManager::sharedManager().networkIsConnect(); }) {
    resize(kWidth, kHeight);
    layer_.backgroundColor = Qt::white;
    layer_.cornerRadius = 4;
    layer_.borderColor = toolkit::rgb(210, 210, 210);
    layer_.borderWidth = 1;

    const QColor dark = toolkit::rgb(51, 51, 51);
    const QColor grey = toolkit::rgb(128, 128, 128);
    // The start scores rate as good until the first score arrives.
    statisTitle_ = makeLabel(this, titleForLevel(0), 13, dark, true);
    auto* delayCaption = makeLabel(this, QStringLiteral("延迟"), 11, grey);
    statisDelay_ = makeLabel(this, QStringLiteral("--"), 11, dark);
    auto* upCaption = makeLabel(this, QStringLiteral("上行丢包"), 11, grey);
    statisUp_ = makeLabel(this, QStringLiteral("0.0%"), 11, dark);
    auto* downCaption = makeLabel(this, QStringLiteral("下行丢包"), 11, grey);
    statisDown_ = makeLabel(this, QStringLiteral("0.0%"), 11, dark);
    jumpButton_ = new ColorLineButton(this);
    jumpButton_->setFont(toolkit::systemFont(11));

    // Frames with the panel's bottom-left origin.
    const auto place = [this](QWidget* w, const QRect& frame) { w->setGeometry(rectFromBottomLeft(frame, kHeight)); };
    // Measured from the bottom, y 92 with height 20 puts the title's top at 120 - 92 - 20 = 8 in
    // Qt's coordinates.
    place(statisTitle_, QRect(10, 92, 110, 20));
    place(delayCaption, QRect(10, 68, 60, 16));
    place(statisDelay_, QRect(70, 68, 50, 16));
    place(upCaption, QRect(10, 50, 60, 16));
    place(statisUp_, QRect(70, 50, 50, 16));
    place(downCaption, QRect(10, 32, 60, 16));
    place(statisDown_, QRect(70, 32, 50, 16));
    place(jumpButton_, QRect(10, 8, 105, 18));
    connect(jumpButton_, &QPushButton::clicked, this, [this] { didClickJumpButton(); });

    // Comes last because it fills jumpButton_ and, without a network, rewrites statisTitle_; both
    // must exist. No block can be set yet, so nothing is reported from here.
    setButtonColor();
}

void LiveRoomStatisView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so moving the rectangle in by half the border keeps the whole
    // stroke inside the panel.
    const qreal half = layer_.borderWidth / 2;
    const QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
    p.setPen(QPen(layer_.borderColor, layer_.borderWidth));
    p.setBrush(layer_.backgroundColor);
    p.drawRoundedRect(r, layer_.cornerRadius, layer_.cornerRadius);
}

void LiveRoomStatisView::setButtonColor() {
    jumpButton_->setButtonTitle(QStringLiteral("点击检查网络"));
    jumpButton_->setIsHandCursor(true);
    jumpButton_->setIsSingleLine(true);
    jumpButton_->setButtonTitleColor(toolkit::rgb(0, 122, 255));
    jumpButton_->setTitleY(0);
    jumpButton_->setTextAlignment(0);
    jumpButton_->reloadButton();
    // 8 is the lowest score that rates as level 0, which matches the title set in the constructor.
    // typeStatis_ starts at 1, so the first check that rates good counts as a change and is
    // reported.
    typeStatis_ = 1;
    producerScore_ = 8;
    consumerScore_ = 8;
    if (!networkReachable()) setWifiClose();
    laseVideoSendStats_ = emptySendStats();
    laseVideoRecvStats_ = emptyRecvStats();
}

// The counters are running totals, so the loss is taken from their differences. From 100 sent and
// 5 lost to 190 and 15, 90 were sent and 10 lost: 10 * 100 / (90 + 10) = 10 percent.
double LiveRoomStatisView::lossPercent(qint64 lastPackets, qint64 lastLost, qint64 packets, qint64 lost) {
    // Also covers a counter that started over: a smaller total gives 0 instead of a negative
    // interval.
    if (packets <= lastPackets) return 0;
    const qint64 sent = packets - lastPackets;
    const qint64 lostNow = lost - lastLost;
    const qint64 total = sent + lostNow;
    // A lost counter that went back far enough leaves no interval to rate.
    if (total <= 0) return 0;
    const double loss = double(lostNow) * 100.0 / double(total);
    // The lost counter may fall a little without emptying the interval: 50 sent and 10 fewer lost
    // give -10 * 100 / 40 = -25, shown as 0.
    return loss < 0 ? 0 : loss;
}

void LiveRoomStatisView::videoSendInfo(const WebRTCVideoSendStats& stats) {
    // The record is copied into the queued work because the caller may be on another thread. The
    // label and the previous record are touched only there, so they need no lock.
    toolkit::queueOnMain(this, [this, stats] {
        const double loss = lossPercent(laseVideoSendStats_.packetsSend, laseVideoSendStats_.packetsLost,
                                        stats.packetsSend, stats.packetsLost);
        statisUp_->setText(QString::asprintf("%.1f%%", loss));
        // Replaces the baseline even when the loss came out as 0 for a restarted counter, so the
        // next interval is measured from the new count.
        laseVideoSendStats_ = stats;
    });
}

void LiveRoomStatisView::videoRecvInfo(const WebRTCVideoRecvStats& stats) {
    toolkit::queueOnMain(this, [this, stats] {
        const double loss = lossPercent(laseVideoRecvStats_.packetsReceived, laseVideoRecvStats_.packetsLost,
                                        stats.packetsReceived, stats.packetsLost);
        statisDown_->setText(QString::asprintf("%.1f%%", loss));
        laseVideoRecvStats_ = stats;
    });
}

// An empty source counts as no network.
bool LiveRoomStatisView::networkReachable() const { return networkIsConnect_ ? networkIsConnect_() : false; }

void LiveRoomStatisView::setNetworkIsConnectSource(std::function<bool()> source) {
    networkIsConnect_ = std::move(source);
    // What the start showed by the former source gives way to this one's answer.
    if (networkReachable())
        checkScore();
    else if (typeStatis_ > 0)
        setWifiClose();
}

void LiveRoomStatisView::setPacketsSend(double, double) {
    if (!networkReachable() && typeStatis_ > 0) setWifiClose();
}

void LiveRoomStatisView::setProducerScoreChange(qint64 score) {
    producerScore_ = score;
    checkScore();
}

void LiveRoomStatisView::setConsumerScoreChange(qint64 score) {
    consumerScore_ = score;
    checkScore();
}

qint64 LiveRoomStatisView::levelForScore(qint64 score) {
    if (score >= 8) return 0;
    if (score >= 5) return 1;
    return 2;
}

// Any level other than 0 and 1 gets the poor title.
QString LiveRoomStatisView::titleForLevel(qint64 level) {
    switch (level) {
    case 0: return QStringLiteral("网络质量良好");
    case 1: return QStringLiteral("网络质量一般");
    default: return QStringLiteral("网络质量较差");
    }
}

void LiveRoomStatisView::checkScore() {
    if (networkReachable()) {
        // The worse direction decides: scores 9 and 6 give min 6 and so level 1.
        qint64 level = levelForScore(std::min(producerScore_, consumerScore_));
        // Levels rise as quality falls, so the maximum can only worsen the rating: a score of 9
        // while stalled still gives 2.
        if (mediaStalled_) level = std::max<qint64>(level, 2);
        statisTitle_->setText(titleForLevel(level));
        // The title is rewritten at every check, but the block hears only changes. Without a block
        // typeStatis_ stays as it was, so one set later can still be told at the next check.
        if (BlockStatisType && level != typeStatis_) {
            BlockStatisType(level);
            typeStatis_ = level;
        }
    } else if (typeStatis_ > 0) {
        setWifiClose();
    }
}

void LiveRoomStatisView::setMediaStalled(bool stalled) {
    // A repeated report of the same state ends here, so only a real change leads to a new rating.
    if (mediaStalled_ == stalled) return;
    mediaStalled_ = stalled;
    checkScore();
}

void LiveRoomStatisView::setWifiClose() {
    statisTitle_->setText(QStringLiteral("网络已断开"));
    typeStatis_ = 0;
    if (BlockStatisType) BlockStatisType(0);
}

void LiveRoomStatisView::didClickJumpButton() { HalvoManager::sharedManager().showPreferencesWithLiving(3); }
