/*
 * Runs tests that need no GUI: the application object exists before them, and the dispatch queues
 * stop before it goes.
 */
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "foundation/Dispatch.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("hv-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("hv-tests"));
    const int rc = RUN_ALL_TESTS();
    stopDispatchQueuesForExit();
    return rc;
}
