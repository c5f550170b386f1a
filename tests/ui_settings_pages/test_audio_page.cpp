// The audio page: device lists and choices, the microphone meter, the speaker test and the
// bar meter, on the fake test devices and on the test sound server.
#include "PagesTestSupport.h"

#include "capture/Devices.h"
#include "foundation/UserDefaults.h"
#include "ui/settings/HomeChooseDeviceTable.h"
#include "ui/settings/HomeProgressView.h"
#include "ui/settings/SettingAudioView.h"
#include "ui/settings/SettingChooserButton.h"
#include "ui/settings/SettingTestSound.h"
#include "ui/toolkit/HoverButtons.h"
#include "webrtc-additions/AudioDevices.h"
#include "webrtc_additions/PulseFixture.h"

#include <QFile>
#include <QTest>
#include <QTimer>

#include <cmath>

using pagetest::Pages;

namespace {

// Drives the audio settings page against two sets of devices: fake ones chosen by an environment
// variable, and a test PulseAudio server for the parts that need real streams. Plain tests first
// pin down the bar meter, the conversion of levels to bars and the reading of the test sound. The
// page tests then open the page with reSetView, choose devices or play the sound, and leave it
// with closeView. FakeEngine stands for a running call and records which device index the page
// asks it to switch to. The stored defaults and the engine hooks are shared by all pages, so tests
// set them before opening one.
const QString kMic = QString::fromLatin1(hv::audio::kFakeMicrophoneName);
const QString kSpeaker = QString::fromLatin1(hv::audio::kFakeSpeakerName);

// An engine in a room: records the switches it is asked for.
struct FakeEngine {
    // Device names in the engine's own order. The position in the list is the index that a switch
    // is asked for, and it need not match the order on the page.
    QStringList inputs, outputs;
    // The system ids of the devices; left empty, the engine gives none.
    QList<uint32_t> inputIds, outputIds;
    QList<int> inputSwitches, outputSwitches;
    // An empty list gives an empty std::function, so the page sees an engine without ids and has
    // only names to go by. The list is copied into the lambda; an index outside it yields 0.
    static std::function<uint32_t(int)> idsOf(const QList<uint32_t>& ids) {
        if (ids.isEmpty()) return {};
        return [ids](int i) { return ids.value(i); };
    }
    // The lambdas point back to this object, so it must outlive their use. Names are read at each
    // call, but the ids are copied here and must be filled in before hooks() is called.
    SettingAudioEngine hooks() {
        return SettingAudioEngine{
            [this] { return int(inputs.size()); },
            [this](int i) { return inputs.value(i); },
            [this](int i) {
                inputSwitches << i;
                return true;
            },
            [this] { return int(outputs.size()); },
            [this](int i) { return outputs.value(i); },
            [this](int i) {
                outputSwitches << i;
                return true;
            },
            idsOf(inputIds),
            idsOf(outputIds),
        };
    }
};

// Shows a page on the fake devices without opening it; each test calls reSetView itself, after it
// has stored its defaults and set its engine.
class AudioPage : public Pages {
protected:
    // The base goes first because it selects the test devices that the page is going to find.
    void SetUp() override {
        Pages::SetUp();
        page = std::make_unique<SettingAudioView>();
        page->resize(635, 562);
        page->show();
    }
    // The page has to go before the base runs, which takes away the alert presenter and checks
    // that no camera receiver is left. The engine hooks are static and would otherwise reach into
    // the next test.
    void TearDown() override {
        page.reset();
        SettingAudioView::setAudioEngine({});
        Pages::TearDown();
    }
    std::unique_ptr<SettingAudioView> page;
};

}  // namespace

// The value is limited to the 20 segments and then lowered by one, but not below zero: 4 lights 3,
// 25 counts as 20 and lights 19, and both 1 and -3 light none. The last segment therefore never
// lights.
TEST(BarMeter, AValueLightsOneSegmentLessThanItSays) {
    QWidget parent;
    // The parent owns the meter and deletes it, so there is no delete here.
    auto* meter = new HomeProgressView(&parent);
    meter->resize(340, 16);
    meter->setBgColor(QColor(199, 199, 199));
    meter->setThumbColor(QColor(0, 122, 255));
    meter->setProgressBgCount(20);
    struct Case {
        int value, lit;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {4, 3}, {20, 19}, {25, 19}, {-3, 0}};
    for (const Case& c : cases) {
        meter->setthumbCount(c.value);
        EXPECT_EQ(meter->litSegments(), c.lit) << c.value;
    }
    // Segments are built anew, tagged and placed 17 apart.
    meter->setProgressBgCount(20);
    ASSERT_EQ(meter->segments().size(), 20);
    EXPECT_EQ(meter->segmentWithTag(10000)->geometry(), QRect(3, 0, 7, 16));
    // The tags run from 10000 in step with the index. The last segment starts at 3 + 17 * 19 = 326
    // and ends at 333, inside the width of 340.
    EXPECT_EQ(meter->segmentWithTag(10019)->geometry(), QRect(3 + 17 * 19, 0, 7, 16));
    meter->setProgressBgCount(0);
    EXPECT_EQ(meter->segments().size(), 20) << "below 1 the old row stays";
}

// The test sound maps -160 to 0 dB evenly onto 0 to 20 bars: -40 dB is three quarters of the way,
// so 15. A microphone level is doubled, 2 giving 4, and a negative level or NaN gives 0 and is
// reported as not valid.
TEST(BarMeter, TestSoundAndMicrophoneReadings) {
    struct Case {
        float db;
        int count;
    } test[] = {{0.f, 20}, {-80.f, 10}, {-160.f, 0}, {-40.f, 15}};
    for (const Case& c : test) EXPECT_EQ(SettingAudioView::testMeterCount(c.db), c.count) << c.db;
    struct Mic {
        float level;
        int count;
        bool valid;
    } mic[] = {{2.f, 4, true}, {10.02f, 20, true}, {0.f, 0, true}, {-1.f, 0, false}, {std::nanf(""), 0, false}};
    for (const Mic& m : mic) {
        // Starts as true, so a false can only have been written by the call.
        bool valid = true;
        EXPECT_EQ(SettingAudioView::microphoneMeterCount(m.level, &valid), m.count) << m.level;
        EXPECT_EQ(valid, m.valid) << m.level;
    }
}

TEST(TestSound, TheShippedSoundIsPlayableAndOddFilesAreRefused) {
    QFile f(SettingAudioView::testSoundPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray wav = f.readAll();
    auto player = SettingTestSoundPlayer::fromData(wav);
    ASSERT_TRUE(player);
    EXPECT_GT(player->durationSeconds(), 1.0);
    EXPECT_LT(player->durationSeconds(), 5.0);

    // Sixty bytes leave the header whole but cut the samples short of the size it states.
    QByteArray truncated = wav.left(60);
    QByteArray eightBit = wav;
    eightBit[34] = 8;  // bits per sample
    QByteArray hugeChunk = wav;
    // Little-endian bytes ff ff ff 7f make 2147483647, the largest positive 32-bit size. A reader
    // that adds it to an offset in 32 bits would overflow, so the refusal must not depend on such
    // a sum.
    hugeChunk[40] = char(0xff);  // data size beyond the file
    hugeChunk[41] = char(0xff);
    hugeChunk[42] = char(0xff);
    hugeChunk[43] = char(0x7f);
    for (const QByteArray& bad : {QByteArray(), QByteArray("RIFF"), truncated, eightBit, hugeChunk})
        EXPECT_FALSE(SettingTestSoundPlayer::fromData(bad));
    // The scale has its 0 dB point at an input of 0.5, not 1. Zero has no logarithm and gives the
    // fixed silence value instead of minus infinity.
    EXPECT_FLOAT_EQ(SettingTestSoundPlayer::powerDb(0.5), 0.f);
    EXPECT_FLOAT_EQ(SettingTestSoundPlayer::powerDb(0.0), SettingTestSoundPlayer::kSilenceDb);
}

// Opens, leaves and reopens the page to show that the microphone monitor lives exactly between
// reSetView and closeView.
TEST_F(AudioPage, ListsShowEachLiveDeviceOnceAndTheMeterFollowsTheTone) {
    page->reSetView();
    EXPECT_EQ(page->buildInDictionary().keys(), QStringList{kMic});
    EXPECT_EQ(page->buildOutDictionary().keys(), QStringList{kSpeaker});
    EXPECT_TRUE(page->buildInpopButton()->isEnabled());
    ASSERT_TRUE(page->microphoneAudio());
    EXPECT_TRUE(page->microphoneAudio()->isRunning());
    // The fake microphone's tone is at -20 dBFS: level 2, meter value 4, three segments (two
    // when the measured level falls a hair below 2).
    auto toneShown = [&] {
        const int lit = page->buildInProgress()->litSegments();
        return lit == 2 || lit == 3;
    };
    ASSERT_TRUE(hvtest::waitUntil(toneShown));
    EXPECT_EQ(page->buildInProgress()->segments().size(), 20);
    EXPECT_TRUE(presenter.messages.isEmpty());
    shot(page.get(), QStringLiteral("audio-page"));

    page->closeView();
    EXPECT_FALSE(page->microphoneAudio());
    EXPECT_EQ(page->buildInProgress()->litSegments(), 0);
    // Gives a level that was already on its way time to arrive; it must not light the bar of a
    // page that has been left.
    hvtest::spin(150);
    EXPECT_EQ(page->buildInProgress()->litSegments(), 0) << "no level arrives after the page was left";

    // Shown twice: still one row of 20 segments.
    page->reSetView();
    page->reSetView();
    EXPECT_EQ(page->buildInProgress()->segments().size(), 20);
    EXPECT_EQ(page->buildOutProgress()->segments().size(), 20);
    ASSERT_TRUE(page->microphoneAudio()) << "a second showing without leaving keeps the meter running";
    EXPECT_TRUE(page->microphoneAudio()->isRunning());
    // Clears the bar by hand, so the segments seen next must come from a new level and not from
    // the earlier ones.
    page->buildInProgress()->setthumbCount(0);
    EXPECT_TRUE(hvtest::waitUntil(toneShown));
    page->closeView();
}

// The stored id sets inputName only if a listed device has it; 4242 matches none and 0 means no
// choice, so both leave the name empty. The button still shows a device in each case.
TEST_F(AudioPage, StoredIdsChooseTheNamesShown) {
    const uint32_t mic = Devices::GetNumberDevices(0).value(0).id;
    struct Case {
        qint64 stored;
        QString name;
    } cases[] = {{qint64(mic), kMic}, {4242, QString()}, {0, QString()}};
    // Without a stored choice the button names the system default.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // A new page for each case, so that a name found in one cannot remain for the next.
        SettingAudioView fresh;
        UserDefaults::standard().setInteger("default.audio.input.device", c.stored);
        fresh.reSetView();
        EXPECT_EQ(fresh.inputName(), c.name);
        EXPECT_EQ(fresh.buildInpopButton()->text(), QStringLiteral("   ") + kMic);
        fresh.closeView();
    }
}

// The engine lists the microphone at index 1 while the page has it in row 0. The switch recorded
// below must therefore be 1, found by looking up the device in the engine's list and not by
// passing on the row.
TEST_F(AudioPage, ChoosingADeviceStoresItSwitchesTheEngineOnceAndMovesTheMonitor) {
    FakeEngine engine;
    engine.inputs = {"Other Microphone", kMic};
    engine.outputs = {kSpeaker};
    SettingAudioView::setAudioEngine(engine.hooks());
    // Zero stands for no stored choice, so the first pick is a real change and has to be stored.
    UserDefaults::standard().setInteger("default.audio.input.device", 0);
    UserDefaults::standard().setInteger("default.audio.output.device", 0);
    page->reSetView();

    QTest::mouseClick(page->buildInpopButton(), Qt::LeftButton);
    HomeChooseDeviceTable* list = page->homeChooseDeviceTable();
    ASSERT_TRUE(list && list->isVisible());
    EXPECT_EQ(list->viewType(), HomeChooseDeviceTable::kMicrophones);
    EXPECT_EQ(list->dataArray(), QStringList{kMic});
    EXPECT_EQ(list->selectRow(), 0) << "no stored microphone";
    EXPECT_EQ(list->geometry().x(), 118);
    // bottom() is the button's last row, so one more is the first row beneath it, and the list
    // starts 3 pixels further down.
    EXPECT_EQ(list->geometry().top(), page->buildInpopButton()->geometry().bottom() + 1 + 3);
    EXPECT_EQ(page->imageNameOf(page->buildInpopButton()), QStringLiteral("HomeSettingUp"));
    EXPECT_EQ(page->buildInpopButton()->layerLook().borderColor, QColor(0, 122, 255));
    EXPECT_EQ(page->imageNameOf(page->buildOutpopButton()), QStringLiteral("HomeSettingDown"));
    shot(page.get(), QStringLiteral("audio-page-list"));

    QTest::mouseClick(list->cellForRow(0)->cellBtn(), Qt::LeftButton);
    // The list closes a little after the click, so its hiding is polled before the results are
    // read.
    ASSERT_TRUE(hvtest::waitUntil([&] { return !list->isVisible(); }, 10000));
    EXPECT_EQ(engine.inputSwitches, QList<int>{1});
    EXPECT_EQ(page->inputName(), kMic);
    EXPECT_EQ(UserDefaults::standard().integerForKey("default.audio.input.device"),
              qint64(page->buildInDictionary().value(kMic)));
    EXPECT_EQ(page->microphoneAudio()->defoultDeevice().name, kMic);
    EXPECT_TRUE(page->microphoneAudio()->isRunning());
    EXPECT_EQ(page->imageNameOf(page->buildInpopButton()), QStringLiteral("HomeSettingDown"));

    // The same name again: no engine call, no write.
    UserDefaults::standard().setInteger("default.audio.input.device", 7);
    page->handleAudioInTitle(kMic);
    EXPECT_EQ(engine.inputSwitches.size(), 1);
    EXPECT_EQ(UserDefaults::standard().integerForKey("default.audio.input.device"), 7);

    page->handleAudioOutTitle(kSpeaker);
    EXPECT_EQ(engine.outputSwitches, QList<int>{0});
    EXPECT_EQ(UserDefaults::standard().integerForKey("default.audio.output.device"),
              qint64(page->buildOutDictionary().value(kSpeaker)));
    // A name the engine does not list switches nothing there.
    page->handleAudioOutTitle(QStringLiteral("Elsewhere"));
    EXPECT_EQ(engine.outputSwitches.size(), 1);
    page->closeView();
}

// The page has one list widget for both buttons. It toggles on its own button, and opening it from
// the other one changes its type and place.
TEST_F(AudioPage, TheListMovesBetweenTheButtonsAndClosesOnASecondClick) {
    page->reSetView();
    QTest::mouseClick(page->buildInpopButton(), Qt::LeftButton);
    HomeChooseDeviceTable* list = page->homeChooseDeviceTable();
    QTest::mouseClick(page->buildInpopButton(), Qt::LeftButton);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(page->buildInpopButton()->layerLook().borderColor, QColor(228, 229, 231));
    QTest::mouseClick(page->buildOutpopButton(), Qt::LeftButton);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->viewType(), HomeChooseDeviceTable::kSpeakers);
    EXPECT_EQ(list->geometry().top(), page->buildOutpopButton()->geometry().bottom() + 1 + 3);
    // A click on the page elsewhere dismisses it.
    QTest::mouseClick(page->clearButton(), Qt::LeftButton, {}, QPoint(600, 500));
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(page->imageNameOf(page->buildOutpopButton()), QStringLiteral("HomeSettingDown"));
    page->closeView();
}

// The player and the timer that feeds its meter are created and dropped together, whether the test
// ends by the button or by leaving the page.
TEST_F(AudioPage, TheSpeakerTestPlaysWithItsMeterAndStops) {
    page->reSetView();
    ColorButton* test = page->testButton();
    EXPECT_EQ(test->buttonTitle(), QStringLiteral("测试扬声器"));
    QTest::mouseClick(test, Qt::LeftButton);
    ASSERT_TRUE(page->player());
    EXPECT_TRUE(page->player()->isPlaying());
    EXPECT_FLOAT_EQ(page->player()->volume(), 0.7f);
    EXPECT_EQ(test->buttonTitle(), QStringLiteral("停止测试"));
    ASSERT_TRUE(page->playerTime());
    EXPECT_EQ(page->playerTime()->interval(), 100);
    // Ten lit segments mean a meter value of at least 11, which on the scale of 20 bars is above
    // -80 dB; silence cannot reach it.
    ASSERT_TRUE(hvtest::waitUntil([&] { return page->buildOutProgress()->litSegments() >= 10; }, 10000));
    shot(page.get(), QStringLiteral("audio-page-test"));

    QTest::mouseClick(test, Qt::LeftButton);
    // Checked without waiting, since the stop has to take effect within the click itself.
    EXPECT_FALSE(page->player());
    EXPECT_FALSE(page->playerTime());
    EXPECT_EQ(page->buildOutProgress()->litSegments(), 0);
    EXPECT_EQ(test->buttonTitle(), QStringLiteral("测试扬声器"));

    // Leaving the page while it plays stops it and resets the button.
    QTest::mouseClick(test, Qt::LeftButton);
    ASSERT_TRUE(page->player());
    page->closeView();
    EXPECT_FALSE(page->player());
    EXPECT_FALSE(page->playerTime());
    EXPECT_EQ(test->buttonTitle(), QStringLiteral("测试扬声器"));
}

// ---- on the test sound server ----

class AudioPageOnServer : public AudioPage {
protected:
    // The skip returns from here before any page exists, while TearDown still runs and copes with
    // the empty pointer. The variable is cleared after the base has set it and before a test calls
    // reSetView, so the page lists the server's devices.
    void SetUp() override {
        if (!hvtest::pulseReachable()) GTEST_SKIP() << "no test PulseAudio daemon (PULSE_SERVER)";
        AudioPage::SetUp();
        qunsetenv("HV_TEST_DEVICES");
        ServiceSettings::reload();
    }
    // Asks the server itself for its playback streams, so the answer does not rest on what the
    // page believes it is playing.
    static bool hasTestStream() {
        return hvtest::pactl({"list", "sink-inputs"}).contains("testMusic");
    }
};

TEST_F(AudioPageOnServer, TheMicrophoneMeterRisesWithAToneAndTheTestSoundReachesTheServer) {
    UserDefaults::standard().setInteger("default.audio.input.device", 0);
    page->reSetView();
    EXPECT_TRUE(page->buildInDictionary().contains("HvVirtualMic"));
    EXPECT_TRUE(page->buildOutDictionary().contains("HvNullSink"));
    {
        // The tone is limited to this scope, so that it is over before the speaker test starts.
        hvtest::TonePlayer tone("hv_mic_feed", 0.5);
        ASSERT_TRUE(tone.ok());
        // -6 dB: level 10, meter value 20, 19 segments; allow for the server's ramp.
        EXPECT_TRUE(hvtest::waitUntil([&] { return page->buildInProgress()->litSegments() >= 15; }, 10000));
    }
    QTest::mouseClick(page->testButton(), Qt::LeftButton);
    ASSERT_TRUE(page->player() && page->player()->isPlaying());
    EXPECT_TRUE(hvtest::waitUntil(hasTestStream));
    page->closeView();
    // The server drops a stream some time after the client has closed it, hence the wait.
    EXPECT_TRUE(hvtest::waitUntil([] { return !hasTestStream(); }, 10000));
}

// The speaker choice reaches beyond the page: it changes the default on the server, which other
// tests share.
TEST_F(AudioPageOnServer, ChoosingASpeakerMakesItTheSystemDefault) {
    page->reSetView();
    const uint32_t before = Devices::getCurrentDeviceID();
    ASSERT_TRUE(page->buildOutDictionary().contains("HvMicFeed"));
    page->handleAudioOutTitle(QStringLiteral("HvMicFeed"));
    EXPECT_EQ(Devices::getCurrentDeviceID(), page->buildOutDictionary().value("HvMicFeed"));
    // Puts the earlier default back before the page is left.
    Devices::switchToOutputDeviceWithID(before);
    page->closeView();
}

// Two devices of one model (two identical headsets): the page lists both, the second with a
// number after its name, and choosing either stores, switches and monitors that one, also
// where the engine lists them in another order.
TEST_F(AudioPageOnServer, TwoDevicesOfOneNameAreBothListedAndEachCanBeChosen) {
    const uint32_t defaultSpeaker = Devices::getCurrentDeviceID();
    hvtest::TwinDevices twins(QStringLiteral("hv_st2_twin"), QStringLiteral("HvTwin"));
    ASSERT_TRUE(twins.ok());
    // The ids of the twins in the order of their own places in the system's lists.
    auto twinIds = [](int scope) {
        QList<uint32_t> ids;
        const QList<AudioDeviceEntry> list = Devices::GetNumberDevices(scope);
        // Starts at 1 and so leaves out the entry at the head of the list; the twins are expected
        // exactly twice among the rest.
        for (int i = 1; i < list.size(); ++i)
            if (list[i].name == "HvTwin") ids << list[i].id;
        return ids;
    };
    struct Case {
        int scope;
        QString chosen;
        // Also the index into ids, whose order is that of the system's list.
        int twin;  // which of the two is meant
    } cases[] = {{1, QStringLiteral("HvTwin"), 0},
                 {1, QStringLiteral("HvTwin (2)"), 1},
                 {0, QStringLiteral("HvTwin"), 0},
                 {0, QStringLiteral("HvTwin (2)"), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.scope).arg(c.chosen).toStdString());
        const QList<uint32_t> ids = twinIds(c.scope);
        ASSERT_EQ(ids.size(), 2);
        ASSERT_NE(ids[0], ids[1]);
        // The engine in the room lists the twins the other way round.
        FakeEngine engine;
        engine.inputs = engine.outputs = {QStringLiteral("HvTwin"), QStringLiteral("HvTwin")};
        // Reversed on purpose: twin 0 sits at engine index 1 and twin 1 at index 0, which is why
        // the expected switch below is 1 - c.twin. Since both names are equal, a lookup by name
        // alone would give index 0 for both and fail for twin 0.
        engine.inputIds = engine.outputIds = {ids[1], ids[0]};
        SettingAudioView::setAudioEngine(engine.hooks());
        UserDefaults::standard().setInteger("default.audio.input.device", 0);
        UserDefaults::standard().setInteger("default.audio.output.device", 0);
        SettingAudioView fresh;
        fresh.reSetView();
        const QMap<QString, uint32_t>& shown = c.scope == 1 ? fresh.buildOutDictionary() : fresh.buildInDictionary();
        // The plain name belongs to the first twin in the system's order, and the number is added
        // only from the second on.
        EXPECT_EQ(shown.value(QStringLiteral("HvTwin")), ids[0]);
        EXPECT_EQ(shown.value(QStringLiteral("HvTwin (2)")), ids[1]);
        EXPECT_FALSE(shown.contains(QStringLiteral("HvTwin (3)")));
        if (c.scope == 1) {
            fresh.handleAudioOutTitle(c.chosen);
            EXPECT_EQ(UserDefaults::standard().integerForKey("default.audio.output.device"), qint64(ids[c.twin]));
            EXPECT_EQ(engine.outputSwitches, QList<int>{1 - c.twin});
            EXPECT_EQ(Devices::getCurrentDeviceID(), ids[c.twin]);
            EXPECT_EQ(fresh.outputName(), c.chosen);
        } else {
            fresh.handleAudioInTitle(c.chosen);
            EXPECT_EQ(UserDefaults::standard().integerForKey("default.audio.input.device"), qint64(ids[c.twin]));
            EXPECT_EQ(engine.inputSwitches, QList<int>{1 - c.twin});
            ASSERT_TRUE(fresh.microphoneAudio());
            // Compares the id because the two devices have the same name, which could not tell
            // them apart.
            EXPECT_EQ(fresh.microphoneAudio()->defoultDeevice().id, ids[c.twin]);
            EXPECT_EQ(fresh.inputName(), c.chosen);
        }
        fresh.closeView();
        // The hooks point to the engine of this pass, which ends with it, so they are taken out
        // first.
        SettingAudioView::setAudioEngine({});
        // Choosing a speaker has changed the system default; restoring it gives the next case the
        // same start.
        Devices::switchToOutputDeviceWithID(defaultSpeaker);
    }
}
