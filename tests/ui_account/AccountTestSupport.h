#pragma once
// What the account panel tests share: a recording alert presenter, a host window of the
// start-up window's size, typing into fields and screenshots for review.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "services/HalvoManager.h"
#include "support/TestSupport.h"

namespace accounttest {

// Records every alert the manager shows; the alerts are plain hidden widgets.
class RecordingPresenter : public AlertPresenter {
public:
    QStringList messages;
    QWidget* lastParent = nullptr;
    std::function<void()> lastConfirm;

    QWidget* present(Style, const QString& message, const QString&, QWidget* parent, const QPoint&,
                     std::function<void()>, std::function<void()> onConfirm) override {
        messages << message;
        lastParent = parent;
        lastConfirm = std::move(onConfirm);
        auto* w = new QWidget;
        w->setProperty("message", message);
        alerts_.emplace_back(w);
        return w;
    }
    void dismiss(QWidget* alert) override { alert->setProperty("dismissed", true); }
    QString detailText(QWidget* alert) const override { return alert->property("message").toString(); }

private:
    std::vector<std::unique_ptr<QWidget>> alerts_;
};

// A temporary user-defaults home, the recording presenter and a 375 x 600 host window.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::make_unique<hvtest::TempAppHome>();
        HalvoManager::sharedManager().setAlertPresenter(&alerts_);
        host_ = std::make_unique<QWidget>();
        host_->resize(375, 600);
    }
    void TearDown() override {
        // Alerts queued by the last action land in this test's presenter, not the next one's.
        hvtest::spin(0);
        HalvoManager::sharedManager().closeAlertWindow();
        HalvoManager::sharedManager().setAlertPresenter(nullptr);
        host_.reset();
        home_.reset();
    }
    // Shows the host with the panel in it, active, as the start-up window does.
    void show() {
        host_->show();
        host_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
        (void)QTest::qWaitForWindowActive(host_.get());
    }
    // Waits for the alerts queued on the main queue; returns the last one ("" when none).
    QString lastAlert(int expectedCount) {
        hvtest::waitUntil([&] { return alerts_.messages.size() >= expectedCount; }, 10000);
        return alerts_.messages.isEmpty() ? QString() : alerts_.messages.last();
    }
    QStringList alerts() {
        hvtest::spin(0);
        return alerts_.messages;
    }
    // Types the text as the user would; text that has no keys (Chinese) is put in as one edit.
    static void type(QLineEdit* field, const QString& text) {
        field->clear();
        bool ascii = true;
        for (QChar c : text) ascii = ascii && c.unicode() < 0x80;
        if (ascii) {
            QTest::keyClicks(field, text);
            return;
        }
        field->setText(text);
        Q_EMIT field->textEdited(text);
    }
    static void shot(QWidget* w, const QString& name) {
        const QString dir = QStringLiteral("/tmp/shots/S2");
        QDir().mkpath(dir);
        w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    std::unique_ptr<hvtest::TempAppHome> home_;
    RecordingPresenter alerts_;
    std::unique_ptr<QWidget> host_;
};

}  // namespace accounttest
