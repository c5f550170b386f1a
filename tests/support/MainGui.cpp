#include <QApplication>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Dispatch.h"
#if defined(HV_TEST_X11) || defined(HV_TEST_PRIVATE_DESKTOP)
#include "support/PrivateDisplay.h"
#endif
#ifdef HV_TEST_PRIVATE_DESKTOP
#include "support/PrivateDesktop.h"
#endif

namespace {

// Every test of the binary skips, with the reason, when what they all need is missing.
class SkipAll : public ::testing::Environment {
public:
    explicit SkipAll(std::string why) : why_(std::move(why)) {}
    void SetUp() override { GTEST_SKIP() << why_; }

private:
    std::string why_;
};

#if defined(HV_TEST_X11) || defined(HV_TEST_PRIVATE_DESKTOP)
bool listingOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    return false;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(HV_TEST_X11) || defined(HV_TEST_PRIVATE_DESKTOP)
    // Before InitGoogleTest, which takes its own flags out of argv.
    const bool listing = listingOnly(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    // Offscreen for widget tests; xcb for the tests that need an X display.
    const bool platformGiven = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (!platformGiven) qputenv("QT_QPA_PLATFORM", HV_TEST_QPA);
#ifdef HV_TEST_PRIVATE_DESKTOP
    // Tests of a window manager's rules get a desktop of their own, whatever display the
    // suite runs: no other test's windows come in between. Listing the tests needs none.
    std::unique_ptr<hvtest::PrivateDesktop> desktop;
    if (!platformGiven && listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (!platformGiven) {
        desktop = std::make_unique<hvtest::PrivateDesktop>();
        if (!desktop->error().isEmpty()) {
            const std::string why = "no desktop of its own: " + desktop->error().toStdString();
            desktop.reset();
            if (!hvtest::displayReachable()) qputenv("QT_QPA_PLATFORM", "offscreen");
            ::testing::AddGlobalTestEnvironment(new SkipAll(why));
        }
    }
#elif defined(HV_TEST_X11)
    // The suite's display when it runs; else one of our own. Listing the tests needs none.
    std::optional<hvtest::PrivateDisplay> ownDisplay;
    if (!platformGiven && listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (!platformGiven && !hvtest::displayReachable()) {
        std::string error;
        ownDisplay.emplace();
        if (!ownDisplay->start(&error)) {
            ownDisplay.reset();
            qputenv("QT_QPA_PLATFORM", "offscreen");
            ::testing::AddGlobalTestEnvironment(new SkipAll("no X display and no private one: " + error));
        }
    }
#endif
    int rc = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("hv-tests"));
        QCoreApplication::setApplicationName(QStringLiteral("hv-tests"));
        rc = RUN_ALL_TESTS();
        stopDispatchQueuesForExit();
    }
    return rc;
}
