#pragma once
// Helpers for the room window's bar, quality panel and device menu tests.
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QStringList>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "foundation/ImageCatalogue.h"
#include "services/ErrorLogManager.h"
#include "services/HalvoManager.h"
#include "services/Reachability.h"
#include "support/TestSupport.h"

namespace roombar {

// Whether an icon shows the named picture (both rendered at the same size).
inline bool showsPicture(const QIcon& icon, const QString& name, QSize size = QSize(64, 50)) {
    const QIcon expected = images::iconNamed(name);
    if (icon.isNull() || expected.isNull()) return false;
    return icon.pixmap(size).toImage() == expected.pixmap(size).toImage();
}

// The texts of the application log's entries ("time - text").
inline QStringList logTexts() {
    QStringList out;
    const QStringList lines = ErrorLogManager::sharedManager().getLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& l : lines) {
        const int at = l.indexOf(QStringLiteral(" - "));
        out.append(at < 0 ? l : l.mid(at + 3));
    }
    return out;
}

inline void setNetworkReachable(bool up) {
    HalvoManager& m = HalvoManager::sharedManager();
    ASSERT_TRUE(m.reachability());
    m.reachability()->setProbe([up] { return up; });
    m.reachability()->checkNow();
    ASSERT_TRUE(hvtest::waitUntil([&] { return m.networkIsConnect() == up; }, 10000));
}

inline void saveShot(QWidget* w, const QString& name) {
    const QString dir = QStringLiteral("/tmp/shots/R1");
    QDir().mkpath(dir);
    w->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

// A temporary home (defaults, log), a reachable network and a recorded settings page.
class RoomBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::make_unique<hvtest::TempAppHome>();
        ErrorLogManager::sharedManager().clearLog();
        pages.clear();
        HalvoManager::sharedManager().setPreferencesHandler([this](int tab) { pages.push_back(tab); });
        setNetworkReachable(true);
    }
    void TearDown() override {
        HalvoManager::sharedManager().setPreferencesHandler({});
        setNetworkReachable(true);
        home_.reset();
    }
    std::vector<int> pages;

private:
    std::unique_ptr<hvtest::TempAppHome> home_;
};

}  // namespace roombar
