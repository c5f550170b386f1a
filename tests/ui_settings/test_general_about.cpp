// The general and about pages: start at login, the cache size and its clearing, the version
// and the console page links.
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "SettingsTestUtil.h"
#include "foundation/UserDefaults.h"
#include "services/HalvoManager.h"
#include "support/TestSupport.h"
#include "ui/settings/BundleInfo.h"
#include "ui/settings/HomeSettingAboutView.h"
#include "ui/settings/HomeSettingNormalCell.h"
#include "ui/settings/HomeSettingNormalView.h"
#include "ui/settings/HomeSettingSwitch.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/PrivacyPolicyAlertWindow.h"
#include "ui/toolkit/Toolkit.h"

namespace {

// Checks the general page and the about page by clicking real widgets and then reading labels,
// stored flags and files on disk. GeneralPageTest gives each of its tests a new page inside a
// temporary home, with the configuration folder redirected there, so login entries and cache files
// stay out of the user's own. Row clicks act through the main queue and need a drain before their
// result shows, while the switch and the confirmation button act at once. The about test replaces
// version texts and link handlers that are shared by the whole process, and puts them back at its
// end.
const QString kStartAutoLogin = QStringLiteral("start.auto.login");

// Makes the parent folders first, since the cache folders do not exist at the start. The file
// closes when the function returns, so its full size is on disk for the next measurement. A failed
// ASSERT here leaves only this helper, not the calling test.
void writeFile(const QString& path, qint64 bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(int(bytes), 'x'));
}

// The unit is chosen before the number is rounded: 1048575 is still below 1 MB, so it is divided
// by 1024 to 1023.999 and prints as "1024.00 KB".
TEST(GeneralPage, CacheSizeTexts) {
    const struct {
        double bytes;
        const char* text;
    } cases[] = {
        {0, "0.00 B"},           {1023, "1023.00 B"},        {1024, "1.00 KB"},       {1536, "1.50 KB"},
        {1048575, "1024.00 KB"}, {1048576, "1.00 MB"},       {1073741823, "1.00 GB"},  // single precision rounds up
        {5.0 * 1073741824, "5.00 GB"},
    };
    // The cast to float is part of the case. 1048575 fits a float exactly and stays in KB, but
    // 1073741823 needs 30 bits, becomes 1073741824 and so moves up to GB.
    for (const auto& c : cases)
        EXPECT_EQ(HomeSettingNormalCell::cacheSizeText(float(c.bytes)), QString::fromLatin1(c.text)) << c.bytes;
}

class GeneralPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the page exists, so that whatever it reads or writes for the login item lands
        // in the temporary home. The folder itself is not created here; one test relies on that
        // and puts a file in its place.
        qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath(QStringLiteral("config")).toLocal8Bit());
        host = std::make_unique<QWidget>();
        // The host goes through a normal show(), so its children count as visible, but no window
        // appears on the display.
        host->setAttribute(Qt::WA_DontShowOnScreen);
        // A position away from the origin, so that the test of the confirmation's place would
        // notice local coordinates used as global ones.
        host->setGeometry(100, 120, 820, 600);
        page = new HomeSettingNormalView(host.get());
        page->setGeometry(185, 38, 635, 562);
        host->show();
    }
    void TearDown() override {
        // Destroys the page with its host while the configuration folder still points into the
        // temporary home. The variable belongs to the process, so it must not remain for later
        // tests.
        host.reset();
        qunsetenv("XDG_CONFIG_HOME");
    }
    QString autostartFile() const {
        return QDir(home.path()).filePath(QStringLiteral("config/autostart/hv-client.desktop"));
    }
    // The folder number is an index into the manager's own list, so the tests follow the folders
    // the program uses without repeating their names.
    QString cacheFile(int folder, const QString& name) const {
        return QDir(home.documents()).filePath(HalvoManager::cacheFolderNames().at(folder) + QLatin1Char('/') + name);
    }
    // Clicks at half the height of a 50 pixel row, then drains, because the row's action is queued
    // and would not have run yet when the caller checks it.
    void clickRow(int row) {
        QTest::mouseClick(page->cell(row)->selectButton(), Qt::LeftButton, {}, QPoint(100, 25));
        st::drain();
    }

    // Declared first, so it is destroyed last: the folders outlive the widgets that use them.
    hvtest::TempAppHome home;
    std::unique_ptr<QWidget> host;
    // Owned by the host as its child; it must not be used after TearDown has reset the host.
    HomeSettingNormalView* page = nullptr;
};

// Both rows are the same cell type: the login row shows the switch and hides picture and text, the
// cache row does the opposite and has no switch object at all, so callers must expect null there.
TEST_F(GeneralPageTest, RowsShowTheSwitchAndTheCacheSize) {
    HomeSettingNormalCell* login = page->cell(0);
    HomeSettingNormalCell* cache = page->cell(1);
    EXPECT_EQ(login->textField()->text(), QStringLiteral("开机自动启动"));
    ASSERT_NE(login->switchButton(), nullptr);
    EXPECT_FALSE(login->switchView()->isHidden());
    EXPECT_TRUE(login->imageView()->isHidden());
    EXPECT_TRUE(login->contentLabel()->isHidden());
    EXPECT_EQ(login->switchButton()->geometry(), QRect(10, 15, 32, 20));
    EXPECT_EQ(login->switchButton()->disabledBorderColor(), toolkit::rgb(0, 0, 0, 0.2));
    EXPECT_FALSE(login->switchButton()->isChecked());

    EXPECT_EQ(cache->textField()->text(), QStringLiteral("清楚缓存"));
    EXPECT_TRUE(cache->switchView()->isHidden());
    EXPECT_EQ(cache->switchButton(), nullptr);
    EXPECT_FALSE(cache->imageView()->isHidden());
    EXPECT_EQ(cache->contentLabel()->text(), QStringLiteral("0.00 B")) << "no cache folders yet";

    // Two files in different folders, so the expected text proves that the folders are added up:
    // 1000 + 2072 = 3072 bytes, which is 3.00 KB.
    writeFile(cacheFile(0, QStringLiteral("a.png")), 1000);
    writeFile(cacheFile(2, QStringLiteral("b.bin")), 2072);
    EXPECT_EQ(cache->contentLabel()->text(), QStringLiteral("0.00 B")) << "measured when drawn";
    page->reloadView();
    EXPECT_EQ(cache->contentLabel()->text(), QStringLiteral("3.00 KB"));
    EXPECT_EQ(page->cell(0)->switchButton(), login->switchButton()) << "the switch is made once";

    st::enter(cache);
    EXPECT_EQ(cache->backgroundColor(), toolkit::rgb(240, 240, 240));
    st::leave(cache);
    EXPECT_EQ(cache->backgroundColor(), QColor(Qt::white));
    st::shot(host.get(), QStringLiteral("general-page"));
}

TEST_F(GeneralPageTest, TheSwitchTurnsTheLoginItemOnAndOff) {
    // The pointer is kept across the reload below and clicked again, which works only because a
    // redraw keeps the existing switch.
    HomeSettingSwitch* sw = page->cell(0)->switchButton();
    QTest::mouseClick(sw, Qt::LeftButton);
    EXPECT_TRUE(UserDefaults::standard().boolForKey(kStartAutoLogin));
    EXPECT_TRUE(QFile::exists(autostartFile()));
    page->reloadView();
    EXPECT_TRUE(page->cell(0)->switchButton()->isChecked()) << "redrawn from the stored flag";
    QTest::mouseClick(sw, Qt::LeftButton);
    EXPECT_FALSE(UserDefaults::standard().boolForKey(kStartAutoLogin));
    EXPECT_FALSE(QFile::exists(autostartFile()));
}

TEST_F(GeneralPageTest, ASwitchThatCannotChangeTheLoginItemFallsBack) {
    // The configuration folder is a file, so no autostart entry can be written.
    const QString config = QDir(home.path()).filePath(QStringLiteral("config"));
    // A file in the folder's place blocks the entry even for a user with full rights, which
    // removing write permission would not do.
    writeFile(config, 1);
    HomeSettingSwitch* sw = page->cell(0)->switchButton();
    QTest::mouseClick(sw, Qt::LeftButton);
    EXPECT_FALSE(sw->isChecked());
    // Asks for the key and not its value: a missing flag also reads as false, so only hasKey shows
    // that the failed attempt stored nothing.
    EXPECT_FALSE(UserDefaults::standard().hasKey(kStartAutoLogin));
}

TEST_F(GeneralPageTest, RedrawingTheSwitchDoesNotActAndTheRowOutsideItDoesNothing) {
    // Stores the flag directly, so flag and autostart file disagree on purpose. If the redraw
    // fired the switch's action, the missing file would be written.
    UserDefaults::standard().setBool(kStartAutoLogin, true);
    page->reloadView();
    EXPECT_TRUE(page->cell(0)->switchButton()->isChecked());
    EXPECT_FALSE(QFile::exists(autostartFile())) << "setting the state fires nothing";
    clickRow(0);
    EXPECT_TRUE(UserDefaults::standard().boolForKey(kStartAutoLogin));
    EXPECT_TRUE(page->cell(0)->switchButton()->isChecked());
    // The confirmation belongs to the cache row; a click on the login row must not create it.
    EXPECT_EQ(page->clearWindow(), nullptr);
}

TEST_F(GeneralPageTest, ClearingTheCacheAfterConfirmation) {
    // Two files of 2048 bytes in two folders give 4096 bytes, shown as 4.00 KB. The page has to be
    // reloaded to measure them.
    writeFile(cacheFile(0, QStringLiteral("a.png")), 2048);
    writeFile(cacheFile(1, QStringLiteral("b.mp3")), 2048);
    page->reloadView();
    ASSERT_EQ(page->cell(1)->contentLabel()->text(), QStringLiteral("4.00 KB"));

    clickRow(1);
    PrivacyPolicyAlertWindow* alert = page->clearWindow();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->size(), QSize(430, 180));
    EXPECT_EQ(alert->content()->text(), QStringLiteral("清理缓存文件"));
    EXPECT_EQ(alert->detail()->text(), QStringLiteral("本地缓存图片文件、视频表情等将被删除"));
    EXPECT_EQ(alert->sendButton()->buttonTitle(), QStringLiteral("清理"));
    EXPECT_EQ(alert->parentWidget(), host.get());
    // Its lower-left corner 191 left of and 72 below the window's centre.
    const QRect g = host->frameGeometry();
    // Qt places a window by its top-left corner, so the alert's height of 180 is subtracted. With
    // the host at (100, 120), sized 820 by 600 and without a frame, the centre is (510, 420) and
    // the alert goes to (319, 312).
    const QPoint where(g.x() + g.width() / 2 - 191, g.y() + g.height() / 2 + 72 - 180);
    EXPECT_EQ(alert->pos(), where);
    st::shot(alert, QStringLiteral("general-clear-confirmation"));

    // Cancel: only hides it.
    alert->didClickBackButtonButton();
    EXPECT_FALSE(alert->isVisible());
    EXPECT_TRUE(QFile::exists(cacheFile(0, QStringLiteral("a.png"))));
    EXPECT_EQ(page->cell(1)->contentLabel()->text(), QStringLiteral("4.00 KB"));

    // Again: the same window in the same place; confirming empties the folders.
    clickRow(1);
    EXPECT_EQ(page->clearWindow(), alert);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->pos(), where);
    // No drain follows: hiding the alert, deleting the files and redrawing the size are all
    // finished when the click returns.
    QTest::mouseClick(alert->sendButton(), Qt::LeftButton);
    EXPECT_FALSE(alert->isVisible());
    EXPECT_FALSE(QFile::exists(cacheFile(0, QStringLiteral("a.png"))));
    EXPECT_FALSE(QFile::exists(cacheFile(1, QStringLiteral("b.mp3"))));
    EXPECT_EQ(page->cell(1)->contentLabel()->text(), QStringLiteral("0.00 B"));
}

TEST(AboutPage, RowsVersionAndLinks) {
    hvtest::TempAppHome home;
    bundleinfo::setVersions(QStringLiteral("1.2.3"), QStringLiteral("45"));
    int contract = 0, privacy = 0;
    QWidget host;
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.resize(820, 600);
    // The handlers capture local counters by reference, so they have to be cleared before this
    // test returns.
    toolkit::setShowUserContractHandler([&] { ++contract; });
    toolkit::setShowPrivacyPolicyHandler([&] { ++privacy; });
    auto* page = new HomeSettingAboutView(&host);
    page->setGeometry(185, 38, 635, 562);
    host.show();

    const char* titles[] = {"当前版本", "服务条款", "隐私政策"};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        HomeSettingNormalCell* c = page->cell(row);
        EXPECT_EQ(c->textField()->text(), QString::fromUtf8(titles[row]));
        EXPECT_FALSE(c->imageView()->isHidden());
        EXPECT_TRUE(c->switchView()->isHidden());
        // Only the version row has a text at its right; the two link rows hide theirs.
        EXPECT_EQ(c->contentLabel()->isHidden(), row != 0);
        EXPECT_EQ(c->height(), 50);
    }
    EXPECT_EQ(page->cell(0)->contentLabel()->text(), QStringLiteral("1.2.3(45)"));
    st::shot(&host, QStringLiteral("about-page"));

    // Compares the counters before and after the click but ahead of the drain, which catches a
    // link handler called directly from the click. For row 0 the sum stays the same in any case,
    // since it opens a panel.
    auto click = [&](int row) {
        const int before = contract + privacy;
        QTest::mouseClick(page->cell(row)->selectButton(), Qt::LeftButton);
        EXPECT_EQ(contract + privacy, before) << "the action waits for the main queue";
        st::drain();
    };
    click(1);
    EXPECT_EQ(contract, 1);
    EXPECT_EQ(privacy, 0);
    click(2);
    EXPECT_EQ(privacy, 1);
    EXPECT_EQ(contract, 1);
    click(0);
    ASSERT_NE(page->aboutPanel(), nullptr);
    EXPECT_TRUE(page->aboutPanel()->isVisible());
    EXPECT_FALSE(page->aboutPanel()->isModal());
    EXPECT_TRUE(page->aboutPanel()->text().contains(QStringLiteral("1.2.3(45)")));
    // In the program's language: its name in the title and the body, one "好的" button that
    // Return and Escape press as well.
    EXPECT_EQ(page->aboutPanel()->windowTitle(), QStringLiteral("关于Halvo"));
    EXPECT_EQ(page->aboutPanel()->text(), QStringLiteral("Halvo\n版本 1.2.3(45)"));
    // The list is taken once and its button is clicked after several reopenings, so the panel must
    // be reused and not rebuilt each time.
    const QList<QAbstractButton*> buttons = page->aboutPanel()->buttons();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("好的"));
    // Each key closes the panel, so every round opens it again first.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        click(0);
        ASSERT_TRUE(page->aboutPanel()->isVisible()) << key;
        QTest::keyClick(page->aboutPanel(), key);
        EXPECT_TRUE(hvtest::waitUntil([&] { return !page->aboutPanel()->isVisible(); }, 5000)) << key;
    }
    click(0);
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_TRUE(hvtest::waitUntil([&] { return !page->aboutPanel()->isVisible(); }, 5000));
    page->didSelectCell(7);  // out of range: nothing
    // One call from each link row; opening the panel four times added none.
    EXPECT_EQ(contract + privacy, 2);

    bundleinfo::setVersions(QStringLiteral("2.0.1"), QStringLiteral("9"));
    page->reloadView();
    EXPECT_EQ(page->cell(0)->contentLabel()->text(), QStringLiteral("2.0.1(9)"));
    // Empty versions remove the override, and the text falls back to the application version with
    // build 1. When that is empty too, the version compiled in as HV_VERSION is used.
    bundleinfo::setVersions({}, {});
    toolkit::setShowUserContractHandler({});
    toolkit::setShowPrivacyPolicyHandler({});
    QCoreApplication::setApplicationVersion(QStringLiteral("3.1"));
    EXPECT_EQ(bundleinfo::versionText(), QStringLiteral("3.1(1)"));
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(bundleinfo::versionText(), QStringLiteral(HV_VERSION "(1)"));
}

}  // namespace
