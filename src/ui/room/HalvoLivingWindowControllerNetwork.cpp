// The room window's quality indicator between the engine's view of the media and the
// service's scores.
#include "foundation/Dispatch.h"
#include "foundation/SysLog.h"
#include "ui/room/HalvoLivingHeadeView.h"
#include "ui/room/HalvoLivingWindowController.h"
#include "ui/room/LiveRoomStatisView.h"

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
