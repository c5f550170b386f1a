#pragma once
// The client's audio device module: capture and playout over PulseAudio (or the fake test
// devices) in 10 ms blocks of 48 kHz mono, each on its own thread.
//
// Device indices: 0 is the system default device (it follows the default when that
// changes), 1..n are the server's devices in its order, so the default device is listed
// twice, as in the system's own device lists. The list is read again by every
// RecordingDevices()/PlayoutDevices() call; names and selection use that snapshot.
//
// Volumes are software gains (0..255) on our own samples: the user's system levels are
// never changed. All operations are internally synchronised: libwebrtc calls them on its
// worker thread and the program on its main thread.
//
// A stream that ends while it runs (the device removed, the sound server restarted or
// hung) is opened again by its own thread: on the chosen device while it exists, otherwise
// on the system default (once the server answers without the chosen device), which then
// becomes the selection (index 0). Until it delivers again Recording()/Playing() answer
// false, and the loss is logged. Meanwhile a device can still be chosen
// (SetRecordingDevice/SetPlayoutDevice): every attempt opens the choice as it stands, and a
// stream opened for an earlier choice is dropped, not installed.
//
// A held capture (the user switched the microphone off) closes the recording device and hands
// nothing over until it is released, when the device opens again; libwebrtc meanwhile still
// sees a recording module, so its own start and stop calls need not know. Recording set up and
// started while held (a device chosen, a new call) opens nothing: the choice opens at the
// release. A hold and its release, however close, are never taken for a device fault.
#include "webrtc-additions/AudioDevices.h"
#include "webrtc-additions/AudioStreams.h"

#include <modules/audio_device/include/audio_device.h>

#include <api/scoped_refptr.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hv {

class PulseAudioDeviceModule : public webrtc::AudioDeviceModule {
public:
    static rtc::scoped_refptr<PulseAudioDeviceModule> create();

    // For tests and diagnostics.
    uint64_t recordedBlocks() const { return recordedBlocks_.load(); }
    uint64_t playedBlocks() const { return playedBlocks_.load(); }
    uint64_t recordingReopens() const { return recordingReopens_.load(); }  // streams opened again
    uint64_t playoutReopens() const { return playoutReopens_.load(); }
    int lastRecordedPeak() const { return recordPeak_.load(); }  // of the last block, 0..32767
    int lastPlayoutPeak() const { return playoutPeak_.load(); }
    int recordingDeviceIndex() const;  // -1 when none is selected
    int playoutDeviceIndex() const;
    std::string recordingDeviceKey() const;  // empty for the default device
    std::string playoutDeviceKey() const;

    void setCaptureHeld(bool held);
    bool captureHeld() const { return captureHeld_.load(); }

    int32_t ActiveAudioLayer(AudioLayer* audioLayer) const override;
    int32_t RegisterAudioCallback(webrtc::AudioTransport* audioCallback) override;

    int32_t Init() override;
    int32_t Terminate() override;
    bool Initialized() const override;

    int16_t PlayoutDevices() override;
    int16_t RecordingDevices() override;
    int32_t PlayoutDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                              char guid[webrtc::kAdmMaxGuidSize]) override;
    int32_t RecordingDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                                char guid[webrtc::kAdmMaxGuidSize]) override;
    // The stable id of the device at index (for the entry that follows the system default,
    // the device it followed when the list was read); 0 when there is none.
    uint32_t PlayoutDeviceId(uint16_t index);
    uint32_t RecordingDeviceId(uint16_t index);

    int32_t SetPlayoutDevice(uint16_t index) override;
    int32_t SetPlayoutDevice(WindowsDeviceType device) override;
    int32_t SetRecordingDevice(uint16_t index) override;
    int32_t SetRecordingDevice(WindowsDeviceType device) override;

    int32_t PlayoutIsAvailable(bool* available) override;
    int32_t InitPlayout() override;
    bool PlayoutIsInitialized() const override;
    int32_t RecordingIsAvailable(bool* available) override;
    int32_t InitRecording() override;
    bool RecordingIsInitialized() const override;

    int32_t StartPlayout() override;
    int32_t StopPlayout() override;
    bool Playing() const override;
    int32_t StartRecording() override;
    int32_t StopRecording() override;
    bool Recording() const override;

    int32_t InitSpeaker() override;
    bool SpeakerIsInitialized() const override;
    int32_t InitMicrophone() override;
    bool MicrophoneIsInitialized() const override;

    int32_t SpeakerVolumeIsAvailable(bool* available) override;
    int32_t SetSpeakerVolume(uint32_t volume) override;
    int32_t SpeakerVolume(uint32_t* volume) const override;
    int32_t MaxSpeakerVolume(uint32_t* maxVolume) const override;
    int32_t MinSpeakerVolume(uint32_t* minVolume) const override;

    int32_t MicrophoneVolumeIsAvailable(bool* available) override;
    int32_t SetMicrophoneVolume(uint32_t volume) override;
    int32_t MicrophoneVolume(uint32_t* volume) const override;
    int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const override;
    int32_t MinMicrophoneVolume(uint32_t* minVolume) const override;

    int32_t SpeakerMuteIsAvailable(bool* available) override;
    int32_t SetSpeakerMute(bool enable) override;
    int32_t SpeakerMute(bool* enabled) const override;
    int32_t MicrophoneMuteIsAvailable(bool* available) override;
    int32_t SetMicrophoneMute(bool enable) override;
    int32_t MicrophoneMute(bool* enabled) const override;

    int32_t StereoPlayoutIsAvailable(bool* available) const override;
    int32_t SetStereoPlayout(bool enable) override;
    int32_t StereoPlayout(bool* enabled) const override;
    int32_t StereoRecordingIsAvailable(bool* available) const override;
    int32_t SetStereoRecording(bool enable) override;
    int32_t StereoRecording(bool* enabled) const override;

    int32_t PlayoutDelay(uint16_t* delayMS) const override;

    bool BuiltInAECIsAvailable() const override { return false; }
    bool BuiltInAGCIsAvailable() const override { return false; }
    bool BuiltInNSIsAvailable() const override { return false; }
    int32_t EnableBuiltInAEC(bool) override { return -1; }
    int32_t EnableBuiltInAGC(bool) override { return -1; }
    int32_t EnableBuiltInNS(bool) override { return -1; }

    static constexpr uint32_t kMaxVolume = 255;

protected:
    PulseAudioDeviceModule();
    ~PulseAudioDeviceModule() override;

private:
    struct Entry {
        std::string key;  // empty: the system default
        std::string name;
        bool fake = false;
        std::string follows;  // the system default's key when the list was read
    };
    struct Side {
        std::vector<Entry> list;
        bool listRead = false;
        std::optional<Entry> device;
        int index = -1;
        uint64_t choice = 0;  // counts selections, so that a reopen can tell its choice is stale
        bool initialSelection = false;  // the first selection after Init takes the stored index
        bool mixerInitialized = false;
        bool streamInitialized = false;
        bool running = false;
    };

    std::vector<Entry> readList(audio::Direction dir) const;
    int32_t deviceName(Side& side, audio::Direction dir, uint16_t index, char* name, char* guid);
    uint32_t deviceId(Side& side, audio::Direction dir, uint16_t index);
    int32_t selectDevice(Side& side, audio::Direction dir, uint16_t index);
    bool reopening(const Side& side) const;  // mutex_ held
    void stopRecordingLocked();
    void stopPlayoutLocked();
    void captureLoop();
    // Capture thread: closes the recording stream and waits for the hold's release (null once
    // recording stops), then opens it again.
    audio::InputStream* holdCapture();
    void playoutLoop();
    // From a stream thread whose stream ended: a new stream, or null once the side stops.
    audio::InputStream* reopenInput();
    audio::OutputStream* reopenOutput();
    // Opens again on the chosen device or else the default; then, holding mutex_ and only while
    // the choice is still the one it opened for, installs it with install(stream, usedDefault)
    // and marks the side live. Null once run turns false.
    // Stops early (null) while paused is set: the capture's hold.
    template <typename Stream, typename Open, typename Install>
    Stream* reopen(Side& side, audio::Direction dir, std::atomic<bool>& run, std::atomic<bool>& live,
                   const std::atomic<bool>* paused, const char* what, Open open, Install install);
    // From a stream thread: takes mutex_ unless run turns false first (the stopper holds
    // mutex_ while it joins that thread, so the thread must never block on it).
    bool lockUnlessStopped(const std::atomic<bool>& run);

    mutable std::mutex mutex_;  // every operation
    bool initialized_ = false;
    Side rec_;
    Side play_;
    std::unique_ptr<audio::InputStream> input_;
    std::unique_ptr<audio::OutputStream> output_;
    std::thread captureThread_;
    std::thread playoutThread_;
    std::atomic<bool> captureRun_{false};
    std::atomic<bool> playoutRun_{false};
    std::atomic<bool> recordingLive_{false};  // the capture stream delivers
    std::atomic<bool> captureHeld_{false};
    // The open recording stream was interrupted by a hold (set and cleared under mutex_, with
    // input_): its failed read is the hold's, even when the release came before the read.
    std::atomic<bool> holdInterrupted_{false};
    std::mutex holdMutex_;  // with holdChanged_: the capture thread's wait for a release
    std::condition_variable holdChanged_;
    std::atomic<bool> playoutLive_{false};
    std::atomic<uint64_t> recordingReopens_{0};
    std::atomic<uint64_t> playoutReopens_{0};

    std::mutex transportMutex_;  // held while a block is handed over
    webrtc::AudioTransport* transport_ = nullptr;

    std::atomic<uint32_t> micVolume_{kMaxVolume};
    std::atomic<uint32_t> speakerVolume_{kMaxVolume};
    std::atomic<bool> micMute_{false};
    std::atomic<bool> speakerMute_{false};
    std::atomic<uint64_t> recordedBlocks_{0};
    std::atomic<uint64_t> playedBlocks_{0};
    std::atomic<int> recordPeak_{0};
    std::atomic<int> playoutPeak_{0};
    std::atomic<int> playoutLatencyMs_{0};
};

rtc::scoped_refptr<webrtc::AudioDeviceModule> createAudioDeviceModule();

}  // namespace hv
