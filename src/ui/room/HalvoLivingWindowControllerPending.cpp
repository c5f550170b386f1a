// What the room window waits for: a quit asked for while in the room (it asks as the close
// button does and quits once the room is left), and a live start or stop on its way (the
// live button takes one press per answer).
#include "ui/room/HalvoLivingWindowController.h"

#include "engine/HalvoRTCEngineKit.h"
#include "foundation/Dispatch.h"
#include "ui/room/HalvoLivingFootView.h"

void HalvoLivingWindowController::leaveAndQuit(std::function<void()> quit) {
    if (!isOpen()) {
        if (quit) quit();
        return;
    }
    quitAfterClose_ = std::move(quit);
    windowShouldClose();
}

void HalvoLivingWindowController::setLiveRequestPending(bool pending) {
    liveRequestPending_ = pending;
    if (livingFootView_) livingFootView_->setStartLivePending(pending);
    if (!pending) return;
    // An answer that never comes (a request dropped while the connection was down) must
    // not leave the button dead.
    const quint64 wait = ++liveRequestWait_;
    runOnMainAfter(hooks_.liveRequestWaitMs, this, [this, wait] {
        if (wait == liveRequestWait_ && liveRequestPending_) setLiveRequestPending(false);
    });
}

void HalvoLivingWindowController::sendLiveRequest(bool start) {
    if (liveRequestPending_) return;
    setLiveRequestPending(true);
    const auto& hook = start ? hooks_.startLive : hooks_.stopLive;
    if (hook) {
        hook();
    } else if (auto sm = engine()->socketManager()) {
        if (start)
            sm->startLive();
        else
            sm->stopLive();
    }
}
