#pragma once
// The machine's reachability check made to say offline, as on a network without a default
// route (a LAN, an intranet, the network-path bed), and given back.
#include <gtest/gtest.h>

#include "services/HalvoManager.h"
#include "services/Reachability.h"
#include "support/TestSupport.h"

namespace roomtest {

inline void routeTableSaysOffline() {
    Reachability* r = HalvoManager::sharedManager().reachability();
    ASSERT_TRUE(r);
    r->setProbe([] { return false; });
    r->checkNow();
    ASSERT_TRUE(hvtest::waitUntil([] { return !HalvoManager::sharedManager().networkIsConnect(); }, 10000));
}

inline void routeTableAnswersAgain() {
    Reachability* r = HalvoManager::sharedManager().reachability();
    r->setProbe({});
    r->checkNow();
}

}  // namespace roomtest
