/*
 * Runs the audio settings page. reSetView() restores the controls and calls reSetAudioPop(), which
 * reads the stored ids, rebuilds the name-to-id maps and starts the microphone monitor. A pick in
 * the shared device list goes to handleAudioInTitle() or handleAudioOutTitle(), which switch the
 * engine and store the id. Monitor levels are pushed in through SettingAudioUnitCallBack(), while
 * a timer polls the speaker test. didClickBuildInButton() and didClickBuildOutButton() are toggles
 * on microphoneAudio_ and player_, so code that wants only a start or only a stop must check the
 * pointer first.
 */
#include "ui/settings/SettingAudioView.h"

#include "capture/Devices.h"
#include "foundation/Dispatch.h"
#include "foundation/SysLog.h"
#include "foundation/UserDefaults.h"
#include "services/HalvoManager.h"
#include "ui/settings/HomeChooseDeviceTable.h"
#include "ui/settings/HomeProgressView.h"
#include "ui/settings/SettingChooserButton.h"
#include "ui/settings/SettingTestSound.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/Toolkit.h"
#include "foundation/ImageCatalogue.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cmath>

namespace {
constexpr const char* kInputKey = "default.audio.input.device";
constexpr const char* kOutputKey = "default.audio.output.device";
constexpr const char* kImageUp = "HomeSettingUp";
constexpr const char* kImageDown = "HomeSettingDown";
const QColor kRestBorder = toolkit::rgb(228, 229, 231);
const QColor kOpenBorder = toolkit::rgb(0, 122, 255);

// One engine table serves every page, and setAudioEngine() replaces its contents in place, so a
// reference from audioEngine() sees the new operations.
SettingAudioEngine& engineSlot() {
    static SettingAudioEngine engine;
    return engine;
}

// The position of a device among the engine's devices, or -1: by its id where the engine
// gives ids, else by its name.
int engineIndexOf(const std::function<int()>& count, const std::function<QString(int)>& name,
                  const std::function<uint32_t(int)>& idOf, const QString& wanted, uint32_t wantedId) {
    if (!count) return -1;
    const int n = count();
    for (int i = 0; i < n; ++i) {
        // Where the engine gives ids the name is not tried as a second chance. An id of 0, which a
        // map lookup yields for an unknown name, matches nothing.
        if (idOf ? (wantedId != 0 && idOf(i) == wantedId) : (name && name(i) == wanted)) return i;
    }
    return -1;
}
}  // namespace

void SettingAudioView::setAudioEngine(SettingAudioEngine engine) { engineSlot() = std::move(engine); }
const SettingAudioEngine& SettingAudioView::audioEngine() { return engineSlot(); }

QString SettingAudioView::testSoundPath() { return QStringLiteral(":/sounds/testMusic.wav"); }

SettingAudioView::SettingAudioView(QWidget* parent) : SettingPageView(parent) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    // Clicks on the page outside the controls dismiss an open list.
    clearButton_ = new QPushButton(this);
    // This button covers the page and is made before the other controls, which therefore stack
    // above it. Made later, it would cover the choosers and take their clicks.
    clearButton_->setFlat(true);
    clearButton_->setFocusPolicy(Qt::NoFocus);
    clearButton_->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    connect(clearButton_, &QPushButton::clicked, this, [this] { didClickClearButton(); });

    auto label = [this](const QString& text) {
        auto* l = new QLabel(text, this);
        l->setFont(toolkit::systemFont(14));
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, toolkit::rgb(51, 51, 51));
        l->setPalette(p);
        // Clicks on a label fall through to clearButton_ beneath it, so they dismiss an open list
        // too.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        return l;
    };
    inLabel_ = label(QStringLiteral("麦克风"));
    inMeterLabel_ = label(QStringLiteral("输入音量"));
    outLabel_ = label(QStringLiteral("扬声器"));
    outMeterLabel_ = label(QStringLiteral("输出音量"));

    for (SettingChooserButton** b : {&buildInpopButton_, &buildOutpopButton_}) {
        auto* button = new SettingChooserButton(this);
        button->setFont(toolkit::systemFont(14));
        *b = button;
        connect(button, &QPushButton::clicked, this, [this, button] { showHomeChooseDeviceTable(button); });
    }
    setDeviceButtonLook(buildInpopButton_, false);
    setDeviceButtonLook(buildOutpopButton_, false);

    buildInProgress_ = new HomeProgressView(this);
    buildOutProgress_ = new HomeProgressView(this);
    testButton_ = new ColorButton(this);
    testButton_->setFont(toolkit::systemFont(13));
    connect(testButton_, &QPushButton::clicked, this, [this] { didClickBuildOutButton(); });

    resize(635, 562);
    // Qt holds back the resize event of a hidden widget until it is shown, so the controls are
    // placed here without waiting for it.
    layoutControls();
}

// The child widgets are deleted later, in QWidget's destructor, so closeView() can still reset the
// meters here.
SettingAudioView::~SettingAudioView() { closeView(); }

void SettingAudioView::resizeEvent(QResizeEvent*) { layoutControls(); }

// The controls have fixed places; only clearButton_ follows the page's size.
void SettingAudioView::layoutControls() {
    clearButton_->setGeometry(rect());
    inLabel_->setGeometry(40, 40, 70, 32);
    buildInpopButton_->setGeometry(118, 40, 340, 32);
    inMeterLabel_->setGeometry(40, 90, 70, 16);
    buildInProgress_->setGeometry(118, 90, 340, 16);
    outLabel_->setGeometry(40, 160, 70, 32);
    buildOutpopButton_->setGeometry(118, 160, 340, 32);
    testButton_->setGeometry(470, 160, 110, 32);
    outMeterLabel_->setGeometry(40, 210, 70, 16);
    buildOutProgress_->setGeometry(118, 210, 340, 16);
}

QString SettingAudioView::imageNameOf(const QPushButton* button) const {
    if (button == buildInpopButton_) return buildInpopButton_->imageName();
    if (button == buildOutpopButton_) return buildOutpopButton_->imageName();
    return {};
}

void SettingAudioView::setDeviceButtonLook(SettingChooserButton* button, bool open) {
    button->setLayerBackgroundColor(Qt::white);
    button->setLayerBorder(open ? kOpenBorder : kRestBorder, 1);
    button->setLayerCornerRadius(4);
    button->setImageNamed(QString::fromLatin1(open ? kImageUp : kImageDown));
}

void SettingAudioView::reSetView() {
    setDeviceButtonLook(buildInpopButton_, false);
    setDeviceButtonLook(buildOutpopButton_, false);
    for (HomeProgressView* meter : {buildInProgress_, buildOutProgress_}) {
        meter->setBgColor(toolkit::rgb(199, 199, 199));
        meter->setThumbColor(toolkit::rgb(0, 122, 255));
        meter->setProgressBgCount(kMeterSegments);
    }
    setPlayOutBtn(false);
    reSetAudioPop();
}

// Rebuilds the lists from the devices present now. The names chosen so far are not cleared, and
// the maps must be filled before the monitor starts, because it finds its device through them.
void SettingAudioView::reSetAudioPop() {
    UserDefaults& defaults = UserDefaults::standard();
    const qint64 storedIn = defaults.integerForKey(QString::fromLatin1(kInputKey));
    const qint64 storedOut = defaults.integerForKey(QString::fromLatin1(kOutputKey));
    const QList<AudioDeviceEntry> mics = Devices::GetNumberDevices(0);
    const QList<AudioDeviceEntry> speakers = Devices::GetNumberDevices(1);
    buildInDictionary_.clear();
    buildOutDictionary_.clear();
    inOrder_.clear();
    outOrder_.clear();

    // With no device of either kind one alert replaces the two separate ones below, and no monitor
    // is started.
    if (mics.isEmpty() && speakers.isEmpty()) {
        HalvoManager::alertMessageInWindow(QString::fromUtf8(kNoDevicesAlert), this);
        buildInpopButton_->setEnabled(false);
        buildOutpopButton_->setEnabled(false);
        return;
    }
    // Each live device once, under a name that tells it from others of its model.
    auto fill = [](const QList<AudioDeviceEntry>& list, qint64 stored, QMap<QString, uint32_t>& map,
                   QStringList& order, QString& chosen) {
        QList<AudioDeviceEntry> alive;
        for (const AudioDeviceEntry& e : list)
            if (Devices::getIsAliveForDeviceID(e.id)) alive << e;
        // A choice's position counts within the filtered list, so the id has to be read from alive
        // and not from list.
        for (const Devices::Choice& c : Devices::choices(alive)) {
            const uint32_t id = alive[c.position].id;
            order.append(c.name);
            map[c.name] = id;
            // chosen is inputName_ or outputName_ itself. The stored id fills it only while it is
            // empty, so a name picked earlier on this page is kept, and a stored value of 0 or
            // less counts as no choice.
            if (chosen.isEmpty() && stored > 0 && qint64(id) == stored) chosen = c.name;
        }
    };
    if (!mics.isEmpty()) {
        buildInpopButton_->setEnabled(true);
        fill(mics, storedIn, buildInDictionary_, inOrder_, inputName_);
        // A showing without a leave in between restarts the monitor rather than stopping it,
        // so the meter of a shown page always runs.
        if (microphoneAudio_) didClickBuildInButton();
        didClickBuildInButton();
        // With no stored choice among the devices, the system default (listed first) is named.
        setButtonTitle(inputName_.isEmpty() ? inOrder_.value(0) : inputName_, buildInpopButton_);
    } else {
        HalvoManager::alertMessageInWindow(QString::fromUtf8(kNoMicrophoneAlert), this);
        buildInpopButton_->setEnabled(false);
    }
    if (speakers.isEmpty()) {
        HalvoManager::alertMessageInWindow(QString::fromUtf8(kNoSpeakerAlert), this);
        buildOutpopButton_->setEnabled(false);
        return;
    }
    buildOutpopButton_->setEnabled(true);
    fill(speakers, storedOut, buildOutDictionary_, outOrder_, outputName_);
    // Unlike the monitor, a running speaker test is only stopped here and waits for the user to
    // start it again.
    if (player_) didClickBuildOutButton();
    // value(0) gives an empty string when none of the listed speakers is alive, so the empty order
    // list needs no check of its own.
    setButtonTitle(outputName_.isEmpty() ? outOrder_.value(0) : outputName_, buildOutpopButton_);
}

void SettingAudioView::setButtonTitle(const QString& name, QPushButton* button) {
    if (!button) return;
    // The chooser draws its text from its very left edge, so the three spaces serve as the margin.
    // inputName_ and outputName_ hold the name without them.
    button->setText(QStringLiteral("   ") + name);
    if (auto* chooser = qobject_cast<SettingChooserButton*>(button)) chooser->setTitleColor(toolkit::rgb(51, 51, 51));
}

// A QMap iterates in key order, which would sort the names alphabetically, so the sequence comes
// from the order list.
QStringList SettingAudioView::namesInOrder(const QMap<QString, uint32_t>& map, const QStringList& order) {
    QStringList out;
    for (const QString& n : order)
        if (map.contains(n)) out.append(n);
    return out;
}

// Opens or closes the one list that serves both buttons, making it on first use. A click on either
// button while the list is open only closes it, so going from the microphones to the speakers
// takes two clicks.
void SettingAudioView::showHomeChooseDeviceTable(QPushButton* sender) {
    if (!homeChooseDeviceTable_) {
        homeChooseDeviceTable_ = new HomeChooseDeviceTable(this);
        homeChooseDeviceTable_->setIsSetting(true);
        homeChooseDeviceTable_->hide();
        homeChooseDeviceTable_->setBaseShadowColor();
        homeChooseDeviceTable_->setDidSelectedCell([this](int type, const QString& name) {
            // The pick is handled through the main queue and not inside the table's own callback,
            // since the handling hides that table.
            toolkit::queueOnMain(this, [this, type, name] {
                if (type == HomeChooseDeviceTable::kMicrophones) handleAudioInTitle(name);
                if (type == HomeChooseDeviceTable::kSpeakers) handleAudioOutTitle(name);
                if (homeChooseDeviceTable_) homeChooseDeviceTable_->hide();
                setDeviceButtonLook(buildInpopButton_, false);
                setDeviceButtonLook(buildOutpopButton_, false);
            });
        });
    }
    if (homeChooseDeviceTable_->isVisible()) {
        homeChooseDeviceTable_->hide();
        setDeviceButtonLook(buildInpopButton_, false);
        setDeviceButtonLook(buildOutpopButton_, false);
        return;
    }
    const bool mic = sender == buildInpopButton_;
    if (!mic && sender != buildOutpopButton_) return;
    const QStringList names = mic ? namesInOrder(buildInDictionary_, inOrder_)
                                  : namesInOrder(buildOutDictionary_, outOrder_);
    const QString current = mic ? inputName_ : outputName_;
    // The list hangs from 3 below the button's lower edge.
    homeChooseDeviceTable_->setGeometry(118, sender->geometry().bottom() + 1 + 3, sender->width(), 100);
    // Device rows count from 1: the first name gives 0 + 1 = 1, and a name that is not in the list
    // gives -1 + 1 = 0.
    homeChooseDeviceTable_->setSelectRow(names.indexOf(current) + 1);
    homeChooseDeviceTable_->loadData(mic ? HomeChooseDeviceTable::kMicrophones : HomeChooseDeviceTable::kSpeakers,
                                     names);
    setDeviceButtonLook(mic ? buildInpopButton_ : buildOutpopButton_, true);
    setDeviceButtonLook(mic ? buildOutpopButton_ : buildInpopButton_, false);
    homeChooseDeviceTable_->show();
    homeChooseDeviceTable_->raise();
}

void SettingAudioView::didClickClearButton() {
    if (homeChooseDeviceTable_) homeChooseDeviceTable_->hide();
    setDeviceButtonLook(buildInpopButton_, false);
    setDeviceButtonLook(buildOutpopButton_, false);
}

void SettingAudioView::handleAudioInTitle(const QString& name) {
    sysLog(QStringLiteral("handlePopBtn = %1").arg(name));
    // While the button merely shows the default device inputName_ is empty, so picking that same
    // device still gets past this test and is stored.
    if (name == inputName_) return;
    setButtonTitle(name, buildInpopButton_);
    const SettingAudioEngine& engine = audioEngine();
    const uint32_t id = buildInDictionary_.value(name);
    const int index = engineIndexOf(engine.inputCount, engine.inputName, engine.inputId, name, id);
    // The engine switches by its own index, which need not be the row in the page's list. With -1
    // the engine is left alone, but the choice is still remembered and stored.
    if (index >= 0 && engine.switchInput) engine.switchInput(index);
    inputName_ = name;
    UserDefaults::standard().setInteger(QString::fromLatin1(kInputKey), qint64(id));
    UserDefaults::standard().synchronize();
    if (!microphoneAudio_) return;
    // The monitor takes a whole device entry, so the entry with the chosen id is looked up in its
    // own device list. If none matches, the monitor keeps its present device.
    for (const AudioDeviceEntry& d : MacMicrophoneAudio::audioCaptureDevices()) {
        if (d.id == id) {
            microphoneAudio_->setCaptureDevice(d);
            break;
        }
    }
}

// Works as handleAudioInTitle() does, with the system's default output changed at the end in place
// of the monitor's device.
void SettingAudioView::handleAudioOutTitle(const QString& name) {
    sysLog(QStringLiteral("handlePopBtn = %1").arg(name));
    if (name == outputName_) return;
    setButtonTitle(name, buildOutpopButton_);
    const SettingAudioEngine& engine = audioEngine();
    const uint32_t id = buildOutDictionary_.value(name);
    const int index = engineIndexOf(engine.outputCount, engine.outputName, engine.outputId, name, id);
    if (index >= 0 && engine.switchOutput) engine.switchOutput(index);
    outputName_ = name;
    UserDefaults::standard().setInteger(QString::fromLatin1(kOutputKey), qint64(id));
    UserDefaults::standard().synchronize();
    // The test player opens the system's default output, so this is what brings the next speaker
    // test to the chosen device.
    Devices::switchToOutputDeviceWithID(id);
}

// Toggles the monitor: an existing one is stopped and destroyed, otherwise a new one is made for
// the chosen microphone.
void SettingAudioView::didClickBuildInButton() {
    if (microphoneAudio_) {
        // The delegate is cleared before the stop, so that the monitor no longer has this page to
        // report to while it shuts down.
        microphoneAudio_->setDelegate(nullptr);
        microphoneAudio_->stop();
        microphoneAudio_.reset();
        buildInProgress_->setthumbCount(0);
        return;
    }
    microphoneAudio_ = std::make_unique<MacMicrophoneAudio>();
    microphoneAudio_->setDelegate(this);
    const uint32_t chosen = buildInDictionary_.value(inputName_);
    for (const AudioDeviceEntry& d : MacMicrophoneAudio::audioCaptureDevices()) {
        if (!inputName_.isEmpty() && d.id == chosen) {
            microphoneAudio_->setCaptureDevice(d);
            return;
        }
    }
    // Reached only when no name is chosen or the chosen id is not among the capture devices; the
    // monitor then gets no device from this page.
    microphoneAudio_->start();
}

int SettingAudioView::microphoneMeterCount(float level, bool* valid) {
    // NaN fails every comparison, so level < 0 alone would let it pass. A valid level is doubled
    // and cut to a whole number, 7.6 giving 15, and the cap of 1e6 keeps even an infinite level
    // within int before the cast.
    const bool ok = !(level < 0) && !std::isnan(level);
    if (valid) *valid = ok;
    if (!ok) return 0;
    // The level is at most 20 for a full-scale input; the meter clips what is above.
    return int(std::min(level * 2.f, 1e6f));
}

void SettingAudioView::SettingAudioUnitCallBack(float level) {
    bool ok = false;
    const int count = microphoneMeterCount(level, &ok);
    // An invalid level is dropped, which leaves the meter at its last value and does not pull it
    // to 0.
    if (!ok) return;
    // Widgets may be touched only on the GUI thread, so the count travels through the main queue.
    toolkit::queueOnMain(this, [this, count] { buildInProgress_->setthumbCount(count); });
}

int SettingAudioView::testMeterCount(float powerDb) {
    // Converting NaN to int is undefined, so it is caught before the cast.
    if (std::isnan(powerDb)) return 0;
    // The scale is linear in dB, one step for each 8 dB: -80 dB gives 10, and -20 dB gives 140 *
    // 0.125 = 17.5, cut to 17.
    return int((double(powerDb) + 160.0) * 0.0625 * 2.0);
}

// Toggles the speaker test: an existing player is stopped and destroyed together with its meter
// timer, otherwise the sound is loaded and played.
void SettingAudioView::didClickBuildOutButton() {
    if (player_) {
        player_->stop();
        player_.reset();
        setPlayOutBtn(false);
        if (playerTime_) {
            playerTime_->stop();
            delete playerTime_;
            playerTime_ = nullptr;
            buildOutProgress_->setthumbCount(0);
        }
        return;
    }
    setPlayOutBtn(true);
    QFile file(testSoundPath());
    // A resource that cannot be opened becomes an empty array, which fromData() refuses, so a
    // missing and a malformed sound end in the same branch.
    const QByteArray data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    player_ = SettingTestSoundPlayer::fromData(data);
    if (!player_) {
        sysLog(QStringLiteral("创建播放器失败"));
        return;
    }
    player_->setVolume(kTestVolume);
    player_->setMeteringEnabled(true);
    // The player reads its loop count once, as its thread begins, so the count has to be set
    // before play(). 1000 loops make 1001 passes.
    player_->setNumberOfLoops(kTestLoops);
    player_->prepareToPlay();
    if (player_->play()) {
        sysLog(QStringLiteral("成功开始播放"));
        if (!playerTime_) {
            playerTime_ = new QTimer(this);
            playerTime_->setInterval(kTestMeterMs);
            connect(playerTime_, &QTimer::timeout, this, [this] { audioPowerChange(); });
            playerTime_->start();
        }
    } else {
        sysLog(QStringLiteral("播放失败"));
    }
}

void SettingAudioView::audioPowerChange() {
    if (!player_) return;
    // This must come before the power is read: it turns the squares gathered since the last tick
    // into the value that averagePowerForChannel() returns.
    player_->updateMeters();
    buildOutProgress_->setthumbCount(testMeterCount(player_->averagePowerForChannel(0)));
}

// Changes only the look of the test button; starting and stopping the sound is left to
// didClickBuildOutButton().
void SettingAudioView::setPlayOutBtn(bool playing) {
    testButton_->setLayerCornerRadius(4);
    testButton_->setLayerBorder(kOpenBorder, 1);
    testButton_->setButtonTitle(playing ? QStringLiteral("停止测试") : QStringLiteral("测试扬声器"));
    testButton_->setButtonImage(
        images::pixmapNamed(playing ? QStringLiteral("JoinRoomSettingAudioPlayerOff") : QStringLiteral("JoinRoomSettingAudioPlayerOn"),
                            QSize(16, 16)));
    // A pixmap does not carry its name, so the name is kept as a property from which the current
    // picture can be told.
    testButton_->setProperty("imageName", playing ? "JoinRoomSettingAudioPlayerOff" : "JoinRoomSettingAudioPlayerOn");
    testButton_->setButtonTitleColor(kOpenBorder);
    testButton_->setButtonBackGroundColor(Qt::transparent);
    testButton_->setButtonMouseOnBackGroundColor(Qt::transparent);
    testButton_->setTitleY(5);
    testButton_->setImageLeft(1);
    testButton_->setImageFrame(QRect(9, 7, 16, 16));
    testButton_->reloadButton();
}

// Stops the test and the monitor and empties both meters. It may run again with nothing active, as
// it does when a page already closed is destroyed.
void SettingAudioView::closeView() {
    if (player_) player_->stop();
    if (playerTime_) {
        playerTime_->stop();
        delete playerTime_;
        playerTime_ = nullptr;
    }
    buildOutProgress_->setthumbCount(0);
    if (microphoneAudio_ && microphoneAudio_->isRunning()) {
        microphoneAudio_->setDelegate(nullptr);
        microphoneAudio_->stop();
    }
    buildInProgress_->setthumbCount(0);
    // The player is stopped by now but still set, so the toggle takes its stopping branch, frees
    // it and restores the button. Without the check the toggle would start a new test on a closing
    // page; the same holds for the monitor below.
    if (player_) didClickBuildOutButton();
    if (microphoneAudio_) didClickBuildInButton();
}
