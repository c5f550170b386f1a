#include <QApplication>
#include <gtest/gtest.h>

#include "foundation/Dispatch.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Offscreen for widget tests; xcb for the tests that need the X display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", HV_TEST_QPA);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("hv-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("hv-tests"));
    const int rc = RUN_ALL_TESTS();
    stopDispatchQueuesForExit();
    return rc;
}
