/*
 * Checks the invitation window: the texts it builds from a room record, its QR codes, the two
 * tabs, copying, saving and the toasts. The text and QR functions are static and are tested
 * directly with records and links passed in. The window tests use InviteFixture, which puts a
 * record into the shared HalvoManager; the window takes it up on reSetView(), so the record has to
 * be set before that call. QR pictures are not compared with stored images: they are sampled back
 * into a grid of modules and compared with what libqrencode yields for the same text.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLabel>
#include <QDir>
#include <QFileInfo>
#include <QTextEdit>
#include <qrencode.h>

#include "services/HalvoManager.h"
#include "support/TestSupport.h"
#include "ui/room/LiveInviteUserWindow.h"
#include "ui/toolkit/QRTHUD.h"

namespace {

// The start time is in milliseconds and too large for a 32-bit int, so it is written as a double,
// the type in which JSON numbers are commonly held.
QJsonObject fullRoom() {
    return QJsonObject{{"name", "周会"},
                       {"beginTime", 1765000000000.0},
                       {"roomId", 900001},
                       {"assistantPwd", "222222"},
                       {"inviteUrl", "http://127.0.0.1/join?roomId=900001"},
                       {"watchUrl", "http://127.0.0.1/watch?roomId=900001"}};
}

// Formats in the time zone of the machine, so the expected texts hold wherever the tests run.
QString localTime(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Returns the text of the first toast that still exists. The QPointers turn null when their view
// is deleted, and those are skipped; with no toast the result is empty, which the last test relies
// on.
QString toastText() {
    for (const QPointer<QWidget>& v : QRTHUD::shownViews())
        if (v)
            if (auto* l = v->findChild<QLabel*>()) return l->text();
    return QString();
}

// The encoder's matrix of text inside its quiet zone, one row of '#' (dark) and '.' per line.
QStringList expectedModules(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library pick the smallest symbol that fits. The error correction level
    // decides the module pattern, so it has to be the one the window uses. The result belongs to
    // the caller and is released with QRcode_free below.
    QRcode* code = QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                                     QR_ECLEVEL_M);
    if (!code) return {};
    const int quiet = LiveInviteUserWindow::kQRQuietModules;
    const int side = code->width + 2 * quiet;
    QStringList rows;
    for (int y = 0; y < side; ++y) {
        QString row;
        for (int x = 0; x < side; ++x) {
            // Shifts grid coordinates to code coordinates. With a quiet zone of 4, a 29-module
            // code gives a side of 37: x 0 to 3 turn negative and count as light, and x 4 is the
            // code's first column.
            const int mx = x - quiet, my = y - quiet;
            const bool inside = mx >= 0 && my >= 0 && mx < code->width && my < code->width;
            // Only the lowest bit tells dark from light; libqrencode uses the other bits of the
            // byte for details of the symbol's structure.
            row += inside && (code->data[my * code->width + mx] & 1) ? QLatin1Char('#') : QLatin1Char('.');
        }
        rows << row;
    }
    QRcode_free(code);
    return rows;
}

// A picture of the code read module by module at each module's centre, the grid as wide as
// the encoder's matrix of text with its quiet zone.
QStringList readModules(const QImage& picture, const QString& text) {
    const qsizetype side = expectedModules(text).size();
    // A side of 0 means that the text could not be encoded, and a picture that is not square
    // cannot match the grid.
    if (side == 0 || picture.isNull() || picture.width() != picture.height()) return {};
    const QImage img = picture.convertToFormat(QImage::Format_Grayscale8);
    const double module = double(img.width()) / double(side);
    QStringList rows;
    for (qsizetype y = 0; y < side; ++y) {
        QString row;
        for (qsizetype x = 0; x < side; ++x) {
            // The added half aims at the middle of a module, away from edges blurred by scaling.
            // For 300 pixels and 37 modules a module is about 8.1 pixels wide, so the first is
            // read at pixel 4 and the last at 295.
            const int px = int((double(x) + 0.5) * module), py = int((double(y) + 0.5) * module);
            row += qGray(img.pixel(px, py)) < 128 ? QLatin1Char('#') : QLatin1Char('.');
        }
        rows << row;
    }
    return rows;
}

class InviteFixture : public ::testing::Test {
protected:
    void SetUp() override {
        HalvoManager::sharedManager().setRoomInfo(fullRoom());
        HalvoManager::sharedManager().setRoomNickName(QStringLiteral("小明"));
    }
    // The toast and the manager's record are shared by the whole process, so both are cleared to
    // keep one test from affecting the next.
    void TearDown() override {
        QRTHUD::hide();
        HalvoManager::sharedManager().setRoomInfo({});
    }
    // As a member it is created before SetUp and destroyed after TearDown, and each test gets its
    // own because GoogleTest builds a new fixture object for each.
    hvtest::TempAppHome home;
};

TEST(InviteTexts, BuiltFromTheRecordWithDefaults) {
    const QString t = localTime(1765000000000);
    EXPECT_EQ(LiveInviteUserWindow::inviteStringFor(fullRoom(), QStringLiteral("小明")),
              "小明 诚邀您参加Halvo互动。\n\n会议主题:周会 \n会议时间:" + t +
                  "\n\n会议房间:900001\n会议密码:222222\n\n也可以通过下方链接加入互动\n加入链接:http://127.0.0.1/join?roomId=900001");
    EXPECT_EQ(LiveInviteUserWindow::watchStringFor(fullRoom(), QStringLiteral("小明")),
              "小明 诚邀您观看Halvo互动。\n\n会议主题:周会 \n会议时间:" + t + "\n\n加入链接:http://127.0.0.1/watch?roomId=900001");

    // Missing or null fields take their defaults.
    struct Case {
        const char* name;
        QStringList removed;
        QJsonObject extra;
        QString inviteHas, watchHas;
    };
    // A missing start time counts as 0 ms, so the text shows the epoch in local time.
    const QString epoch = localTime(0);
    const Case cases[] = {
        {"no password", {"assistantPwd"}, {}, "\n会议密码:0\n", "加入链接:http://127.0.0.1/watch"},
        {"no begin time", {"beginTime"}, {}, "会议时间:" + epoch + "\n", "会议时间:" + epoch + "\n"},
        {"null subject", {}, {{"name", QJsonValue::Null}}, "会议主题: \n", "会议主题: \n"},
        {"text room id", {}, {{"roomId", "900002"}}, "会议房间:900002\n", "诚邀您观看"},
        {"no links", {"inviteUrl", "watchUrl"}, {}, "\n加入链接:", "\n加入链接:"},
    };
    for (const Case& c : cases) {
        QJsonObject room = fullRoom();
        // Fields are removed first and the extra ones inserted afterwards, so an extra can also
        // replace a field of the full record, as the text room id does.
        for (const QString& k : c.removed) room.remove(k);
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it) room.insert(it.key(), it.value());
        const QString invite = LiveInviteUserWindow::inviteStringFor(room, QStringLiteral("小明"));
        const QString watch = LiveInviteUserWindow::watchStringFor(room, QStringLiteral("小明"));
        EXPECT_TRUE(invite.contains(c.inviteHas)) << c.name << " " << invite.toStdString();
        EXPECT_TRUE(watch.contains(c.watchHas)) << c.name << " " << watch.toStdString();
    }
    // A wholly empty record gives no text at all, unlike a record with single fields missing,
    // which is filled with defaults.
    EXPECT_TRUE(LiveInviteUserWindow::inviteStringFor({}, QStringLiteral("小明")).isEmpty());
    EXPECT_TRUE(LiveInviteUserWindow::watchStringFor({}, QStringLiteral("小明")).isEmpty());
}

TEST(InviteQRCode, SquareAtMostThreeHundredWithTheFinderPattern) {
    // Longer links need symbols with more modules, so the size limits are tried with several
    // module widths.
    for (int length : {1, 40, 300, 1500}) {
        const QString link = QStringLiteral("http://127.0.0.1/j?") + QString(length, QLatin1Char('a'));
        const QImage img = LiveInviteUserWindow::qrCodeImage(link);
        ASSERT_FALSE(img.isNull()) << length;
        EXPECT_EQ(img.width(), img.height()) << length;
        EXPECT_LE(img.width(), LiveInviteUserWindow::kQRCodeSide) << length;
        // The side may fall one pixel short of the limit, but no more.
        EXPECT_GE(img.width(), LiveInviteUserWindow::kQRCodeSide - 1) << length;
        EXPECT_EQ(img.format(), QImage::Format_Grayscale8);
    }
    // The picture reads back as the encoder's matrix inside a quiet zone of four light modules.
    const QString link = QStringLiteral("http://127.0.0.1/join?roomId=900001");
    EXPECT_EQ(readModules(LiveInviteUserWindow::qrCodeImage(link), link), expectedModules(link));
}

TEST_F(InviteFixture, TabsCopyAndToasts) {
    LiveInviteUserWindow w;
    w.reSetView();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("邀请")) << "what the taskbar shows of a frameless window";
    EXPECT_EQ(w.viewType(), LiveInviteUserWindow::kMeeting);
    EXPECT_EQ(w.titleLabel()->toPlainText(), LiveInviteUserWindow::getInviteString());
    EXPECT_FALSE(w.QRCodeImage()->pixmap().isNull());
    EXPECT_EQ(w.meetingButton()->layerLook().backgroundColor, QColor(0, 122, 255));
    EXPECT_EQ(w.meetingButton()->titleColor(), QColor(Qt::white));
    EXPECT_EQ(w.audienceButton()->titleColor(), QColor(51, 51, 51));

    w.editCopyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), w.meetingStr());
    EXPECT_EQ(toastText(), QStringLiteral("邀请链接已复制到粘贴板"));

    w.audienceButton()->click();
    EXPECT_EQ(w.viewType(), LiveInviteUserWindow::kAudience);
    EXPECT_EQ(w.titleLabel()->toPlainText(), w.audienceStr());
    EXPECT_EQ(w.audienceButton()->layerLook().backgroundColor, QColor(0, 122, 255));
    EXPECT_EQ(w.meetingButton()->titleColor(), QColor(51, 51, 51));
    w.audienceButton()->click();  // already shown: nothing changes
    EXPECT_EQ(w.viewType(), LiveInviteUserWindow::kAudience);

    w.editCopyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), w.audienceStr());
    EXPECT_EQ(toastText(), QStringLiteral("分享链接已复制到粘贴板"));

    // A reopened window starts on the take-part tab with the record of that moment.
    QJsonObject other = fullRoom();
    other.insert("name", "复盘");
    HalvoManager::sharedManager().setRoomInfo(other);
    // The window is on the audience tab here, so the reset has to switch the tab back as well as
    // read the new record.
    w.reSetView();
    EXPECT_EQ(w.viewType(), LiveInviteUserWindow::kMeeting);
    EXPECT_TRUE(w.meetingStr().contains(QStringLiteral("会议主题:复盘 ")));

    bool closed = false;
    w.ViewClose = [&] { closed = true; };
    w.closeButton()->click();
    EXPECT_TRUE(closed);
}

TEST_F(InviteFixture, SavingTwiceKeepsOneFileWithTheCodeOfTheShownTab) {
    LiveInviteUserWindow w;
    w.reSetView();
    w.saveButton()->click();
    EXPECT_EQ(toastText(), QStringLiteral("二维码已保存到下载"));
    w.audienceButton()->click();
    // The second save is made from the other tab and goes to the same path, so the file must now
    // hold the watch code.
    w.saveButton()->click();
    QImage saved(LiveInviteUserWindow::savedImagePath());
    ASSERT_FALSE(saved.isNull());
    // A loaded file may come back in another pixel format, and QImage's comparison takes the
    // format into account, so the picture is converted first.
    EXPECT_EQ(saved.convertToFormat(QImage::Format_Grayscale8), w.watchImage());
    // The file scans on its own: the watch link's modules inside four light ones, which reach
    // the picture's edges.
    const QString watchUrl = fullRoom().value("watchUrl").toString();
    EXPECT_EQ(readModules(saved, watchUrl), expectedModules(watchUrl));
    const QImage grey = saved.convertToFormat(QImage::Format_Grayscale8);
    // Rounded down to whole pixels so that the zone never reaches into the code: 4 modules of 300
    // / 37 pixels are 32.4, so 32 are checked.
    const int quietPixels = int(LiveInviteUserWindow::kQRQuietModules * double(grey.width()) /
                                double(expectedModules(watchUrl).size()));
    int darkInQuietZone = 0;
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) {
            const bool inZone = x < quietPixels || y < quietPixels || x >= grey.width() - quietPixels ||
                                y >= grey.height() - quietPixels;
            // Stricter than readModules, which accepts anything from 128 up as light: here each
            // pixel has to be pure white.
            if (inZone && qGray(grey.pixel(x, y)) != 255) ++darkInQuietZone;
        }
    EXPECT_EQ(darkInQuietZone, 0) << "quiet zone of " << quietPixels << " pixels";
    EXPECT_NE(saved.convertToFormat(QImage::Format_Grayscale8), w.inviteImage());
    QDir downloads(QFileInfo(LiveInviteUserWindow::savedImagePath()).absolutePath());
    EXPECT_EQ(downloads.entryList(QDir::Files), QStringList{QStringLiteral("Halvo邀请.png")});
}

TEST_F(InviteFixture, AnEmptyRecordGivesEmptyTextsAndKeepsTheCodes) {
    LiveInviteUserWindow w;
    w.reSetView();
    // This copy keeps its pixels even if the window later replaces its own picture, so it can
    // serve as the reference.
    const QImage before = w.inviteImage();
    HalvoManager::sharedManager().setRoomInfo({});
    w.reSetView();
    EXPECT_TRUE(w.meetingStr().isEmpty());
    EXPECT_TRUE(w.audienceStr().isEmpty());
    EXPECT_EQ(w.inviteImage(), before);
    EXPECT_TRUE(LiveInviteUserWindow::getWatchString().isEmpty());
    // Nothing to save on a new window without a record: no file, no toast.
    LiveInviteUserWindow fresh;
    // Unlike w, this window has never seen a record, so it has no earlier code to fall back on
    // when saving.
    fresh.reSetView();
    fresh.saveButton()->click();
    EXPECT_FALSE(QFile::exists(LiveInviteUserWindow::savedImagePath()));
    EXPECT_TRUE(toastText().isEmpty());
}

}  // namespace
