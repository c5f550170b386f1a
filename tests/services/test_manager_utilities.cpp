/*
 * Exercises HalvoManager's static helpers: phone number checks and history, weekday names, text
 * clipping, gradients, cache folder sizes, JPEG encoding and stats parsing. Most tests compare
 * plain inputs with fixed results. The phone history and cache folder tests also work on stored
 * state, so they create a TempAppHome first and then read back what the helpers left in
 * UserDefaults or on disk. In those two the order of steps matters, since later expectations build
 * on what earlier steps wrote.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>

#include "foundation/UserDefaults.h"
#include "services/HalvoManager.h"
#include "support/TestSupport.h"

// Spaces do not count towards the eleven digits, so "138 1234 5678" passes. The second digit
// decides as well: 10, 11 and 12 prefixes are refused, while 13, 14 and 19 are accepted in the
// rows here.
TEST(HalvoManagerUtilities, ValiMobile) {
    struct Case { const char* text; bool ok; };
    const Case cases[] = {
        {"13812345678", true}, {"138 1234 5678", true}, {"19900001111", true}, {"14000000000", true},
        {"10812345678", false}, {"11812345678", false}, {"12812345678", false},
        {"1381234567", false}, {"138123456789", false}, {"1381234567a", false}, {"", false},
        {"２3812345678", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HalvoManager::valiMobile(QString::fromUtf8(c.text)), c.ok);
    }
}

// Days count from 1 for Sunday to 7 for Saturday. The empty strings at both ends of the array
// cover 0 and 8, just outside that range.
TEST(HalvoManagerUtilities, WeekNames) {
    const char* names[] = {"", "星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六", ""};
    for (int i = 0; i <= 8; ++i) EXPECT_EQ(HalvoManager::getWeekName(i), QString::fromUtf8(names[i])) << i;
    EXPECT_EQ(HalvoManager::getWeekName(-1), QString());
}

TEST(HalvoManagerUtilities, PhoneHistoryMovesNumberToFrontWithoutDuplicates) {
    hvtest::TempAppHome home;
    UserDefaults::standard().setStringArray(QStringLiteral("user.phones"),
                                            {QStringLiteral("13800000001"), QStringLiteral("13800000002"),
                                             QStringLiteral("13800000003")});
    HalvoManager::savePhoneNum(QStringLiteral("13800000002"));
    // The test allows savePhoneNum to store the list after it has returned, so it polls for the
    // new front entry. value(0) yields an empty string while the list has no entries, which keeps
    // the poll from indexing out of range.
    ASSERT_TRUE(hvtest::waitUntil([] {
        return UserDefaults::standard().stringArrayForKey(QStringLiteral("user.phones")).value(0) ==
               QStringLiteral("13800000002");
    }, 10000));
    EXPECT_EQ(UserDefaults::standard().stringArrayForKey(QStringLiteral("user.phones")),
              (QStringList{QStringLiteral("13800000002"), QStringLiteral("13800000001"), QStringLiteral("13800000003")}));
    UserDefaults::standard().removeObjectForKey(QStringLiteral("user.phones"));
    // Unlike the call above, this one is checked without waiting, so the list must be stored by
    // the time it returns. With the key removed first, the history starts empty and ends with one
    // number.
    HalvoManager::savePhoneNumNow(QStringLiteral("13900000000"));
    EXPECT_EQ(UserDefaults::standard().stringArrayForKey(QStringLiteral("user.phones")),
              QStringList{QStringLiteral("13900000000")});
}

// The limit counts characters as a reader sees them, not UTF-16 units, and text within the limit
// comes back unchanged.
TEST(HalvoManagerUtilities, ClipEmojiString) {
    const QString latin100(100, QLatin1Char('a'));
    EXPECT_EQ(HalvoManager::clipEmojiStringByLimit(latin100, 100), latin100);
    EXPECT_EQ(HalvoManager::clipEmojiStringByLimit(latin100 + QLatin1Char('b'), 100), latin100);
    const QString cjk = QString::fromUtf8("你好世界");
    EXPECT_EQ(HalvoManager::clipEmojiStringByLimit(cjk, 3), QString::fromUtf8("你好世"));

    const QString grin = QString::fromUtf8("😀");  // a surrogate pair
    QString emoji101;
    for (int i = 0; i < 101; ++i) emoji101 += grin;
    // Each emoji takes two UTF-16 units, so 101 of them make 202 units and the clipped 100 make
    // 200. A cut by units would have kept only 50.
    const QString clipped = HalvoManager::clipEmojiStringByLimit(emoji101, 100);
    EXPECT_EQ(clipped.size(), 200);
    EXPECT_FALSE(clipped.back().isHighSurrogate());
    // A family emoji is one composed sequence of several code points: never split it.
    const QString family = QString::fromUtf8("👨‍👩‍👧");
    // The family emoji is three surrogate pairs and two joiners, eight units, yet counts as one
    // character. With "a" and "b" it fills the limit of 3, so ten units stay and "cd" goes.
    EXPECT_EQ(HalvoManager::clipEmojiStringByLimit(QStringLiteral("ab") + family + QStringLiteral("cd"), 3),
              QStringLiteral("ab") + family);
    EXPECT_EQ(HalvoManager::clipEmojiStringByLimit(grin + grin, 5), grin + grin);
}

TEST(HalvoManagerUtilities, ColorLayers) {
    const ColorGradientLayer first = HalvoManager::getColorLayerWithIndex(0);
    ASSERT_EQ(first.colors.size(), 2);
    EXPECT_EQ(first.colors[0], QColor(54, 150, 255));
    EXPECT_EQ(first.colors[1], QColor(0, 122, 255));
    EXPECT_EQ(HalvoManager::getColorLayerWithIndex(9).colors[1], QColor(9, 175, 129));
    // Indexes on either side of 0 to 9 still give a usable layer: the colours are empty, but the
    // points and locations keep their values.
    for (int i : {10, -1}) {
        const ColorGradientLayer none = HalvoManager::getColorLayerWithIndex(i);
        EXPECT_TRUE(none.colors.isEmpty()) << i;
        EXPECT_EQ(none.startPoint, QPointF(0.15, 0.15));
        EXPECT_EQ(none.endPoint, QPointF(0.85, 0.85));
        EXPECT_EQ(none.locations, (QVector<qreal>{0.0, 1.0}));
    }
}

TEST(HalvoManagerUtilities, CacheFoldersAreMeasuredIn64BitsAndCleared) {
    hvtest::TempAppHome home;
    const QDir docs(home.documents());
    EXPECT_EQ(HalvoManager::getfolderSize(), 0);
    ASSERT_TRUE(docs.mkpath(QStringLiteral("HalvoImage/sub")));
    ASSERT_TRUE(docs.mkpath(QStringLiteral("HalvoFile")));
    // A failed ASSERT in this lambda returns from the lambda only, not from the test. The QFile
    // closes when the lambda ends, so the bytes are on disk before sizes are read.
    auto write = [&](const QString& rel, qint64 n) {
        QFile f(docs.filePath(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(n, 'q'));
    };
    write(QStringLiteral("HalvoImage/a.png"), 1000);
    write(QStringLiteral("HalvoImage/sub/b.png"), 2345);
    write(QStringLiteral("HalvoFile/c.bin"), 7);
    // An unrelated folder is neither measured nor deleted.
    ASSERT_TRUE(docs.mkpath(QStringLiteral("Log")));
    write(QStringLiteral("Log/appLog.txt"), 50);

    // The size of a directory entry depends on the file system, so it is read here instead of
    // being written as a number. The measured total includes the entry of the nested folder but
    // not that of the folder asked about.
    const qint64 subDirEntry = QFileInfo(docs.filePath(QStringLiteral("HalvoImage/sub"))).size();
    EXPECT_EQ(HalvoManager::fileSizeAtPath(docs.filePath(QStringLiteral("HalvoImage"))), 1000 + 2345 + subDirEntry);
    EXPECT_EQ(HalvoManager::getfolderSize(), 1000 + 2345 + subDirEntry + 7);
    EXPECT_EQ(HalvoManager::fileSizeAtPath2(docs.filePath(QStringLiteral("HalvoFile/c.bin"))), 7);
    EXPECT_EQ(HalvoManager::fileSizeAtPath2(docs.filePath(QStringLiteral("nope"))), 0);

    // Sizes beyond what a 32-bit float holds exactly (16,777,217 bytes) stay exact.
    {
        // The braces end the file's lifetime, closing it before the folder is measured. resize
        // sets the length without the test having to write 16 MB of data.
        QFile big(docs.filePath(QStringLiteral("HalvoFile/sparse.bin")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(16777217));
    }
    EXPECT_EQ(HalvoManager::fileSizeAtPath(docs.filePath(QStringLiteral("HalvoFile"))), 7 + 16777217);

    HalvoManager::clearfolder();
    EXPECT_FALSE(docs.exists(QStringLiteral("HalvoImage")));
    EXPECT_FALSE(docs.exists(QStringLiteral("HalvoFile")));
    EXPECT_TRUE(docs.exists(QStringLiteral("Log/appLog.txt")));
    EXPECT_EQ(HalvoManager::getfolderSize(), 0);
}

TEST(HalvoManagerUtilities, JpegEncoding) {
    QImage img(64, 48, QImage::Format_ARGB32);
    img.fill(QColor(200, 30, 30));
    const QByteArray hi = HalvoManager::compressedImageDataWithImgRate(img, 0.9);
    const QByteArray lo = HalvoManager::compressedImageDataWithImgRate(img, 0.1);
    // Guards the two index reads below, which need at least two bytes. FF D8 is the marker that
    // opens a JPEG stream.
    ASSERT_GT(hi.size(), 2);
    EXPECT_EQ(static_cast<unsigned char>(hi[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(hi[1]), 0xD8);
    // A single flat colour may compress to the same size at both rates, so equality is allowed.
    EXPECT_LE(lo.size(), hi.size());
    // QBuffer wants a non-const pointer, but the reader opens it for reading only, so hi is not
    // modified.
    QBuffer b(const_cast<QByteArray*>(&hi));
    QImageReader r(&b, "jpeg");
    EXPECT_EQ(r.read().size(), QSize(64, 48));
    EXPECT_TRUE(HalvoManager::compressedImageDataWithImgRate(QImage(), 0.8).isEmpty());
}

// Only a JSON array with elements gives entries, one for each element. An object such as {"a":1}
// counts as 0, just like text that does not parse, so callers see an empty list rather than an
// error.
TEST(HalvoManagerUtilities, StatsJson) {
    struct Case { const char* text; int count; };
    const Case cases[] = {
        {"", 0}, {"[]", 0}, {"{}", 0}, {"ab", 0}, {"[ ]", 0}, {"{\"a\":1}", 0}, {"not json", 0},
        {"[{\"type\":\"outbound-rtp\"}]", 1}, {"[{\"a\":1},{\"b\":2}]", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HalvoManager::convertArrayDictWithJSONString(QString::fromUtf8(c.text)).size(), c.count);
    }
}
