// The settings window with its real video, beauty and statistics pages on the test cameras:
// the camera runs only while a preview page is the one shown.
#include <gtest/gtest.h>

#include "SettingsTestUtil.h"
#include "capture/HVBeautifyDataCapture.h"
#include "capture/HVTestCamera.h"
#include "foundation/ServiceSettings.h"
#include "support/TestSupport.h"
#include "ui/settings/HalvoSettingWindow.h"

namespace {

// Steps one settings window through its tabs and counts the receivers on the shared camera
// capture, which must be one while the video or beauty preview is shown and zero otherwise.
TEST(SettingWindowWithPages, TheCameraRunsOnlyWhileAPreviewPageIsShown) {
    hvtest::TempAppHome home;
    qputenv("HV_TEST_DEVICES", "1");
    ServiceSettings::reload();
    HVTestCamera::resetForTesting();
    HVBeautifyDataCapture* capture = HVBeautifyDataCapture::sharedManager();
    {
        // The inner scope destroys the window before the last count, so that check covers its
        // destruction as well.
        HalvoSettingWindow window;
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        auto open = [&](int tab) {
            window.reSetView(tab);
            st::drain();
        };
        open(0);
        // The capture gets time to start, so its running state is polled; the receiver count is
        // already right once the drain returns.
        EXPECT_TRUE(hvtest::waitUntil([&] { return capture->isRunning(); }, 10000));
        EXPECT_EQ(capture->receiverCount(), 1);
        open(2);
        // One, not two: the page left behind has to remove its receiver when the next one adds its
        // own.
        EXPECT_EQ(capture->receiverCount(), 1) << "the video preview handed over to the beauty preview";
        open(3);
        EXPECT_TRUE(hvtest::waitUntil([&] { return capture->receiverCount() == 0; }, 10000));
        open(2);
        EXPECT_EQ(capture->receiverCount(), 1);
        window.close();
        EXPECT_TRUE(hvtest::waitUntil([&] { return capture->receiverCount() == 0; }, 10000)) << "closing stops the preview";
        window.show();
        // Showing the window is followed by choosing the tab again, which is what puts the
        // receiver back.
        open(2);
        EXPECT_EQ(capture->receiverCount(), 1) << "reopening starts it again";
        st::shot(&window, QStringLiteral("settings-window-beauty"));
        open(4);
        EXPECT_TRUE(hvtest::waitUntil([&] { return capture->receiverCount() == 0; }, 10000));
        st::shot(&window, QStringLiteral("settings-window-general"));
    }
    EXPECT_EQ(capture->receiverCount(), 0);
    HVTestCamera::resetForTesting();
    qunsetenv("HV_TEST_DEVICES");
    ServiceSettings::reload();
}

}  // namespace
