/*
 * Implements libwebrtc's audio device module on blocking mono streams, with one thread for capture
 * and one for playout. The expected order is Init, select a device, InitPlayout or InitRecording,
 * which open the stream, then Start, which launches the thread. Each thread moves 20 ms per turn
 * between its stream and the registered transport, and reopens the stream itself when the device
 * fails. mutex_ guards device choice and streams, transportMutex_ the callback, holdMutex_ the
 * microphone hold. Stopping joins a thread while holding mutex_, so the stream threads never wait
 * for that mutex unconditionally.
 */
#include "webrtc-additions/PulseAudioDeviceModule.h"

#include "webrtc-additions/AudioDeviceAdditions.h"
#include "webrtc-additions/PulseClient.h"

#include <api/make_ref_counted.h>
#include <rtc_base/logging.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace hv {
namespace {

constexpr int kChannels = 1;
using audio::kBlocksPerWake;
using audio::kFramesPerWake;
// The windows match our device names against the system device lists, whose names are cut
// at 63 bytes; the same cut here keeps long names matching.
constexpr size_t kNameBytes = 63;

// Copies text into a fixed C buffer without cutting a UTF-8 sequence in half.
void copyName(const std::string& text, char* out, size_t size) {
    // One byte is kept for the terminator, so size must be at least 1. If the first byte left out
    // is a continuation byte (10xxxxxx), the cut moves back to before the character's lead byte: a
    // two-byte character astride the limit is dropped whole.
    size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Silence and full volume are settled without arithmetic. In between each sample is multiplied
// before it is divided, in 32 bits, and the quotient is rounded toward zero: at half of
// kMaxVolume, 1001 becomes 500 and -1001 becomes -500.
void applyGain(int16_t* samples, size_t count, uint32_t volume, bool mute) {
    if (mute || volume == 0) {
        std::fill(samples, samples + count, int16_t{0});
        return;
    }
    if (volume >= PulseAudioDeviceModule::kMaxVolume) return;
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(static_cast<int32_t>(samples[i]) * static_cast<int32_t>(volume) /
                                          static_cast<int32_t>(PulseAudioDeviceModule::kMaxVolume));
}

int peakOf(const int16_t* samples, size_t count) {
    int peak = 0;
    for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    // The absolute value of -32768 is 32768, one more than a 16-bit sample can hold, so the peak
    // is capped.
    return std::min(peak, 32767);
}

// True when the server answers and lists no device by that key: the device is gone for now.
bool goneFromServer(audio::Direction dir, const std::string& key) {
    const audio::DeviceList l = audio::list(dir);
    return l.ok && std::none_of(l.devices.begin(), l.devices.end(), [&](const audio::Device& d) { return d.key == key; });
}

}  // namespace

rtc::scoped_refptr<PulseAudioDeviceModule> PulseAudioDeviceModule::create() {
    return rtc::make_ref_counted<PulseAudioDeviceModule>();
}

rtc::scoped_refptr<webrtc::AudioDeviceModule> createAudioDeviceModule() { return PulseAudioDeviceModule::create(); }

PulseAudioDeviceModule::PulseAudioDeviceModule() = default;

PulseAudioDeviceModule::~PulseAudioDeviceModule() {
    // Both threads use this object's members and must be joined before those go; destroying a
    // std::thread that is still joinable would end the process.
    std::lock_guard<std::mutex> lock(mutex_);
    stopRecordingLocked();
    stopPlayoutLocked();
}

int32_t PulseAudioDeviceModule::ActiveAudioLayer(AudioLayer* audioLayer) const {
    if (!audioLayer) return -1;
    *audioLayer = kLinuxPulseAudio;
    return 0;
}

int32_t PulseAudioDeviceModule::RegisterAudioCallback(webrtc::AudioTransport* audioCallback) {
    // The stream threads hold this mutex while they call the transport. Once this returns, the
    // former callback is no longer in use and its owner may destroy it. Null is allowed: the loops
    // then discard the capture and play silence.
    std::lock_guard<std::mutex> lock(transportMutex_);
    transport_ = audioCallback;
    return 0;
}

int32_t PulseAudioDeviceModule::Init() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (initialized_) return 0;
        initialized_ = true;
        // Arms the one-time replacement of index 0 in selectDevice, separately for each side.
        rec_.initialSelection = true;
        play_.initialSelection = true;
        micVolume_ = kMaxVolume;
    }
    // Done after mutex_ is released, as is the matching call in Terminate, so that the module can
    // be used from there without a deadlock.
    AudioDeviceAdditions::storeModuleIfNone(this);
    return 0;
}

int32_t PulseAudioDeviceModule::Terminate() {
    rtc::scoped_refptr<PulseAudioDeviceModule> self(this);  // the store may hold the last other reference
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!initialized_) return 0;
        stopRecordingLocked();
        stopPlayoutLocked();
        rec_.mixerInitialized = false;
        play_.mixerInitialized = false;
        initialized_ = false;
    }
    AudioDeviceAdditions::ClearAudioDeviceModule(this);
    return 0;
}

bool PulseAudioDeviceModule::Initialized() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initialized_;
}

// Index 0 stands for the default and the real devices follow from 1. With devices A and B and B as
// the default, the list is: default (B), A, B. Entry 0 then has an empty key, and its follows
// field names B. An empty device list gives an empty result with no default entry.
std::vector<PulseAudioDeviceModule::Entry> PulseAudioDeviceModule::readList(audio::Direction dir) const {
    audio::DeviceList l = audio::list(dir);
    std::vector<Entry> out;
    if (l.devices.empty()) return out;
    auto def = std::find_if(l.devices.begin(), l.devices.end(),
                            [&](const audio::Device& d) { return d.key == l.defaultKey; });
    if (def != l.devices.end()) {
        out.push_back(Entry{std::string(), def->name, def->fake, def->key});  // follows the system default
    } else {
        // The default is not one of ours (a monitor, say): index 0 is the first device itself.
        out.push_back(Entry{l.devices.front().key, l.devices.front().name, l.devices.front().fake});
    }
    for (const audio::Device& d : l.devices) out.push_back(Entry{d.key, d.name, d.fake});
    return out;
}

int16_t PulseAudioDeviceModule::RecordingDevices() {
    // The server is asked before mutex_ is taken, so a slow answer does not block the other
    // methods. Only the finished list is swapped in.
    std::vector<Entry> l = readList(audio::Direction::Input);
    std::lock_guard<std::mutex> lock(mutex_);
    rec_.list = std::move(l);
    rec_.listRead = true;
    return static_cast<int16_t>(std::min<size_t>(rec_.list.size(), INT16_MAX));
}

int16_t PulseAudioDeviceModule::PlayoutDevices() {
    std::vector<Entry> l = readList(audio::Direction::Output);
    std::lock_guard<std::mutex> lock(mutex_);
    play_.list = std::move(l);
    play_.listRead = true;
    return static_cast<int16_t>(std::min<size_t>(play_.list.size(), INT16_MAX));
}

int32_t PulseAudioDeviceModule::deviceName(Side& side, audio::Direction dir, uint16_t index, char* name, char* guid) {
    if (!name) return -1;
    name[0] = '\0';
    if (guid) guid[0] = '\0';
    // The list is read on first use if nobody has enumerated yet. The lock has to be dropped for
    // it, since RecordingDevices and PlayoutDevices take the same non-recursive mutex.
    bool needList = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        needList = !side.listRead;
    }
    if (needList) dir == audio::Direction::Input ? RecordingDevices() : PlayoutDevices();
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= side.list.size()) return -1;
    const Entry& e = side.list[index];
    copyName(e.name, name, std::min<size_t>(kNameBytes + 1, webrtc::kAdmMaxDeviceNameSize));
    // The default entry has no key of its own, so its guid is the word "default".
    if (guid) copyName(e.key.empty() ? std::string("default") : e.key, guid, webrtc::kAdmMaxGuidSize);
    return 0;
}

uint32_t PulseAudioDeviceModule::deviceId(Side& side, audio::Direction dir, uint16_t index) {
    bool needList = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        needList = !side.listRead;
    }
    if (needList) dir == audio::Direction::Input ? RecordingDevices() : PlayoutDevices();
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= side.list.size()) return 0;
    const Entry& e = side.list[index];
    // The default entry reports the id of the device it currently follows, so it equals the id of
    // that device's own entry. 0 is returned when there is no such index or no key.
    const std::string& key = e.key.empty() ? e.follows : e.key;
    return key.empty() ? 0 : pulse::stableId(key);
}

uint32_t PulseAudioDeviceModule::PlayoutDeviceId(uint16_t index) {
    return deviceId(play_, audio::Direction::Output, index);
}

uint32_t PulseAudioDeviceModule::RecordingDeviceId(uint16_t index) {
    return deviceId(rec_, audio::Direction::Input, index);
}

int32_t PulseAudioDeviceModule::PlayoutDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                                                  char guid[webrtc::kAdmMaxGuidSize]) {
    return deviceName(play_, audio::Direction::Output, index, name, guid);
}

int32_t PulseAudioDeviceModule::RecordingDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                                                    char guid[webrtc::kAdmMaxGuidSize]) {
    return deviceName(rec_, audio::Direction::Input, index, name, guid);
}

// Indexes refer to the list as last read, not to the server's present state. The call only records
// the choice; the stream is opened by InitPlayout or InitRecording, or by a running reopen(),
// which notices the change through side.choice. It returns -1 while a stream is initialized and
// working, or for an index outside the list.
int32_t PulseAudioDeviceModule::selectDevice(Side& side, audio::Direction dir, uint16_t index) {
    bool needList = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        needList = !side.listRead;
    }
    if (needList) dir == audio::Direction::Input ? RecordingDevices() : PlayoutDevices();
    std::lock_guard<std::mutex> lock(mutex_);
    // Stop first; but a stream that is being opened again takes the new choice at its next attempt.
    if (side.streamInitialized && !reopening(side)) return -1;
    if (side.initialSelection) {
        // libwebrtc's voice engine selects index 0 right after Init; the process-wide
        // default (the last device chosen) takes its place while it is still listed.
        side.initialSelection = false;
        if (index == 0) {
            const uint16_t stored = dir == audio::Direction::Input ? AudioDeviceAdditions::defaultRecordingIndex()
                                                                   : AudioDeviceAdditions::defaultPlayoutIndex();
            // A stored index past the end of the list is ignored, and index 0 stays.
            if (stored < side.list.size()) index = stored;
        }
    }
    if (side.list.empty() && index == 0) {
        // Nothing listed (no server yet): the system default, which may still open.
        side.device = Entry{std::string(), std::string(), audio::testDevicesEnabled()};
        side.index = 0;
        side.mixerInitialized = false;
        ++side.choice;
        return 0;
    }
    if (index >= side.list.size()) return -1;
    side.device = side.list[index];
    side.index = index;
    // The speaker or microphone must be initialized again after a change of device.
    side.mixerInitialized = false;
    // Counted even when the same device is picked again, so a retry in progress starts over at
    // once in that case too.
    ++side.choice;
    return 0;
}

// running stays true from Start to Stop, while the live flag drops when the device fails and rises
// when a stream is open again. The two differing therefore marks the retry phase. The caller holds
// mutex_.
bool PulseAudioDeviceModule::reopening(const Side& side) const {
    const bool live = &side == &rec_ ? recordingLive_.load() : playoutLive_.load();
    return side.running && !live;
}

int32_t PulseAudioDeviceModule::SetPlayoutDevice(uint16_t index) {
    return selectDevice(play_, audio::Direction::Output, index);
}
int32_t PulseAudioDeviceModule::SetPlayoutDevice(WindowsDeviceType) { return -1; }
int32_t PulseAudioDeviceModule::SetRecordingDevice(uint16_t index) {
    return selectDevice(rec_, audio::Direction::Input, index);
}
int32_t PulseAudioDeviceModule::SetRecordingDevice(WindowsDeviceType) { return -1; }

int PulseAudioDeviceModule::recordingDeviceIndex() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rec_.index;
}
int PulseAudioDeviceModule::playoutDeviceIndex() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return play_.index;
}
// An empty key means either the system default or that nothing has been selected yet.
std::string PulseAudioDeviceModule::recordingDeviceKey() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rec_.device ? rec_.device->key : std::string();
}
std::string PulseAudioDeviceModule::playoutDeviceKey() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return play_.device ? play_.device->key : std::string();
}

// Tells whether a device has been selected; it does not try to open it.
int32_t PulseAudioDeviceModule::PlayoutIsAvailable(bool* available) {
    if (!available) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    *available = play_.device.has_value();
    return 0;
}

int32_t PulseAudioDeviceModule::RecordingIsAvailable(bool* available) {
    if (!available) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    *available = rec_.device.has_value();
    return 0;
}

// The stream is opened here and not on the playout thread, so the caller learns of a failure at
// once. It needs Init and a selected device first; a repeated call succeeds without opening
// anything.
int32_t PulseAudioDeviceModule::InitPlayout() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_) return -1;
    if (play_.streamInitialized) return 0;
    if (!play_.device) return -1;
    std::string error;
    output_ = audio::openOutput(audio::StreamTarget{play_.device->key, play_.device->fake}, kChannels, "playout", &error);
    if (!output_) {
        RTC_LOG(LS_ERROR) << "Cannot open the playout device: " << error;
        return -1;
    }
    // Kept apart from the stream because the capture thread adds it to the delay it reports, and
    // PlayoutDelay returns it.
    playoutLatencyMs_ = output_->latencyMs();
    play_.streamInitialized = true;
    return 0;
}

bool PulseAudioDeviceModule::PlayoutIsInitialized() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return play_.streamInitialized;
}

int32_t PulseAudioDeviceModule::InitRecording() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_) return -1;
    if (rec_.streamInitialized) return 0;
    if (!rec_.device) return -1;
    // input_ stays null in this case. captureLoop takes a null stream as a reason to go to
    // holdCapture, which opens the device later.
    if (captureHeld_) {
        // The microphone is off: the choice is kept and opens when the hold ends.
        rec_.streamInitialized = true;
        return 0;
    }
    std::string error;
    // A mark left by an earlier hold would make a real failure of the new stream look like a hold.
    holdInterrupted_ = false;
    input_ = audio::openInput(audio::StreamTarget{rec_.device->key, rec_.device->fake}, kChannels, "capture", &error);
    if (!input_) {
        RTC_LOG(LS_ERROR) << "Cannot open the recording device: " << error;
        return -1;
    }
    rec_.streamInitialized = true;
    return 0;
}

bool PulseAudioDeviceModule::RecordingIsInitialized() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rec_.streamInitialized;
}

int32_t PulseAudioDeviceModule::StartPlayout() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!play_.streamInitialized) return -1;
    if (play_.running) return 0;
    // All three flags are set before the thread exists: playoutLoop tests playoutRun_ first and
    // would leave at once if it were still false.
    play_.running = true;
    playoutRun_ = true;
    playoutLive_ = true;
    playoutThread_ = std::thread([this] { playoutLoop(); });
    return 0;
}

int32_t PulseAudioDeviceModule::StopPlayout() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopPlayoutLocked();
    return 0;
}

// The caller holds mutex_. The flag falls before the interrupt, so that the woken thread sees a
// stop and not a device failure. The stream is freed only after the join, as the thread uses it
// through a raw pointer until then. It also works when nothing was started.
void PulseAudioDeviceModule::stopPlayoutLocked() {
    playoutRun_ = false;
    if (output_) output_->interrupt();
    if (playoutThread_.joinable()) playoutThread_.join();
    output_.reset();
    play_.running = false;
    play_.streamInitialized = false;
    playoutPeak_ = 0;
}

bool PulseAudioDeviceModule::Playing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // While a failed device is being reopened this is false, although the thread still runs.
    return play_.running && playoutLive_;
}

int32_t PulseAudioDeviceModule::StartRecording() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!rec_.streamInitialized) return -1;
    if (rec_.running) return 0;
    rec_.running = true;
    captureRun_ = true;
    // Set even if the microphone is held and no stream is open: a hold does not count as a failed
    // device, so Recording() stays true.
    recordingLive_ = true;
    captureThread_ = std::thread([this] { captureLoop(); });
    return 0;
}

int32_t PulseAudioDeviceModule::StopRecording() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRecordingLocked();
    return 0;
}

// Same order as stopPlayoutLocked, with one more place to wake the thread from: the wait in
// holdCapture.
void PulseAudioDeviceModule::stopRecordingLocked() {
    captureRun_ = false;
    {
        // Taking and releasing the mutex closes a gap. Without it the flag could fall between the
        // waiting thread's test and its sleep, the notification would be missed, and the join
        // below would never return.
        std::lock_guard<std::mutex> hold(holdMutex_);
    }
    holdChanged_.notify_all();
    if (input_) input_->interrupt();
    if (captureThread_.joinable()) captureThread_.join();
    input_.reset();
    holdInterrupted_ = false;
    rec_.running = false;
    rec_.streamInitialized = false;
    recordPeak_ = 0;
}

bool PulseAudioDeviceModule::Recording() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rec_.running && recordingLive_;
}

// On true the caller owns mutex_ and has to unlock it; on false it holds nothing and should leave.
// A stop is noticed within about 5 ms.
bool PulseAudioDeviceModule::lockUnlessStopped(const std::atomic<bool>& run) {
    // Never blocks on mutex_: the stopper holds it while it joins the calling stream thread.
    while (run) {
        if (mutex_.try_lock()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Runs on the stream thread after a failure or a hold and tries until a stream opens, a stop comes
// or, for capture, a hold begins; in the last two cases it returns null. open is called without
// the lock, install with it. The returned pointer is borrowed: install has put the owner into
// input_ or output_.
template <typename Stream, typename Open, typename Install>
Stream* PulseAudioDeviceModule::reopen(Side& side, audio::Direction dir, std::atomic<bool>& run,
                                       std::atomic<bool>& live, const std::atomic<bool>* paused, const char* what,
                                       Open open, Install install) {
    const auto lockUnlessStopped = [&] { return this->lockUnlessStopped(run); };
    const Entry fallback{std::string(), std::string(), audio::testDevicesEnabled()};
    int waitMs = 100;
    bool told = false;
    while (run) {
        // Held meanwhile: nothing opens until the hold ends.
        if (paused && *paused) return nullptr;
        // The choice as it stands now: the user may pick another device while this retries.
        if (!lockUnlessStopped()) return nullptr;
        // Copied under the lock together with its counter, so that the comparison after opening
        // tells whether the choice changed meanwhile.
        const std::optional<Entry> chosen = side.device;
        const uint64_t choice = side.choice;
        // Opening can take long and must not keep mutex_, or selecting a device and stopping would
        // wait for it.
        mutex_.unlock();

        std::string error;
        bool usedDefault = false;
        auto stream = chosen ? open(*chosen, &error) : nullptr;
        // The default only in place of a device that the server answers without: a server that
        // is down or still starting must not cost the user the device chosen.
        if (!stream && run && (!chosen || (!chosen->key.empty() && goneFromServer(dir, chosen->key)))) {
            stream = open(fallback, &error);
            usedDefault = stream != nullptr;
        }
        if (stream) {
            if (!lockUnlessStopped()) return nullptr;
            if (side.choice != choice || (paused && *paused)) {
                // Chosen again while this opened: the stream (and a fall-back) is for a stale choice;
                // or held meanwhile, when it goes at once.
                mutex_.unlock();
                stream.reset();
                waitMs = 100;
                continue;
            }
            Stream* raw = stream.get();
            // The new stream and the live flag change under one lock, so selectDevice never sees
            // the stream installed while the side still counts as reopening.
            install(std::move(stream), usedDefault);
            live = true;
            mutex_.unlock();
            RTC_LOG(LS_INFO) << "The " << what << " device is open again"
                             << (usedDefault ? " (the system default)." : ".");
            return raw;
        }
        // One message per outage, however many attempts it takes.
        if (!told) {
            RTC_LOG(LS_ERROR) << "Cannot open the " << what << " device again (" << error << "); still trying.";
            told = true;
        }
        // Waits in short steps so that neither a stop nor a new choice is held up.
        for (int slept = 0; run && slept < waitMs && !(paused && *paused); slept += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Only tried, never waited for; if the lock is busy, the next 20 ms step looks again.
            if (mutex_.try_lock()) {
                const bool chosenAgain = side.choice != choice;
                mutex_.unlock();
                if (chosenAgain) break;
            }
        }
        // The pauses grow as 100, 200, 400, 800, 1600 and then stay at 2000 ms, which spares a
        // server that is away for long.
        waitMs = std::min(waitMs * 2, 2000);
    }
    return nullptr;
}

audio::InputStream* PulseAudioDeviceModule::reopenInput() {
    return reopen<audio::InputStream>(
        rec_, audio::Direction::Input, captureRun_, recordingLive_, &captureHeld_, "recording",
        [](const Entry& e, std::string* error) {
            return audio::openInput(audio::StreamTarget{e.key, e.fake}, kChannels, "capture", error);
        },
        [this](std::unique_ptr<audio::InputStream> s, bool usedDefault) {
            input_ = std::move(s);
            holdInterrupted_ = false;
            // Counts each reopening, including the one after a hold is released.
            ++recordingReopens_;
            // When the default had to step in, the selection is rewritten to match, so the index
            // and key getters tell the truth and a later reopening goes to the default too.
            // side.choice is left alone, since the user chose nothing.
            if (usedDefault && rec_.device && !rec_.device->key.empty()) {
                rec_.device = Entry{std::string(), std::string(), rec_.device->fake};
                rec_.index = 0;
            }
        });
}

audio::OutputStream* PulseAudioDeviceModule::reopenOutput() {
    // Playout has no hold, so the pause flag is null and a null result means that playout was
    // stopped.
    return reopen<audio::OutputStream>(
        play_, audio::Direction::Output, playoutRun_, playoutLive_, nullptr, "playout",
        [](const Entry& e, std::string* error) {
            return audio::openOutput(audio::StreamTarget{e.key, e.fake}, kChannels, "playout", error);
        },
        [this](std::unique_ptr<audio::OutputStream> s, bool usedDefault) {
            output_ = std::move(s);
            // The replacement may be another device with another latency, so the figure is taken
            // again.
            playoutLatencyMs_ = output_->latencyMs();
            ++playoutReopens_;
            if (usedDefault && play_.device && !play_.device->key.empty()) {
                play_.device = Entry{std::string(), std::string(), play_.device->fake};
                play_.index = 0;
            }
        });
}

// holdMutex_ and mutex_ are taken one after the other, never nested here, because
// stopRecordingLocked takes holdMutex_ while it has mutex_. Setting the present state again does
// nothing.
void PulseAudioDeviceModule::setCaptureHeld(bool held) {
    {
        std::lock_guard<std::mutex> lock(holdMutex_);
        if (captureHeld_ == held) return;
        captureHeld_ = held;
    }
    holdChanged_.notify_all();
    RTC_LOG(LS_INFO) << (held ? "The microphone is switched off: the recording device closes."
                              : "The microphone is switched on: the recording device opens.");
    // A read under way ends at once; the capture thread then sees the hold, or, when the
    // release came first, that the stream it reads was ended by a hold and not by its device.
    std::lock_guard<std::mutex> lock(mutex_);
    if (held && input_) {
        holdInterrupted_ = true;
        input_->interrupt();
    }
}

// Runs on the capture thread: closes the device, sleeps until the release or a stop, then opens
// the device now selected. Null means stopped or held again; captureLoop sorts out which by
// testing its flags anew.
audio::InputStream* PulseAudioDeviceModule::holdCapture() {
    if (!lockUnlessStopped(captureRun_)) return nullptr;
    // Closing the stream, and not merely ceasing to read it, is what lets go of the microphone.
    // The lock is needed because other threads call interrupt() through input_.
    input_.reset();
    holdInterrupted_ = false;
    recordPeak_ = 0;
    mutex_.unlock();
    {
        std::unique_lock<std::mutex> lock(holdMutex_);
        // The stop flag belongs in the condition, or stopping during a hold would wait for a
        // release that may never come.
        holdChanged_.wait(lock, [this] { return !captureHeld_ || !captureRun_; });
    }
    if (!captureRun_) return nullptr;
    return reopenInput();
}

// Reads 20 ms per turn, applies gain and passes it on as two 10 ms blocks. A failed read has three
// possible causes, tested in this order: a stop ends the thread, a hold leads to holdCapture, and
// anything else is a device failure that leads to reopenInput.
void PulseAudioDeviceModule::captureLoop() {
    pthread_setname_np(pthread_self(), "hv-audio-in");  // named apart from the thread that started it
    // input_ is replaced only by this thread (holding mutex_) or after it has been joined.
    audio::InputStream* in = input_.get();
    // 960 samples: two blocks of 480 frames in mono.
    std::vector<int16_t> wake(kFramesPerWake * kChannels);
    while (captureRun_) {
        // Held, or nothing open (recording began while held, or a hold came while it reopened).
        if (captureHeld_ || !in) {
            in = holdCapture();
            // in may still be null here, so the loop conditions are tested again before anything
            // is read.
            continue;
        }
        if (!in->read(wake.data(), kFramesPerWake)) {
            if (!captureRun_) break;
            if (captureHeld_ || holdInterrupted_) {
                // A hold ended the read, even one already released: closed, and open again
                // once released, with no device fault.
                in = nullptr;
                continue;
            }
            // From here Recording() is false and selectDevice accepts a new device although the
            // stream counts as initialized.
            recordingLive_ = false;
            RTC_LOG(LS_ERROR) << "The recording device stopped delivering audio; opening it again.";
            in = reopenInput();
            continue;
        }
        applyGain(wake.data(), wake.size(), micVolume_, micMute_);
        // Measured after the gain, so a muted microphone shows a peak of 0.
        recordPeak_ = peakOf(wake.data(), wake.size());
        for (size_t b = 0; b < kBlocksPerWake; ++b) {
            const int16_t* block = wake.data() + b * audio::kFramesPer10Ms * kChannels;
            {
                // Held for one block at a time, so RegisterAudioCallback waits for one callback at
                // most and not for the whole turn.
                std::lock_guard<std::mutex> lock(transportMutex_);
                if (transport_) {
                    // The first block waited for the second in the buffer.
                    const auto capturedMs = static_cast<uint32_t>((kBlocksPerWake - b) * 10);
                    uint32_t newMicLevel = 0;
                    // The delay is the block's age plus the playout latency: with a latency of 30
                    // ms the first block reports 20 + 30 = 50 and the second 10 + 30 = 40. The
                    // level that comes back in newMicLevel is not applied.
                    transport_->RecordedDataIsAvailable(block, audio::kFramesPer10Ms, sizeof(int16_t) * kChannels,
                                                        kChannels, audio::kSampleRate,
                                                        capturedMs + static_cast<uint32_t>(playoutLatencyMs_.load()),
                                                        0, micVolume_, false, newMicLevel);
                }
            }
            ++recordedBlocks_;
        }
    }
}

// Pulls two 10 ms blocks from the transport, applies gain and writes them as one. Nothing here
// sleeps: the blocking write sets the pace.
void PulseAudioDeviceModule::playoutLoop() {
    pthread_setname_np(pthread_self(), "hv-audio-out");
    // output_ is replaced only by this thread (holding mutex_) or after it has been joined.
    audio::OutputStream* out = output_.get();
    std::vector<int16_t> wake(kFramesPerWake * kChannels);
    while (playoutRun_) {
        for (size_t b = 0; b < kBlocksPerWake; ++b) {
            int16_t* block = wake.data() + b * audio::kFramesPer10Ms * kChannels;
            size_t got = 0;
            {
                std::lock_guard<std::mutex> lock(transportMutex_);
                // Without a transport got stays 0, and the fill below turns the whole block into
                // silence.
                if (transport_) {
                    int64_t elapsedMs = -1;
                    int64_t ntpMs = -1;
                    transport_->NeedMorePlayData(audio::kFramesPer10Ms, sizeof(int16_t) * kChannels, kChannels,
                                                 audio::kSampleRate, block, got, &elapsedMs, &ntpMs);
                }
            }
            // wake is reused, so a short delivery would otherwise replay old sound. If 300 of 480
            // frames arrive, frames 300 to 479 are zeroed.
            if (got < audio::kFramesPer10Ms)
                std::fill(block + got * kChannels, block + audio::kFramesPer10Ms * kChannels, int16_t{0});
        }
        applyGain(wake.data(), wake.size(), speakerVolume_, speakerMute_);
        playoutPeak_ = peakOf(wake.data(), wake.size());
        if (!out->write(wake.data(), kFramesPerWake)) {
            if (!playoutRun_) break;
            // Lets Playing() report the outage and selectDevice accept another device during it.
            playoutLive_ = false;
            RTC_LOG(LS_ERROR) << "The playout device stopped taking audio; opening it again.";
            out = reopenOutput();
            if (!out) break;
            // The 20 ms that could not be written are dropped; the next turn pulls fresh audio.
            continue;
        }
        playedBlocks_ += kBlocksPerWake;
    }
}

// There is no mixer to open, as volume and mute are applied to the samples in the loops. The flag
// only records the call, and a device must have been selected.
int32_t PulseAudioDeviceModule::InitSpeaker() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!play_.device) return -1;
    play_.mixerInitialized = true;
    return 0;
}

bool PulseAudioDeviceModule::SpeakerIsInitialized() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return play_.mixerInitialized;
}

int32_t PulseAudioDeviceModule::InitMicrophone() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!rec_.device) return -1;
    rec_.mixerInitialized = true;
    return 0;
}

bool PulseAudioDeviceModule::MicrophoneIsInitialized() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rec_.mixerInitialized;
}

int32_t PulseAudioDeviceModule::SpeakerVolumeIsAvailable(bool* available) {
    if (!available) return -1;
    *available = true;
    return 0;
}
// The range is 0 to kMaxVolume, and a larger value is refused without changing the present one.
// playoutLoop reads it once per turn, so a change is heard from the next 20 ms on.
int32_t PulseAudioDeviceModule::SetSpeakerVolume(uint32_t volume) {
    if (volume > kMaxVolume) return -1;
    speakerVolume_ = volume;
    return 0;
}
int32_t PulseAudioDeviceModule::SpeakerVolume(uint32_t* volume) const {
    if (!volume) return -1;
    *volume = speakerVolume_;
    return 0;
}
int32_t PulseAudioDeviceModule::MaxSpeakerVolume(uint32_t* maxVolume) const {
    if (!maxVolume) return -1;
    *maxVolume = kMaxVolume;
    return 0;
}
int32_t PulseAudioDeviceModule::MinSpeakerVolume(uint32_t* minVolume) const {
    if (!minVolume) return -1;
    *minVolume = 0;
    return 0;
}

int32_t PulseAudioDeviceModule::MicrophoneVolumeIsAvailable(bool* available) {
    if (!available) return -1;
    *available = true;
    return 0;
}
// A gain on the captured samples, not the system's own source volume. Init sets it back to the
// maximum, which leaves samples unchanged.
int32_t PulseAudioDeviceModule::SetMicrophoneVolume(uint32_t volume) {
    if (volume > kMaxVolume) return -1;
    micVolume_ = volume;
    return 0;
}
int32_t PulseAudioDeviceModule::MicrophoneVolume(uint32_t* volume) const {
    if (!volume) return -1;
    *volume = micVolume_;
    return 0;
}
int32_t PulseAudioDeviceModule::MaxMicrophoneVolume(uint32_t* maxVolume) const {
    if (!maxVolume) return -1;
    *maxVolume = kMaxVolume;
    return 0;
}
int32_t PulseAudioDeviceModule::MinMicrophoneVolume(uint32_t* minVolume) const {
    if (!minVolume) return -1;
    *minVolume = 0;
    return 0;
}

int32_t PulseAudioDeviceModule::SpeakerMuteIsAvailable(bool* available) {
    if (!available) return -1;
    *available = true;
    return 0;
}
// The volume is kept while muted, so unmuting returns to the former level.
int32_t PulseAudioDeviceModule::SetSpeakerMute(bool enable) {
    speakerMute_ = enable;
    return 0;
}
int32_t PulseAudioDeviceModule::SpeakerMute(bool* enabled) const {
    if (!enabled) return -1;
    *enabled = speakerMute_;
    return 0;
}
int32_t PulseAudioDeviceModule::MicrophoneMuteIsAvailable(bool* available) {
    if (!available) return -1;
    *available = true;
    return 0;
}
// Muting keeps the device open and goes on delivering blocks, all of them silent. setCaptureHeld,
// by contrast, closes the device and delivers nothing.
int32_t PulseAudioDeviceModule::SetMicrophoneMute(bool enable) {
    micMute_ = enable;
    return 0;
}
int32_t PulseAudioDeviceModule::MicrophoneMute(bool* enabled) const {
    if (!enabled) return -1;
    *enabled = micMute_;
    return 0;
}

// Mono on both sides: the call's audio is mono Opus.
int32_t PulseAudioDeviceModule::StereoPlayoutIsAvailable(bool* available) const {
    if (!available) return -1;
    *available = false;
    return 0;
}
// Asking for mono succeeds, since that is what the streams use anyway; only a request for stereo
// is refused.
int32_t PulseAudioDeviceModule::SetStereoPlayout(bool enable) { return enable ? -1 : 0; }
int32_t PulseAudioDeviceModule::StereoPlayout(bool* enabled) const {
    if (!enabled) return -1;
    *enabled = false;
    return 0;
}
int32_t PulseAudioDeviceModule::StereoRecordingIsAvailable(bool* available) const {
    if (!available) return -1;
    *available = false;
    return 0;
}
int32_t PulseAudioDeviceModule::SetStereoRecording(bool enable) { return enable ? -1 : 0; }
int32_t PulseAudioDeviceModule::StereoRecording(bool* enabled) const {
    if (!enabled) return -1;
    *enabled = false;
    return 0;
}

// The value dates from the last time the playout stream was opened; it is not measured again on
// each call.
int32_t PulseAudioDeviceModule::PlayoutDelay(uint16_t* delayMS) const {
    if (!delayMS) return -1;
    *delayMS = static_cast<uint16_t>(playoutLatencyMs_.load());
    return 0;
}

}  // namespace hv
