#pragma once
// Settings page 1: the microphone and speaker choosers, the live microphone meter and the
// speaker test with its own meter. A choice is stored in the user defaults, handed to the
// media engine while a room is open and, for a speaker, made the system's default output.
#include "capture/AudioDeviceEntry.h"
#include "capture/MacMicrophoneAudio.h"
#include "ui/settings/SettingPageView.h"

#include <QMap>
#include <QString>

#include <functional>
#include <memory>

class ColorButton;
class SettingChooserButton;
class HomeChooseDeviceTable;
class HomeProgressView;
class QLabel;
class QPushButton;
class QTimer;
class SettingTestSoundPlayer;

// The media engine's audio devices as the page uses them. The program installs the engine's
// operations; without them (and outside a room) the engine lists no devices.
struct SettingAudioEngine {
    std::function<int()> inputCount;
    std::function<QString(int)> inputName;
    std::function<bool(int)> switchInput;
    std::function<int()> outputCount;
    std::function<QString(int)> outputName;
    std::function<bool(int)> switchOutput;
    // The ids the system's lists give the engine's devices; without them devices are matched
    // by name.
    std::function<uint32_t(int)> inputId;
    std::function<uint32_t(int)> outputId;
};

class SettingAudioView : public SettingPageView, public MacMicrophoneAudioDelegate {
    Q_OBJECT
public:
    static constexpr int kMeterSegments = 20;
    static constexpr int kTestMeterMs = 100;
    static constexpr float kTestVolume = 0.7f;
    static constexpr int kTestLoops = 1000;
    static constexpr const char* kNoDevicesAlert = "未找到麦克风与扬声器！请检查麦克风连接是否正常";
    static constexpr const char* kNoMicrophoneAlert = "未找到麦克风！请检查麦克风连接是否正常";
    static constexpr const char* kNoSpeakerAlert = "未找到扬声器！请检查扬声器连接是否正常";

    static void setAudioEngine(SettingAudioEngine engine);
    static const SettingAudioEngine& audioEngine();
    // The resource path of the test sound.
    static QString testSoundPath();

    explicit SettingAudioView(QWidget* parent = nullptr);
    ~SettingAudioView() override;

    void reSetView() override;
    void closeView() override;

    // Actions of the controls; sender is one of the two device buttons.
    void showHomeChooseDeviceTable(QPushButton* sender);
    void didClickBuildOutButton();
    void didClickClearButton();

    void SettingAudioUnitCallBack(float level) override;

    void reSetAudioPop();
    void didClickBuildInButton();
    void setPlayOutBtn(bool playing);
    void audioPowerChange();
    static void setButtonTitle(const QString& name, QPushButton* button);
    void handleAudioInTitle(const QString& name);
    void handleAudioOutTitle(const QString& name);

    // The test meter's value for a channel power in dB: 0 at -160 dB, 20 at 0 dB.
    static int testMeterCount(float powerDb);
    // The microphone meter's value for a monitor level (negative or NaN: none).
    static int microphoneMeterCount(float level, bool* valid = nullptr);

    SettingChooserButton* buildInpopButton() const { return buildInpopButton_; }
    SettingChooserButton* buildOutpopButton() const { return buildOutpopButton_; }
    HomeProgressView* buildInProgress() const { return buildInProgress_; }
    HomeProgressView* buildOutProgress() const { return buildOutProgress_; }
    ColorButton* testButton() const { return testButton_; }
    QPushButton* clearButton() const { return clearButton_; }
    HomeChooseDeviceTable* homeChooseDeviceTable() const { return homeChooseDeviceTable_; }
    const QMap<QString, uint32_t>& buildInDictionary() const { return buildInDictionary_; }
    const QMap<QString, uint32_t>& buildOutDictionary() const { return buildOutDictionary_; }
    SettingTestSoundPlayer* player() const { return player_.get(); }
    QTimer* playerTime() const { return playerTime_; }
    MacMicrophoneAudio* microphoneAudio() const { return microphoneAudio_.get(); }
    QString inputName() const { return inputName_; }
    QString outputName() const { return outputName_; }
    // The picture a device button shows now.
    QString imageNameOf(const QPushButton* button) const;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void layoutControls();
    void setDeviceButtonLook(SettingChooserButton* button, bool open);
    static QStringList namesInOrder(const QMap<QString, uint32_t>& map, const QStringList& order);

    SettingChooserButton* buildInpopButton_ = nullptr;
    SettingChooserButton* buildOutpopButton_ = nullptr;
    HomeProgressView* buildInProgress_ = nullptr;
    HomeProgressView* buildOutProgress_ = nullptr;
    ColorButton* testButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QLabel* inLabel_ = nullptr;
    QLabel* outLabel_ = nullptr;
    QLabel* inMeterLabel_ = nullptr;
    QLabel* outMeterLabel_ = nullptr;
    HomeChooseDeviceTable* homeChooseDeviceTable_ = nullptr;
    // Shown name to device id, one entry per device: devices of one name are numbered.
    QMap<QString, uint32_t> buildInDictionary_;
    QMap<QString, uint32_t> buildOutDictionary_;
    QStringList inOrder_, outOrder_;  // names in the devices' order
    std::unique_ptr<SettingTestSoundPlayer> player_;
    QTimer* playerTime_ = nullptr;
    std::unique_ptr<MacMicrophoneAudio> microphoneAudio_;
    QString inputName_, outputName_;
    QString inImage_, outImage_;
};
