// The room window's network: its quality indicator between the engine's view of the media
// and the service's scores, the poor-network notice, and the reconnect view when the
// signalling connection or the network is lost.
#include <utility>

#include "engine/HalvoRTCEngineKit.h"
#include "foundation/Dispatch.h"
#include "foundation/SysLog.h"
#include "ui/room/HalvoLiveNetWorkErrorFirstView.h"
#include "ui/room/HalvoLivingHeadeView.h"
#include "ui/room/HalvoLivingWindowController.h"
#include "ui/room/HalvoLivingWindowControllerInternal.h"
#include "ui/room/LiveNetworkBadView.h"
#include "ui/room/LiveRoomStatisView.h"

using room_detail::appLog;

namespace {
// The lowest score the indicator calls good.
constexpr qint64 kGoodScore = 8;
}  // namespace

void HalvoLivingWindowController::ProducerScoreChange(qint64 score) {
    runOnMainAfter(0, this, [this, score] {
        ++scoreReports_;
        passScore(true, score);
    });
}

void HalvoLivingWindowController::ConsumerScoreChange(qint64 score) {
    runOnMainAfter(0, this, [this, score] {
        ++scoreReports_;
        passScore(false, score);
    });
}

void HalvoLivingWindowController::passScore(bool producer, qint64 score) {
    if (closed_) return;
    std::optional<qint64>& held = producer ? heldProducerScore_ : heldConsumerScore_;
    if (holdingScores_ && score < kGoodScore) {
        held = score;
        return;
    }
    held.reset();  // a later score of the same side replaces a held one
    if (liveStatisView_) {
        if (producer)
            liveStatisView_->setProducerScoreChange(score);
        else
            liveStatisView_->setConsumerScoreChange(score);
    }
    if (headerView_) {
        if (producer)
            headerView_->setProducerScoreChange(score);
        else
            headerView_->setConsumerScoreChange(score);
    }
}

// Main thread. While the media is stalled the hold lasts; the time runs from the end.
void HalvoLivingWindowController::holdScoresUntilSettled() {
    if (closed_) return;
    holdingScores_ = true;
    if (!scoreSettle_) {
        scoreSettle_ = new QTimer(this);
        scoreSettle_->setSingleShot(true);
        connect(scoreSettle_, &QTimer::timeout, this, [this] {
            if (closed_ || mediaStalled_) return;
            holdingScores_ = false;
            // What the service said last is what it still says: it sends scores only when
            // they change.
            const std::optional<qint64> p = std::exchange(heldProducerScore_, std::nullopt);
            const std::optional<qint64> c = std::exchange(heldConsumerScore_, std::nullopt);
            if (p) passScore(true, *p);
            if (c) passScore(false, *c);
        });
    }
    if (mediaStalled_)
        scoreSettle_->stop();
    else
        scoreSettle_->start(hooks_.scoreSettleMs);
}

// Reachability only looks at the route table: a machine on a network without a default route
// (a LAN or an intranet) is offline to it from the start while its media flows, and a route
// can go while the service stays reachable. The media is what counts: the level follows it,
// and only a loss reported during the room that the media confirms shows as disconnected.
bool HalvoLivingWindowController::networkCountsReachable() const { return !(networkLost_ && mediaStalled_); }

// The bad-network banner and the quality indicator follow the engine's view of the media:
// a loss shows while it lasts, even when the service's scores are still good.
void HalvoLivingWindowController::HalvoRTCMediaStalled(bool stalled) {
    sysLog(QStringLiteral("HalvoRTCMediaStalled %1").arg(stalled ? 1 : 0));
    runOnMainAfter(0, this, [this, stalled] {
        if (closed_) return;
        mediaStalled_ = stalled;
        holdScoresUntilSettled();
        if (headerView_) headerView_->setMediaStalled(stalled);
        if (liveStatisView_) liveStatisView_->setMediaStalled(stalled);
    });
}

void HalvoLivingWindowController::HalvoSocketIODisConnected() {
    sysLog(QStringLiteral("HalvoSocketIODisConnected"));
    appLog(QStringLiteral("HalvoSocketIODisConnected"));
    runOnMainAfter(0, this, [this] {
        if (closed_ || isRoomShutDown_) return;
        setLiveRequestPending(false);  // its answer went with the connection
        reConnectCount_ += 1;
        HalvoNetWorkReConnectView();
    });
}

void HalvoLivingWindowController::HalvoNetWorkReConnectView() {
    if (closed_ || !baseView_) return;
    if (!netWorkErrorView_) {
        netWorkErrorView_ = new HalvoLiveNetWorkErrorFirstView(baseView_);
        const int bw = baseView_->width(), bh = baseView_->height();
        placeBottomLeft(netWorkErrorView_,
                        QRectF((bw - 400) / 2.0, (bh - 200) / 2.0, HalvoLiveNetWorkErrorFirstView::kWidth,
                               HalvoLiveNetWorkErrorFirstView::kHeight),
                        baseView_);
        // Either button answers the view once; its texts are those of the count it shows.
        auto forget = room_detail::answerOnce(netWorkErrorView_);
        netWorkErrorView_->setConnectButtonClick([this, forget] {
            const qint64 count = reConnectCount_;
            if (!forget()) return;
            runOnMainAfter(0, this, [this, count] {
                if (closed_) return;
                if (count == 1 || count == 2) {
                    if (hooks_.reConnect)
                        hooks_.reConnect();
                    else if (auto e = engine())
                        e->reConnectHalvo();
                } else {
                    didClose();
                }
            });
        });
        netWorkErrorView_->setCloseButtonClick([this, forget] {
            if (!forget()) return;
            runOnMainAfter(0, this, [this] { didClose(); });
        });
        netWorkErrorView_->show();
    }
    netWorkErrorView_->raise();
    netWorkErrorView_->setViewType(reConnectCount_);
    netWorkErrorView_->setFocus(Qt::OtherFocusReason);
}

void HalvoLivingWindowController::networkChanged(const QVariantMap& info) {
    if (info.isEmpty()) return;
    NetWorkErrorViewIsShow(!info.value(QStringLiteral("reachable")).toBool());
}

void HalvoLivingWindowController::NetWorkErrorViewIsShow(bool lost) {
    if (closed_) return;
    const bool wasLost = std::exchange(networkLost_, lost);
    if (lost) {
        if (headerView_) headerView_->setNetWorkNumber(3);
        if (liveStatisView_) liveStatisView_->setWifiClose();
        HalvoSocketIODisConnected();
        if (auto e = engine()) e->networkChanged(true);
    } else {
        if (headerView_) headerView_->setNetworkBack();
        if (liveStatisView_) liveStatisView_->setProducerScoreChange(9);
        if (wasLost) holdScoresUntilSettled();
    }
}

void HalvoLivingWindowController::statisTypeChanged(qint64 level) {
    runOnMainAfter(0, this, [this, level] {
        if (closed_) return;
        if (level < 2) {
            if (liveNetworkBadView_) {
                liveNetworkBadView_->hide();
                liveNetworkBadView_->deleteLater();
                liveNetworkBadView_ = nullptr;
            }
        } else if (level == 2) {
            if (liveNetworkBadView_) liveNetworkBadView_->deleteLater();
            liveNetworkBadView_ = new LiveNetworkBadView(baseView_);
            const double hw = headerView_ ? headerView_->width() : baseView_->width();
            placeBottomLeft(liveNetworkBadView_,
                            QRectF((hw - LiveNetworkBadView::kWidth) / 2, 80, LiveNetworkBadView::kWidth,
                                   LiveNetworkBadView::kHeight),
                            baseView_);
            liveNetworkBadView_->show();
            liveNetworkBadView_->raise();
            appLog(QStringLiteral("您的网络质量较差"));
        }
        if (isSmallScreen_ && toolPanelWindow_) toolbarSetStatisType(level);
    });
}
