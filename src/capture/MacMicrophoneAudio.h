#pragma once
// The microphone level meter of the settings window: it opens one microphone on a capture
// thread of its own and reports its loudness to the delegate every 0.05 s on the GUI
// thread: 20 × 10^(mean channel power in dB / 20), so 0 dB gives 20, −20 dB gives 2.
// Power is the RMS level referred to a full-scale sine (a full-scale tone is 0 dB).
#include "capture/AudioDeviceEntry.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace hv::audio {
class InputStream;
}

class MacMicrophoneAudioDelegate {
public:
    virtual ~MacMicrophoneAudioDelegate() = default;
    // A level that is not a number means that no channel is open.
    virtual void SettingAudioUnitCallBack(float level) {}
};

class MacMicrophoneAudio : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 50;

    // Takes the system default microphone; nothing runs until start().
    explicit MacMicrophoneAudio(QObject* parent = nullptr);
    ~MacMicrophoneAudio() override;

    void start();
    void stop();
    bool isRunning() const;
    // Replaces the microphone and starts as start() does.
    void setCaptureDevice(const AudioDeviceEntry& device);
    void setupVoice(float value);
    // One tick of the meter: computes and reports the level.
    void audioPowerChange();

    // Held without ownership; a QObject delegate that is destroyed is noticed.
    void setDelegate(MacMicrophoneAudioDelegate* delegate);
    MacMicrophoneAudioDelegate* delegate() const;
    AudioDeviceEntry defoultDeevice() const { return device_; }
    bool timerActive() const { return playerTime_ != nullptr; }

    // The microphones the meter can open (no default-first entry).
    static QList<AudioDeviceEntry> audioCaptureDevices();
    static float levelForPower(float meanDb);

private:
    void openInput();
    void closeInput();
    void captureLoop();

    AudioDeviceEntry device_;
    bool running_ = false;
    std::unique_ptr<QTimer> playerTime_;
    MacMicrophoneAudioDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateObject_;
    bool delegateIsObject_ = false;

    std::unique_ptr<hv::audio::InputStream> input_;
    std::thread thread_;
    std::atomic<bool> run_{false};
    mutable std::mutex levelMutex_;
    double sumSquares_ = 0.0;  // since the last tick
    size_t samples_ = 0;
    double lastPowerDb_ = -160.0;
    int channels_ = 0;
};
