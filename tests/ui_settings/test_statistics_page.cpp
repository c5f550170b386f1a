// The statistics page: texts from the records the manager forwards, sub-pages, the closed
// state and the network error panel.
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "SettingsTestUtil.h"
#include "foundation/NotificationCenter.h"
#include "services/HalvoManager.h"
#include "support/TestSupport.h"
#include "ui/settings/HomeSettingStatisticsView.h"
#include "ui/toolkit/Toolkit.h"

namespace {

// Checks the statistics page by sending made-up WebRTC records through the shared HalvoManager and
// reading the texts the page ends up with. A record goes from the manager to the page as its
// statistics delegate, and the tests drain pending work before they look at the fields. The page
// keeps the last record of a kind and shows the next one as a difference from it, also when that
// kind's sub-page is not the one shown. The small builders above the fixture fill the records, and
// the fixture turns the page's labels into one map so that a single comparison covers both filled
// and empty fields.
WebRTCAudioSendStats audioSend(qint64 bytes, qint64 jitter, qint64 lost, qint64 sent) {
    WebRTCAudioSendStats s;
    s.bytesSent = bytes, s.jitter = jitter, s.packetsLost = lost, s.packetsSent = sent;
    return s;
}
WebRTCAudioRecvStats audioRecv(qint64 bytes, qint64 jitter, qint64 lost, qint64 received) {
    WebRTCAudioRecvStats s;
    s.bytesReceived = bytes, s.jitter = jitter, s.packetsLost = lost, s.packetsReceived = received;
    return s;
}
// The arguments are running totals, the frames included, because the page subtracts the previous
// record from them. The sent count goes into packetsSend here, while the audio record spells the
// field packetsSent. Share records are built with this function too.
WebRTCVideoSendStats videoSend(qint64 bytes, qint64 jitter, qint64 lost, qint64 sent, qint64 frames, qint64 w = 1280,
                               qint64 h = 720) {
    WebRTCVideoSendStats s;
    s.bytesSent = bytes, s.jitter = jitter, s.packetsLost = lost, s.packetsSend = sent, s.frameRate = frames;
    s.width = w, s.height = h;
    return s;
}
WebRTCVideoRecvStats videoRecv(qint64 bytes, qint64 jitter, qint64 lost, qint64 received, qint64 frames,
                               qint64 w = 1280, qint64 h = 720) {
    WebRTCVideoRecvStats s;
    s.bytesReceived = bytes, s.jitter = jitter, s.packetsLost = lost, s.packetsReceived = received, s.frameRate = frames;
    s.width = w, s.height = h;
    return s;
}

// Gives each test an opened page on the audio sub-page, registered with the manager as its
// delegate.
class StatisticsPageTest : public ::testing::Test {
protected:
    // The page is resized but never shown on screen; reSetView is what opens it. The drain
    // finishes the work this leaves pending, so that a test starts from settled labels.
    void SetUp() override {
        page = std::make_unique<HomeSettingStatisticsView>();
        page->resize(635, 562);
        page->reSetView();
        st::drain();
    }
    HalvoManager& manager() { return HalvoManager::sharedManager(); }
    // Every value field, keyed by its name.
    QMap<QString, QString> fields() const {
        // Reads the labels themselves, so the map holds what a user would see rather than the
        // numbers behind it.
        const HomeSettingStatisticsView& p = *page;
        return {{"encondName", p.encondName->text()},       {"decondName", p.decondName->text()},
                {"sendJitter", p.sendJitter->text()},       {"recvJitter", p.recvJitter->text()},
                {"sendLoseCount", p.sendLoseCount->text()}, {"recvLoseCount", p.recvLoseCount->text()},
                {"sendLoseRate", p.sendLoseRate->text()},   {"recvLoseRate", p.recvLoseRate->text()},
                {"sendBytes", p.sendBytes->text()},         {"recvBytes", p.recvBytes->text()},
                {"sendFrameRate", p.sendFrameRate->text()}, {"recvFrameRate", p.recvFrameRate->text()},
                {"sendResolution", p.sendResolution->text()}, {"recvResolution", p.recvResolution->text()}};
    }
    // The fields all "-" except the ones given.
    static QMap<QString, QString> dashesWith(const QMap<QString, QString>& values) {
        // Only the names in this list are copied. A misspelt key in values is therefore dropped
        // and its field expected as "-", which makes the comparison fail as soon as the page shows
        // a number there. A new field must be added both here and in fields().
        QMap<QString, QString> all;
        for (const char* name : {"encondName", "decondName", "sendJitter", "recvJitter", "sendLoseCount", "recvLoseCount",
                                 "sendLoseRate", "recvLoseRate", "sendBytes", "recvBytes", "sendFrameRate",
                                 "recvFrameRate", "sendResolution", "recvResolution"})
            all.insert(QString::fromLatin1(name), values.value(QString::fromLatin1(name), QStringLiteral("-")));
        return all;
    }

    // Declared before the page, so it is created first and destroyed last; the temporary home is
    // there for the page's whole life.
    hvtest::TempAppHome home;
    std::unique_ptr<HomeSettingStatisticsView> page;
};

// With no earlier record the difference is taken from zero, so the first record shows its totals.
// The same one lost and five sent give three texts: audio divides by the sent packets, 1 / 5 =
// 20.0%, while video and share divide by sent plus lost, 1 / 6, shown as 16.7% and 16%.
TEST_F(StatisticsPageTest, FirstRecordsShowTotalsAndFiveSentOneLostGivesEachSubPagesRate) {
    EXPECT_EQ(manager().liveStatisticsDelegate(), static_cast<LiveStatisticsDelegate*>(page.get()));
    manager().audioStatisticsSend(audioSend(1000, 3, 1, 5));
    manager().audioStatisticsRecv(audioRecv(2000, 4, 2, 8));
    st::drain();
    // Comparing the whole map also proves that the audio sub-page leaves frame rate and resolution
    // at "-".
    EXPECT_EQ(fields(), dashesWith({{"encondName", "audio/opus"}, {"sendBytes", "1000"}, {"sendJitter", "3"},
                                    {"sendLoseCount", "1"}, {"sendLoseRate", "20.0%"},
                                    {"decondName", "audio/opus"}, {"recvBytes", "2000"}, {"recvJitter", "4"},
                                    {"recvLoseCount", "2"}, {"recvLoseRate", "25.0%"}}));

    page->didClickVideoButton();
    // The size differs from the builder's default, so the two resolution texts below cannot come
    // from the same record.
    manager().videoStatisticsSend(videoSend(5000, 7, 1, 5, 30, 640, 360));
    manager().videoStatisticsRecv(videoRecv(9000, 2, 0, 10, 25));
    st::drain();
    // The receiving side loses 0 of 0 + 10 packets and shows "0.0%": a true zero is written out,
    // and "-" is left for fields without a record.
    EXPECT_EQ(fields(), dashesWith({{"encondName", "video/h264"}, {"sendBytes", "5000"}, {"sendJitter", "7"},
                                    {"sendLoseCount", "1"}, {"sendLoseRate", "16.7%"}, {"sendFrameRate", "30"},
                                    {"sendResolution", "640x360"}, {"decondName", "video/h264"},
                                    {"recvBytes", "9000"}, {"recvJitter", "2"}, {"recvLoseCount", "0"},
                                    {"recvLoseRate", "0.0%"}, {"recvFrameRate", "25"},
                                    {"recvResolution", "1280x720"}}));

    page->didClickShareButton();
    manager().shareStatisticsSend(videoSend(800, 1, 1, 5, 8, 1920, 1080));
    manager().videoStatisticsRecv(videoRecv(9900, 2, 0, 20, 35));  // not shown on the share sub-page
    st::drain();
    // The share rate is cut to a whole number, not rounded: 16.67 gives 16%, where rounding would
    // give 17%. The receiving fields stay "-" although a video record arrived after the switch.
    EXPECT_EQ(fields(), dashesWith({{"encondName", "video/h264"}, {"sendBytes", "800"}, {"sendJitter", "1"},
                                    {"sendLoseCount", "1"}, {"sendLoseRate", "16%"}, {"sendFrameRate", "8"},
                                    {"sendResolution", "1920x1080"}}));
}

// The record sent before the switch serves as the base for the one sent after it. If the page
// ignored kinds that are not shown, the second record would count as the first and show 1600 bytes
// instead of 600.
TEST_F(StatisticsPageTest, ValuesAreDifferencesFromThePreviousRecordEvenWhileHidden) {
    manager().videoStatisticsSend(videoSend(1000, 0, 2, 100, 20));  // arrives on the audio sub-page
    manager().audioStatisticsSend(audioSend(100, 1, 0, 10));
    st::drain();
    page->didClickVideoButton();
    st::drain();
    EXPECT_EQ(fields(), dashesWith({})) << "a new sub-page shows dashes until records come";
    manager().videoStatisticsSend(videoSend(1600, 5, 3, 109, 42));
    st::drain();
    EXPECT_EQ(page->sendBytes->text(), QStringLiteral("600"));
    EXPECT_EQ(page->sendLoseCount->text(), QStringLiteral("1"));
    EXPECT_EQ(page->sendLoseRate->text(), QStringLiteral("10.0%"));  // 1 of (9 + 1)
    // 42 - 20 = 22: the frame value is a running count like the bytes, so the difference is shown.
    EXPECT_EQ(page->sendFrameRate->text(), QStringLiteral("22"));
    EXPECT_EQ(page->sendJitter->text(), QStringLiteral("5")) << "jitter is shown as carried";
    EXPECT_EQ(page->recvBytes->text(), QStringLiteral("-"));
}

// Every row sends a before and a now record to each sub-page and checks the rate of the step
// between them. For the last row the step is 2 lost and 1 sent: audio gives 2 / 1 = 200.0%, video
// 2 / 3 = 66.7% and share 66%. A rate needs a positive divisor and is held at 0 from below, but it
// has no upper limit of 100%.
TEST_F(StatisticsPageTest, LossRatesAndBackwardCounters) {
    // Rows: before (lost, count), now (lost, count), audio text, video text, share text.
    const struct {
        // For row 6 the step is -10 lost and 2 sent, so video would divide -10 by -8 and get a
        // positive 125% if only the result were checked for its sign. The divisor has to be
        // checked as well.
        qint64 lost0, count0, lost1, count1;
        const char *audio, *video, *share;
    } cases[] = {
        {0, 0, 1, 5, "20.0%", "16.7%", "16%"},
        {4, 50, 4, 50, "0.0%", "0.0%", "0%"},     // no new packets
        {4, 50, 9, 40, "0.0%", "0.0%", "0%"},     // the counter went back
        {9, 40, 3, 50, "0.0%", "0.0%", "0%"},     // fewer lost than before: never below 0
        {3, 10, 1, 12, "0.0%", "0.0%", "0%"},     // as many packets "found" as sent: no rate
        {10, 10, 0, 12, "0.0%", "0.0%", "0%"},    // more "found" than sent: no rate, not a positive one
        {1, 10, 3, 11, "200.0%", "66.7%", "66%"}, // more lost than new packets
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lost0 << "/" << c.count0 << " -> " << c.lost1 << "/" << c.count1);
        // Returns to the audio sub-page after the share one of the row before. The kept records
        // survive this call, which does no harm because each row sends its own before record
        // first.
        page->reSetView();
        manager().audioStatisticsSend(audioSend(0, 0, c.lost0, c.count0));
        manager().audioStatisticsSend(audioSend(0, 0, c.lost1, c.count1));
        st::drain();
        EXPECT_EQ(page->sendLoseRate->text(), QString::fromLatin1(c.audio));
        page->didClickVideoButton();
        manager().videoStatisticsSend(videoSend(0, 0, c.lost0, c.count0, 0));
        manager().videoStatisticsSend(videoSend(0, 0, c.lost1, c.count1, 0));
        st::drain();
        EXPECT_EQ(page->sendLoseRate->text(), QString::fromLatin1(c.video));
        page->didClickShareButton();
        manager().shareStatisticsSend(videoSend(0, 0, c.lost0, c.count0, 0));
        manager().shareStatisticsSend(videoSend(0, 0, c.lost1, c.count1, 0));
        st::drain();
        EXPECT_EQ(page->sendLoseRate->text(), QString::fromLatin1(c.share));
    }
    // Counters that go back give negative differences, shown as such.
    page->reSetView();
    // The steps are 200 - 500 = -300 bytes, 2 - 5 = -3 lost and 12 - 10 = 2 received. Bytes and
    // lost count keep their sign; only the rate is held at zero.
    manager().audioStatisticsRecv(audioRecv(500, 0, 5, 10));
    manager().audioStatisticsRecv(audioRecv(200, 0, 2, 12));
    st::drain();
    EXPECT_EQ(page->recvBytes->text(), QStringLiteral("-300"));
    EXPECT_EQ(page->recvLoseCount->text(), QStringLiteral("-3"));
    EXPECT_EQ(page->recvLoseRate->text(), QStringLiteral("0.0%"));
}

// Closing clears the labels but not the records they were computed from. Records that arrive while
// the page is closed replace the kept ones without touching any label.
TEST_F(StatisticsPageTest, AClosedPageOnlyKeepsTheRecords) {
    manager().audioStatisticsSend(audioSend(100, 1, 0, 10));
    st::drain();
    page->closeView();
    st::drain();
    EXPECT_EQ(page->buttonType(), HomeSettingStatisticsView::ClosedType);
    EXPECT_EQ(fields(), dashesWith({}));
    manager().audioStatisticsSend(audioSend(400, 1, 0, 20));
    manager().videoStatisticsSend(videoSend(1000, 0, 0, 10, 10));
    manager().shareStatisticsSend(videoSend(1000, 0, 0, 10, 10));
    st::drain();
    EXPECT_EQ(fields(), dashesWith({}));
    page->reSetView();
    // 1000 - 400 = 600. Had the record sent while closed been lost, the base would still be 100
    // and the text 900.
    manager().audioStatisticsSend(audioSend(1000, 1, 0, 30));
    st::drain();
    EXPECT_EQ(page->sendBytes->text(), QStringLiteral("600")) << "against the record kept while closed";
}

// The audio box is 210 high and the other two 280, as audio has no frame rate or resolution to
// show. Audio comes last in the table because the check of the lower edge after the loop relies on
// its box.
TEST_F(StatisticsPageTest, SubPageButtonsAndContentBox) {
    const int h = page->height();
    const struct {
        void (HomeSettingStatisticsView::*choose)();
        int type;
        QRect box;  // top-left coordinates
    } cases[] = {
        {&HomeSettingStatisticsView::didClickVideoButton, 2, QRect(60, 90, 480, 280)},
        {&HomeSettingStatisticsView::didClickShareButton, 3, QRect(60, 90, 480, 280)},
        {&HomeSettingStatisticsView::didClickAudioButton, 1, QRect(60, 90, 480, 210)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        (page.get()->*c.choose)();
        EXPECT_EQ(page->buttonType(), c.type);
        EXPECT_EQ(page->contentView()->geometry(), c.box);
        QPushButton* buttons[] = {page->audioStatistics(), page->videoStatistics(), page->shareStatistics()};
        // The buttons stand in the order of their types, which begin at 1, so button i belongs to
        // type i + 1 and exactly one may be selected.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(buttons[i]->property("selected").toBool(), i + 1 == c.type);
    }
    // QRect::bottom() is the last row inside the box, here 90 + 210 - 1 = 299, hence the extra 1
    // to reach the edge at 300.
    EXPECT_EQ(h - page->contentView()->geometry().bottom() - 1, h - 300) << "lower edge at H - 300";
    // A click on a header button chooses its sub-page.
    QTest::mouseClick(page->shareStatistics(), Qt::LeftButton);
    EXPECT_EQ(page->buttonType(), 3);
    page->closeView();
    EXPECT_EQ(page->contentView()->geometry(), QRect(60, 90, 480, 280)) << "closing leaves the box";
}

// Follows the panel through down, down again and up, then through notices whose value is missing
// or invalid.
TEST_F(StatisticsPageTest, NetworkErrorPanel) {
    const QString name = QStringLiteral("halvo.network.is.change");
    auto post = [&](const QVariantMap& info) {
        NotificationCenter::defaultCenter().post(name, info);
        st::drain();
    };
    post({});
    EXPECT_EQ(page->errorView(), nullptr) << "a notice without an object is ignored";
    post({{"reachable", false}});
    HomeSettingStaticsErrorView* panel = page->errorView();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentWidget(), page->contentView());
    // The height is read from the content box because it depends on the sub-page; the panel has to
    // cover the box fully.
    EXPECT_EQ(panel->geometry(), QRect(0, 0, 480, page->contentView()->height()));
    st::shot(page.get(), QStringLiteral("statistics-network-down"));
    // A second notice of the same state must neither replace the panel nor stack another on it, so
    // both the pointer and the number of children are checked.
    post({{"reachable", false}});
    EXPECT_EQ(page->errorView(), panel);
    EXPECT_EQ(page->contentView()->findChildren<HomeSettingStaticsErrorView*>().size(), 1);
    post({{"reachable", true}});
    EXPECT_EQ(page->errorView(), nullptr);
    // Looks among the children too, since a cleared pointer alone would not show that the widget
    // has gone.
    EXPECT_TRUE(page->contentView()->findChildren<HomeSettingStaticsErrorView*>().isEmpty());
    // The map has to hold something: an empty one is ignored as above, while this one is read and
    // lacks the value.
    post({{"other", 1}});
    EXPECT_NE(page->errorView(), nullptr) << "a missing value counts as unreachable";
    post({{"reachable", QVariant()}});
    EXPECT_NE(page->errorView(), nullptr);
}

// Record i carries i * i bytes, so the step to it is 2i - 1 and differs for each i. The text 99
// belongs to the step from 49 to 50 alone, and a skipped or swapped record at the end would give
// another number.
TEST_F(StatisticsPageTest, RecordsFromAnotherThreadArriveInOrder) {
    std::thread worker([this] {
        for (qint64 i = 1; i <= 50; ++i) manager().audioStatisticsSend(audioSend(i * i, 0, 0, i));
    });
    worker.join();
    ASSERT_TRUE(hvtest::waitUntil([&] { return page->sendBytes->text() == QStringLiteral("99"); }, 10000))
        << page->sendBytes->text().toStdString();  // 50^2 - 49^2
    // 2600 - 2500 = 100 shows that record 50 is the one kept as the base.
    manager().audioStatisticsSend(audioSend(2600, 0, 0, 51));
    st::drain();
    EXPECT_EQ(page->sendBytes->text(), QStringLiteral("100"));
}

// Only produces a picture for a look by eye; the values in it are not compared with anything.
TEST_F(StatisticsPageTest, AScreenshotWithValues) {
    page->didClickVideoButton();
    manager().videoStatisticsSend(videoSend(250000, 3, 2, 400, 22, 1280, 720));
    manager().videoStatisticsRecv(videoRecv(480000, 1, 0, 600, 20));
    st::drain();
    st::shot(page.get(), QStringLiteral("statistics-video"));
    SUCCEED();
}

// Builds its pages by hand instead of using the fixture, since two must be alive at once and be
// destroyed at chosen moments.
TEST(StatisticsPageObserver, ALaterPageTakesOverAndAGonePageIsForgotten) {
    hvtest::TempAppHome home;
    HalvoManager& m = HalvoManager::sharedManager();
    auto first = std::make_unique<HomeSettingStatisticsView>();
    auto second = std::make_unique<HomeSettingStatisticsView>();
    EXPECT_EQ(m.liveStatisticsDelegate(), static_cast<LiveStatisticsDelegate*>(second.get()));
    // The first page is no longer the delegate, so its end must leave the second one's
    // registration in place.
    first.reset();
    EXPECT_EQ(m.liveStatisticsDelegate(), static_cast<LiveStatisticsDelegate*>(second.get()));
    // A record on its way when the page goes is dropped.
    m.audioStatisticsSend(audioSend(1, 0, 0, 1));
    second.reset();
    EXPECT_EQ(m.liveStatisticsDelegate(), nullptr);
    // Runs what is still pending now that both pages are gone; a delivery to the destroyed page
    // would show up here.
    st::drain();
}

}  // namespace
