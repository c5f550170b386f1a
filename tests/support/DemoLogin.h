#pragma once
// The local service's first demo account, logged in through the REST client as the login
// panel does. For tests linking the services library.
#include <gtest/gtest.h>

#include <QString>
#include <atomic>

#include "services/HVRoomManager.h"
#include "support/TestSupport.h"

namespace hvtest {

inline void logInDemoUser() {
    std::atomic<int> done{0};
    HVRoomManager::sharedManager().userLoginPasswordCallBack(
        QStringLiteral("13800000001"), QStringLiteral("demo123456"),
        [&](bool ok, const QString&, const QString&) { done = ok ? 1 : -1; });
    ASSERT_TRUE(hvtest::waitUntil([&] { return done != 0; }, 10000));
    ASSERT_EQ(done, 1);
}

}  // namespace hvtest
