#pragma once
// The moment at which a service that returns would wait longest for a room that only comes
// back on the signalling's back-off: a client gives up with the back-off at its ceiling.
#include "engine/HalvoRTCEngineKit.h"
#include "support/TestSupport.h"

namespace hvtest {

// Waits up to timeoutMs for the next give-up with the retries at two or more: that one draws
// the next wait at the ceiling, and the count rises just before the wait is drawn.
inline bool waitForGiveUpAtCeiling(const HalvoRTCEngineKit& engine, int timeoutMs) {
    int retries = engine.signallingRetries();
    return waitUntil(
        [&] {
            const int now = engine.signallingRetries();
            if (now == retries) return false;
            retries = now;
            return now >= 2;
        },
        timeoutMs);
}

}  // namespace hvtest
