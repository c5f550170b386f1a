/*
 * Measures the loudness of one microphone. A capture thread adds up the squares of the samples it
 * reads, and a timer tick turns what has gathered since the tick before into decibels and hands
 * the delegate a level. The sums, the last power and the channel count are shared between the two
 * threads under levelMutex_. start() opens the input and then the timer, stop() undoes both, and a
 * stream is freed only after its thread has been joined.
 */
#include "capture/MacMicrophoneAudio.h"

#include "capture/Devices.h"
#include "foundation/SysLog.h"
#include "webrtc-additions/AudioDevices.h"
#include "webrtc-additions/AudioStreams.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {
constexpr double kSilenceDb = -160.0;
}

MacMicrophoneAudio::MacMicrophoneAudio(QObject* parent) : QObject(parent) {
    const uint32_t id = Devices::getCurrentDeviceInID();
    device_ = AudioDeviceEntry{Devices::getDeviceNameByID(id), id};
}

MacMicrophoneAudio::~MacMicrophoneAudio() { closeInput(); }

QList<AudioDeviceEntry> MacMicrophoneAudio::audioCaptureDevices() { return Devices::getAllUsableInputDevices(); }

float MacMicrophoneAudio::levelForPower(float meanDb) {
    const float exponent = meanDb * 0.05f;
    return static_cast<float>(20.0 * std::pow(10.0, static_cast<double>(exponent)));
}

void MacMicrophoneAudio::setDelegate(MacMicrophoneAudioDelegate* delegate) {
    delegate_ = delegate;
    QObject* obj = dynamic_cast<QObject*>(delegate);
    delegateObject_ = obj;
    delegateIsObject_ = obj != nullptr;
}

MacMicrophoneAudioDelegate* MacMicrophoneAudio::delegate() const {
    // The QPointer turns null when its QObject dies, while delegate_ keeps the old address.
    // delegateIsObject_ tells that case from a delegate that never was a QObject, whose lifetime
    // nobody watches here.
    if (delegateIsObject_ && !delegateObject_) return nullptr;
    return delegate_;
}

void MacMicrophoneAudio::start() {
    if (!running_) {
        running_ = true;
        openInput();
    }
    if (!playerTime_) {
        playerTime_ = std::make_unique<QTimer>();
        playerTime_->setInterval(kIntervalMs);
        connect(playerTime_.get(), &QTimer::timeout, this, &MacMicrophoneAudio::audioPowerChange);
        playerTime_->start();
    }
}

void MacMicrophoneAudio::stop() {
    running_ = false;
    closeInput();
    playerTime_.reset();
}

bool MacMicrophoneAudio::isRunning() const { return running_; }

void MacMicrophoneAudio::setCaptureDevice(const AudioDeviceEntry& device) {
    closeInput();
    device_ = device;
    // Cleared so that start() opens the new device; a timer that already ticks is kept.
    running_ = false;
    start();
}

void MacMicrophoneAudio::setupVoice(float) {}

void MacMicrophoneAudio::openInput() {
    closeInput();
    std::optional<hv::audio::Device> d = hv::audio::findById(hv::audio::Direction::Input, device_.id);
    hv::audio::StreamTarget target;
    if (d) {
        target = hv::audio::StreamTarget{d->key, d->fake};
    } else if (device_.id == 0) {
        target = hv::audio::StreamTarget{std::string(), hv::audio::testDevicesEnabled()};  // the default
    } else {
        sysLog(QStringLiteral("Microphone meter: device not found"));
        return;
    }
    std::string error;
    input_ = hv::audio::openInput(target, 1, "level meter", &error);
    if (!input_) {
        sysLog(QStringLiteral("Microphone meter: cannot open the device: %1").arg(QString::fromStdString(error)));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(levelMutex_);
        channels_ = input_->channels();
        sumSquares_ = 0.0;
        samples_ = 0;
        lastPowerDb_ = kSilenceDb;
    }
    // Set before the thread starts, or captureLoop() could find it false and end at once.
    run_ = true;
    thread_ = std::thread([this] { captureLoop(); });
}

void MacMicrophoneAudio::closeInput() {
    // The order matters: captureLoop() uses a bare pointer to the stream, so the join comes before
    // the reset. The lock is taken only afterwards, because the loop needs it to finish its last
    // block.
    run_ = false;
    if (input_) input_->interrupt();
    if (thread_.joinable()) thread_.join();
    input_.reset();
    std::lock_guard<std::mutex> lock(levelMutex_);
    channels_ = 0;
}

void MacMicrophoneAudio::captureLoop() {
    hv::audio::InputStream* in = input_.get();
    std::vector<int16_t> block(hv::audio::kFramesPer10Ms * static_cast<size_t>(in->channels()));
    while (run_) {
        if (!in->read(block.data(), hv::audio::kFramesPer10Ms)) break;
        double sum = 0.0;
        for (int16_t s : block) {
            const double v = s / 32768.0;
            sum += v * v;
        }
        std::lock_guard<std::mutex> lock(levelMutex_);
        sumSquares_ += sum;
        samples_ += block.size();
    }
}

void MacMicrophoneAudio::audioPowerChange() {
    float sum = 0.0f;
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(levelMutex_);
        // With no new block since the last tick, the previous power is reported again.
        if (samples_ > 0) {
            const double meanSquare = sumSquares_ / static_cast<double>(samples_);
            // RMS referred to a full-scale sine: a sine of peak 1.0 reads 0 dB.
            const double db = meanSquare > 0.0 ? 10.0 * std::log10(meanSquare * 2.0) : kSilenceDb;
            // A full-scale square wave has a mean square of 1.0 and would read about +3 dB; it is
            // held at 0.
            lastPowerDb_ = std::max(kSilenceDb, std::min(0.0, db));
            sumSquares_ = 0.0;
            samples_ = 0;
        }
        for (int c = 0; c < channels_; ++c) {
            sum += static_cast<float>(lastPowerDb_);
            ++count;
        }
    }
    MacMicrophoneAudioDelegate* d = delegate();
    if (!d) return;
    // With channels_ at 0 nothing was counted; the NaN passes through levelForPower() unchanged
    // and tells the delegate so.
    const float mean = count > 0 ? sum / static_cast<float>(count) : std::numeric_limits<float>::quiet_NaN();
    d->SettingAudioUnitCallBack(levelForPower(mean));
}
