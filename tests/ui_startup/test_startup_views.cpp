// The start-up window's parts on their own: history arrays, the version comparison and
// the update window, the area-code list and the join form.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "foundation/UserDefaults.h"
#include "StartUpTestSupport.h"
#include "ui/startup/GetNewVersionWindow.h"
#include "ui/startup/LoginRoomIdMenu.h"
#include "ui/startup/StartUpHistory.h"
#include "ui/startup/StartUpJoinInteractionView.h"
#include "ui/startup/StartUpViewController.h"

using namespace startup_test;

namespace {

// Drives the start-up parts one at a time, from plain functions up to the whole join form. The
// history tests write string arrays under one defaults key and check both what comes back and what
// stays stored. The widget tests call methods directly or send synthetic events, then read
// geometry, text and colours. The join form tests share a fixture whose environment supplies
// device permissions and records alerts and opened preference tabs. Results that may arrive later
// are awaited for up to 10 seconds before they are compared.
const QString kClear = QString::fromUtf8(history::HistoryClearRow);
const QString kRooms = QString::fromUtf8(history::kRoomsKey);

// Creates missing parent folders first, because QPixmap::save does not create them. The result is
// not asserted, so a picture that cannot be written does not fail a test.
void saveShot(QWidget* w, const QString& name) {
    QDir().mkpath(QStringLiteral("/tmp/shots/S1"));
    w->grab().save(QStringLiteral("/tmp/shots/S1/%1.png").arg(name));
}

// Feeding a value already in the list moves it instead of adding a second copy: 456, 123, clear
// row fed with 123 becomes 123, 456, clear row. A new value goes in front and the clear row keeps
// its last place, but feeding does not add a clear row that was not there.
TEST(StartUpHistory, FeedingKeepsMostRecentFirstAndTheClearRowLast) {
    hvtest::TempAppHome home;
    struct Case {
        QStringList before;
        bool absent;
        QString value;
        QStringList after;
    } cases[] = {
        {{"456", "123", kClear}, false, "123", {"123", "456", kClear}},
        {{"123", "456", kClear}, false, "789", {"789", "123", "456", kClear}},
        {{"123", "456", kClear}, false, "123", {"123", "456", kClear}},
        {{}, true, "555", {"555"}},  // fed before any reader made the array
        {{kClear}, false, "1", {"1", kClear}},
    };
    for (const Case& c : cases) {
        UserDefaults& d = UserDefaults::standard();
        // An absent key and a stored empty array are different starting points, so the key is
        // removed here rather than set to the row's empty list.
        if (c.absent)
            d.removeObjectForKey(kRooms);
        else
            d.setStringArray(kRooms, c.before);
        history::feed(kRooms, c.value);
        EXPECT_EQ(d.stringArrayForKey(kRooms), c.after) << c.value.toStdString();
    }
}

// Reading an absent key has a side effect: the one-row array is returned and also stored, which is
// why the defaults are checked separately after the call.
TEST(StartUpHistory, ReadersCreateTheClearRowAndPrefillOnlyFromLongerArrays) {
    hvtest::TempAppHome home;
    UserDefaults& d = UserDefaults::standard();
    d.removeObjectForKey(kRooms);
    EXPECT_EQ(history::readCreating(kRooms), QStringList{kClear});
    EXPECT_EQ(d.stringArrayForKey(kRooms), QStringList{kClear});
    EXPECT_EQ(history::prefill({kClear}), QString());
    // ["123"] alone was fed before a reader: neither prefilled nor recreated.
    d.setStringArray(kRooms, {"123"});
    EXPECT_EQ(history::readCreating(kRooms), QStringList{"123"});
    EXPECT_EQ(history::prefill({"123"}), QString());
    // The first entry is offered only when the array has at least two rows, so neither a lone
    // clear row nor a lone room number reaches the field.
    EXPECT_EQ(history::prefill({"123", kClear}), QStringLiteral("123"));
}

TEST(StoreVersion, ComparisonTable) {
    struct Case {
        const char *local, *store;
        bool newer;
    } cases[] = {
        {"1.2.3", "1.2.3", false}, {"1.2.3", "1.2.10", true}, {"1.2.3", "1.2", false}, {"1.2.3", "", false},
        {"", "1.0", false},        {"1.9", "1.10", true},     {"2.0", "2", false},     {"1.2", "1.2.0.1", true},
        {"1.10", "1.9", false},    {"1.2.3", "2", true},      {"1.0.0", "1.0.0a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StartUpViewController::checkUpdataAppStoreVersion(QString::fromUtf8(c.local), QString::fromUtf8(c.store)),
                  c.newer)
            << c.local << " vs " << c.store;
}

TEST(StoreVersion, UpdateWindowShowsHeadlineParagraphsAndSizesToTheNotes) {
    GetNewVersionWindow w;
    // The doubled backslash in this literal puts two characters, a backslash and an n, into the
    // notes. The window must turn that pair into a paragraph break, which appears below as two
    // real newlines.
    w.setVersion(QJsonObject{{"version", "2.0.1"}, {"updateLog", QStringLiteral("修复若干问题。\\n新增共享功能。")}});
    EXPECT_EQ(w.progressLabel()->text(), QStringLiteral("发现新版本(2.0.1)"));
    EXPECT_EQ(w.versionInfo()->toPlainText(), QStringLiteral("修复若干问题。\n\n新增共享功能。"));
    const int h = GetNewVersionWindow::notesHeight(w.versionInfo()->toPlainText());
    EXPECT_GT(h, GetNewVersionWindow::notesHeight(QStringLiteral("修复若干问题。")));
    // The width is fixed at 320 and the height follows the notes: whatever notesHeight returns for
    // the displayed text plus 210 for the rest of the window.
    EXPECT_EQ(w.size(), QSize(320, h + 210));
    EXPECT_EQ(w.clickButton()->text(), QStringLiteral("立即更新"));
    saveShot(&w, "update-window");

    // Missing or null values read as the empty text.
    w.setVersion(QJsonObject{{"version", QJsonValue::Null}});
    EXPECT_EQ(w.progressLabel()->text(), QStringLiteral("发现新版本()"));
    EXPECT_EQ(w.versionInfo()->toPlainText(), QString());

    int pressed = 0;
    w.setButtonBack([&] { ++pressed; });
    QTest::mouseClick(w.clickButton(), Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
}

// Builds pairs of name and code in the shape the menu reads. For i = 0 the code is +1, so the
// number in the code is one higher than the number in the name.
QJsonArray rows(int n) {
    QJsonArray a;
    for (int i = 0; i < n; ++i) a.append(QJsonArray{QStringLiteral("地区%1").arg(i), QStringLiteral("+%1").arg(i + 1)});
    return a;
}

// Each row takes 30 pixels and the visible height stops at ten rows. Four rows give 120; 25 rows
// give a content height of 750 inside a 300 pixel menu, so only that case has a scroll range.
TEST(LoginRoomIdMenu, HeightFollowsTheRowsUpToTenAndScrollsBeyond) {
    QWidget host;
    host.resize(375, 600);
    host.show();
    struct Case {
        int rows, height;
        bool scrolls;
    } cases[] = {{4, 120, false}, {10, 300, false}, {25, 300, true}};
    for (const Case& c : cases) {
        LoginRoomIdMenu* menu = LoginRoomIdMenu::init(&host);
        // The starting height of 30 is a placeholder. Loading the rows must replace it and leave
        // x, y and width as they were set here.
        menu->setGeometry(32, 200, 311, 30);
        menu->loadDataWithTypeRows(LoginRoomIdMenu::kAreaCodes, rows(c.rows));
        EXPECT_EQ(menu->geometry(), QRect(32, 200, 311, c.height)) << c.rows;
        EXPECT_EQ(menu->numberOfRowsInTableView(), c.rows);
        QScrollArea* area = menu->tableViewContent();
        EXPECT_EQ(area->widget()->height(), c.rows * 30);
        EXPECT_EQ(area->verticalScrollBar()->maximum() > 0, c.scrolls) << c.rows;
        // The menu is a child of the host. Deleting it here detaches it, so each case starts with
        // a host that holds no earlier menu and the host does not delete it again.
        delete menu;
    }
}

TEST(LoginRoomIdMenu, ChoosingARowPassesOnlyItsCode) {
    QWidget host;
    host.resize(375, 600);
    LoginRoomIdMenu* menu = LoginRoomIdMenu::init(&host);
    menu->setGeometry(32, 200, 311, 30);
    menu->loadDataWithType(LoginRoomIdMenu::kAreaCodes);  // the shipped list
    // At least ten rows are needed for the 300 pixel height checked below, and the assertion stops
    // the test before a short list makes the later row checks meaningless.
    ASSERT_GE(menu->numberOfRowsInTableView(), 20);
    EXPECT_EQ(menu->rowText(0), QStringLiteral("中国大陆(+86)"));
    EXPECT_EQ(menu->height(), 300);

    QStringList chosen;
    menu->ClickCellForRow(0);  // no closure yet: nothing
    menu->setDidSelectedcell([&](const QString& code) { chosen << code; });
    host.show();
    LoginRoomIdCell* cell = menu->cellForRow(1);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->textLabel()->text(), QStringLiteral("中国香港(+852)"));
    // Hover is produced by sending the event straight to the cell, so the highlight does not
    // depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(cell, &enter);
    EXPECT_TRUE(cell->isHighlighted());
    EXPECT_EQ(cell->textLabel()->palette().color(QPalette::WindowText), QColor(Qt::white));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(cell, &leave);
    EXPECT_FALSE(cell->isHighlighted());
    EXPECT_EQ(cell->textLabel()->palette().color(QPalette::WindowText), QColor(104, 110, 118));
    QTest::mouseClick(cell->clickBtn(), Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([&] { return !chosen.isEmpty(); }, 10000));
    EXPECT_EQ(chosen, QStringList{QStringLiteral("+852")});
    saveShot(&host, "area-codes");

    // Rows that are not pairs of texts show and pass empty texts instead of failing.
    menu->loadDataWithTypeRows(LoginRoomIdMenu::kAreaCodes, QJsonArray{QJsonArray{1}, QStringLiteral("x")});
    EXPECT_EQ(menu->rowText(0), QStringLiteral("1()"));
    menu->ClickCellForRow(1);
    menu->ClickCellForRow(7);  // out of range: nothing
    // The closure set earlier survives the reload. Row 1 added one empty string and row 7 added
    // nothing, which leaves exactly two entries.
    EXPECT_EQ(chosen, (QStringList{QStringLiteral("+852"), QString()}));
}

class JoinForm : public ::testing::Test {
protected:
    // GoogleTest runs this after the fixture object, and so env, has been constructed, and before
    // the test body builds a form. The stored name must exist by then, because the form reads it
    // while it is being constructed.
    void SetUp() override {
        UserDefaults::standard().setString(QStringLiteral("user.nick.name"), QStringLiteral("测试者"));
    }
    QColor fill(StartUpJoinInteractionView& f) { return f.joinInteractionButton()->buttonBackGroundColor(); }
    Environment env;
};

TEST_F(JoinForm, FirstStartStoresTheClearRowAndLaterStartsPrefillTheLastRoom) {
    UserDefaults& d = UserDefaults::standard();
    {
        // The inner scope destroys the first form before the defaults change, so the second form
        // below stands for a later start and reads the new values.
        StartUpJoinInteractionView f;
        EXPECT_EQ(d.stringArrayForKey(kRooms), QStringList{kClear});
        EXPECT_EQ(f.roomIdField()->text(), QString());
        EXPECT_EQ(f.nickNameField()->text(), QStringLiteral("测试者"));
    }
    d.setStringArray(kRooms, {"900001", "900002", kClear});
    d.setString(QStringLiteral("user.nick.name"), QString());
    StartUpJoinInteractionView f;
    EXPECT_EQ(f.roomIdField()->text(), QStringLiteral("900001"));
    // An empty stored nickname counts as none, and the machine's host name fills the field
    // instead.
    EXPECT_EQ(f.nickNameField()->text(), QSysInfo::machineHostName());
}

TEST_F(JoinForm, JoinButtonIsEnabledExactlyWhenAllThreeFieldsAreFilled) {
    StartUpJoinInteractionView f;
    f.show();
    int sent = 0;
    f.setSendButtonClick([&](const QString&, const QString&, const QString&) { ++sent; });
    EXPECT_FALSE(f.joinInteractionButton()->isEnabled());
    EXPECT_EQ(fill(f), QColor(102, 175, 255));

    // The nickname was already prefilled from the fixture's stored value, so filling the room and
    // password fields completes the form.
    f.roomIdField()->setText(QStringLiteral("900001"));
    f.passwordField()->setText(QStringLiteral("222222"));
    EXPECT_TRUE(f.joinInteractionButton()->isEnabled());
    EXPECT_EQ(fill(f), QColor(0, 122, 255));
    EXPECT_EQ(f.joinInteractionButton()->buttonMouseOnBackGroundColor(), QColor(51, 149, 255));
    EXPECT_EQ(f.joinInteractionButton()->buttonTitle(), QStringLiteral("加入会议"));
    saveShot(&f, "join-form");

    // A braced list in a range-for needs a single element type, hence the casts to QLineEdit. Each
    // pass puts the old text back, so the next pass again starts from a complete form with only
    // one field cleared.
    for (QLineEdit* field : {static_cast<QLineEdit*>(f.roomIdField()), static_cast<QLineEdit*>(f.nickNameField())}) {
        const QString keep = field->text();
        field->clear();
        EXPECT_FALSE(f.joinInteractionButton()->isEnabled());
        EXPECT_EQ(fill(f), QColor(102, 175, 255));
        // Return does nothing while the button is disabled.
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(sent, 0);
        field->setText(keep);
    }
    QTest::keyClick(f.nickNameField(), Qt::Key_Return);
    EXPECT_TRUE(hvtest::waitUntil([&] { return sent == 1; }, 10000));
}

// Each table row passes the checks before the one it targets, so the alert shows the order: room,
// password, nickname, camera, microphone. No values may reach the callback until they have all
// passed.
TEST_F(JoinForm, ChecksRunInOrderAndOnlyThenReportTheValues) {
    StartUpJoinInteractionView f;
    QStringList got;
    f.setSendButtonClick([&](const QString& r, const QString& p, const QString& n) { got = {r, p, n}; });
    struct Case {
        QString room, pwd, nick;
        bool camera, microphone;
        QString alert;
    } cases[] = {
        {"", "1", "n", true, true, QStringLiteral("请输入房间号码")},
        {"1", "", "n", true, true, QStringLiteral("请输入密码")},
        {"1", "1", "", true, true, QStringLiteral("请输入昵称")},
        // Both refused: the camera is tested first.
        {"1", "1", "n", false, false, QString::fromUtf8(HalvoManager::kCameraRefused)},
        {"1", "1", "n", true, false, QString::fromUtf8(HalvoManager::kMicrophoneRefused)},
    };
    for (const Case& c : cases) {
        f.roomIdField()->setText(c.room);
        f.passwordField()->setText(c.pwd);
        f.nickNameField()->setText(c.nick);
        env.devices.camera = c.camera;
        env.devices.microphone = c.microphone;
        // Alerts accumulate over the rows, so the count is taken before the click. Without it, the
        // wait could be satisfied by the alert of the previous row.
        const size_t before = env.alerts.shown.size();
        // The handler is called directly because an empty field disables the button, and a
        // simulated click would then never reach the checks.
        f.didClickJoinInteractionButtonButton();
        ASSERT_TRUE(env.alerts.waitForMore(before)) << c.alert.toStdString();
        EXPECT_EQ(env.alerts.last(), c.alert);
        EXPECT_TRUE(got.isEmpty());
    }
    env.devices.camera = env.devices.microphone = true;
    // The leading space is deliberate: the room text must arrive exactly as typed, untrimmed.
    f.roomIdField()->setText(QStringLiteral(" 900001"));
    f.passwordField()->setText(QStringLiteral("222222"));
    f.nickNameField()->setText(QStringLiteral("张三"));
    f.didClickJoinInteractionButtonButton();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !got.isEmpty(); }, 10000));
    EXPECT_EQ(got, (QStringList{QStringLiteral(" 900001"), QStringLiteral("222222"), QStringLiteral("张三")}));
}

TEST_F(JoinForm, TogglesStartOffAndWriteTheRoomStartKeys) {
    UserDefaults& d = UserDefaults::standard();
    // The keys are set to 1 first, so the 0 read after construction proves that the form wrote it
    // and that an earlier choice is not carried over.
    for (const char* k : {"is.open.audio.begin", "is.open.video.begin", "is.open.matting.begin"})
        d.setInteger(QString::fromUtf8(k), 1);
    StartUpJoinInteractionView f;
    f.show();
    struct Case {
        QCheckBox* box;
        const char* key;
        std::function<bool()> flag;
    } cases[] = {
        {f.audioButton(), "is.open.audio.begin", [&] { return f.isOpenAudio(); }},
        {f.videoButton(), "is.open.video.begin", [&] { return f.isOpenVideo(); }},
        {f.beautyButton(), "is.open.matting.begin", [&] { return f.isOpenBeauty(); }},
    };
    for (const Case& c : cases) {
        const QString key = QString::fromUtf8(c.key);
        EXPECT_EQ(d.integerForKey(key), 0) << c.key;
        EXPECT_FALSE(c.box->isChecked());
        // QTest clicks the centre of a widget by default. This point lies 8 pixels from the left
        // edge, where the indicator is, so the click does not depend on how wide the box is.
        QTest::mouseClick(c.box, Qt::LeftButton, {}, QPoint(8, c.box->height() / 2));
        EXPECT_EQ(d.integerForKey(key), 1) << c.key;
        EXPECT_TRUE(c.flag());
        EXPECT_TRUE(c.box->isChecked());
        QTest::mouseClick(c.box, Qt::LeftButton, {}, QPoint(8, c.box->height() / 2));
        EXPECT_EQ(d.integerForKey(key), 0) << c.key;
        EXPECT_FALSE(c.flag());
    }
    QTest::mouseClick(f.settingButton(), Qt::LeftButton);
    EXPECT_EQ(env.preferenceTabs, QList<int>{2});
}

TEST_F(JoinForm, FieldBordersFollowFocusAndTheCameraToggle) {
    StartUpJoinInteractionView f;
    f.show();
    auto border = [](QWidget* w) { return StartUpJoinInteractionView::fieldBorderColor(w); };
    EXPECT_EQ(border(f.roomIdField()), QColor(228, 229, 231));
    f.roomIdField()->cell()->TextFieldCellClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return border(f.roomIdField()) == QColor(0, 122, 255); }, 10000));
    EXPECT_TRUE(f.roomIdField()->isSelect());
    EXPECT_EQ(border(f.nickNameField()), QColor(228, 229, 231));

    f.nickNameField()->cell()->TextFieldCellClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return border(f.nickNameField()) == QColor(0, 122, 255); }, 10000));
    EXPECT_FALSE(f.roomIdField()->isSelect());
    EXPECT_EQ(border(f.roomIdField()), QColor(228, 229, 231));

    // The camera-on style shows at the next focus change.
    f.didClickVideoButton();
    // Selecting the password field is the focus change that brings the new style in. The nickname
    // field is at rest by then, so its border shows the camera-on resting grey, 240, instead of
    // the earlier 228, 229, 231.
    f.passwordField()->TextFieldSelected();
    ASSERT_TRUE(hvtest::waitUntil([&] { return border(f.nickNameField()) == QColor(240, 240, 240); }, 10000));
    // The room field is hovered but not focused, so white here is the hover colour of the
    // camera-on style, and leaving it must bring back the resting grey.
    f.roomIdField()->mouseEntered();
    ASSERT_TRUE(hvtest::waitUntil([&] { return border(f.roomIdField()) == QColor(Qt::white); }, 10000));
    f.roomIdField()->mouseExited();
    ASSERT_TRUE(hvtest::waitUntil([&] { return border(f.roomIdField()) == QColor(240, 240, 240); }, 10000));
}

}  // namespace
