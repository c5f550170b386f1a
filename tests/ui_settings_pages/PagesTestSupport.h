#pragma once
// A fixture for the settings pages: a temporary home, the test devices (cameras, microphone,
// speaker) and an alert presenter that records what the pages report.
#include "capture/HVBeautifyDataCapture.h"
#include "capture/HVTestCamera.h"
#include "foundation/ServiceSettings.h"
#include "services/HalvoManager.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>
#include <QWidget>

#include <mutex>

namespace pagetest {

struct FakePresenter : AlertPresenter {
    QStringList messages;
    QWidget* present(Style, const QString& message, const QString&, QWidget*, const QPoint&, std::function<void()>,
                     std::function<void()>) override {
        messages << message;
        return nullptr;
    }
    void dismiss(QWidget*) override {}
    QString detailText(QWidget*) const override { return {}; }
};

// Stands for a room that shares the capture.
struct FrameCounter : HVBeautifyDataCaptureDelegate {
    void HVBeautifyCaptureOutBuffer(const hv::VideoFramePtr&) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
    }
    int frames() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
    std::mutex mutex;
    int count = 0;
};

// Takes a receiver off the capture when the scope ends, also when an assertion leaves it.
struct RemoveOnExit {
    RemoveOnExit(HVBeautifyDataCapture* c, HVBeautifyDataCaptureDelegate* r) : capture(c), receiver(r) {}
    ~RemoveOnExit() { capture->removeBeautyDelegate(receiver); }
    HVBeautifyDataCapture* capture;
    HVBeautifyDataCaptureDelegate* receiver;
};

class Pages : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("HV_TEST_DEVICES", "1");
        ServiceSettings::reload();
        HVTestCamera::resetForTesting();
        HalvoManager::sharedManager().setAlertPresenter(&presenter);
    }
    void TearDown() override {
        HalvoManager::sharedManager().setAlertPresenter(nullptr);
        EXPECT_EQ(HVBeautifyDataCapture::sharedManager()->receiverCount(), 0) << "a page kept the camera";
        HVTestCamera::resetForTesting();
        qunsetenv("HV_TEST_DEVICES");
        ServiceSettings::reload();
    }
    // Offscreen pictures for a look by eye; not part of any assertion.
    static void shot(QWidget* w, const QString& name) {
        const QString dir = QStringLiteral("/tmp/shots/ST2");
        QDir().mkpath(dir);
        w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    hvtest::TempAppHome home_;
    FakePresenter presenter;
};

}  // namespace pagetest
