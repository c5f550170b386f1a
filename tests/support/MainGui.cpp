#include <QApplication>
#include <gtest/gtest.h>

#include "foundation/Dispatch.h"
#ifdef HV_TEST_PRIVATE_DESKTOP
#include <cstring>
#include <memory>

#include "support/PrivateDesktop.h"
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifdef HV_TEST_PRIVATE_DESKTOP
    // Tests of window-manager rules get a desktop of their own (not to list the tests).
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    std::unique_ptr<hvtest::PrivateDesktop> desktop;
    if (!listing) {
        desktop = std::make_unique<hvtest::PrivateDesktop>();
        if (desktop->error().isEmpty())
            qputenv("DISPLAY", desktop->display().toLatin1());
        else
            qputenv("HV_TEST_DESKTOP_ERROR", desktop->error().toUtf8());
    }
#endif
    // Offscreen for widget tests; xcb for the tests that need the X display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", HV_TEST_QPA);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("hv-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("hv-tests"));
    const int rc = RUN_ALL_TESTS();
    stopDispatchQueuesForExit();
    return rc;
}
