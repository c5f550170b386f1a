/*
 * Switches the microphone or speaker of the stored audio module while a call runs, and answers
 * questions about its devices. Both directions share one switch routine, driven by a table of
 * member pointers for each side. Every operation first fetches a counted reference through
 * storedModule(), so the module stays alive for the whole operation even if it is cleared
 * meanwhile. The default indices are kept apart from the module, and a completed switch updates
 * the one for its side.
 */
#include "webrtc-additions/AudioDeviceAdditions.h"

#include "webrtc-additions/PulseAudioDeviceModule.h"

#include <rtc_base/logging.h>

#include <atomic>
#include <mutex>

namespace hv {
namespace {

// Held just long enough to copy, set or clear g_module. A switch takes it while holding
// g_switchMutex; nothing here takes the two in the opposite order, which would risk a deadlock.
std::mutex g_storeMutex;
rtc::scoped_refptr<PulseAudioDeviceModule> g_module;  // guarded by g_storeMutex
// Atomic because the setters and a finishing switch may write them while another thread reads;
// neither of the mutexes covers them.
std::atomic<uint16_t> g_defaultRecording{0};
std::atomic<uint16_t> g_defaultPlayout{0};
std::mutex g_switchMutex;  // one switch sequence at a time

// The two switch sequences differ only in the operations they call.
struct SideOps {
    // The int32_t operations report success as 0, and a negative currentIndex is taken to mean
    // that no device was selected before.
    bool (PulseAudioDeviceModule::*active)() const;
    int32_t (PulseAudioDeviceModule::*stop)();
    int32_t (PulseAudioDeviceModule::*select)(uint16_t);
    int32_t (PulseAudioDeviceModule::*initMixer)();
    int32_t (PulseAudioDeviceModule::*stereoAvailable)(bool*) const;
    int32_t (PulseAudioDeviceModule::*setStereo)(bool);
    int32_t (PulseAudioDeviceModule::*initStream)();
    int32_t (PulseAudioDeviceModule::*start)();
    int (PulseAudioDeviceModule::*currentIndex)() const;
    std::atomic<uint16_t>* defaultIndex;
    const char* selectFailed;
    const char* mixerFailed;
    const char* stereoQueryFailed;
    const char* stereoSetFailed;
    const char* initFailed;
};

// The initialisers are positional, so their order must follow the fields of SideOps. Several
// neighbouring fields share a type, and swapping two of those would still compile.
const SideOps kRecording{&PulseAudioDeviceModule::Recording,
                         &PulseAudioDeviceModule::StopRecording,
                         &PulseAudioDeviceModule::SetRecordingDevice,
                         &PulseAudioDeviceModule::InitMicrophone,
                         &PulseAudioDeviceModule::StereoRecordingIsAvailable,
                         &PulseAudioDeviceModule::SetStereoRecording,
                         &PulseAudioDeviceModule::InitRecording,
                         &PulseAudioDeviceModule::StartRecording,
                         &PulseAudioDeviceModule::recordingDeviceIndex,
                         &g_defaultRecording,
                         "Unable to set recording device.",
                         "Unable to access microphone.",
                         "Failed to query stereo recording.",
                         "Failed to set stereo recording mode.",
                         "Unable to InitRecording."};

const SideOps kPlayout{&PulseAudioDeviceModule::Playing,
                       &PulseAudioDeviceModule::StopPlayout,
                       &PulseAudioDeviceModule::SetPlayoutDevice,
                       &PulseAudioDeviceModule::InitSpeaker,
                       &PulseAudioDeviceModule::StereoPlayoutIsAvailable,
                       &PulseAudioDeviceModule::SetStereoPlayout,
                       &PulseAudioDeviceModule::InitPlayout,
                       &PulseAudioDeviceModule::StartPlayout,
                       &PulseAudioDeviceModule::playoutDeviceIndex,
                       &g_defaultPlayout,
                       "Unable to set playout device.",
                       "Unable to access speaker.",
                       "Failed to query stereo playout.",
                       "Failed to set stereo playout mode.",
                       "Unable to InitPlayout."};

// Prepares the device just selected. Failures are logged but do not stop the switch; when the
// stereo query fails, stereo is reset to false, so the stream is set to mono instead of relying on
// a half-answered query.
void setUpDevice(PulseAudioDeviceModule& m, const SideOps& ops) {
    if ((m.*ops.initMixer)() != 0) RTC_LOG(LS_ERROR) << ops.mixerFailed;
    bool stereo = false;
    if ((m.*ops.stereoAvailable)(&stereo) != 0) {
        RTC_LOG(LS_ERROR) << ops.stereoQueryFailed;
        stereo = false;
    }
    if ((m.*ops.setStereo)(stereo) != 0) RTC_LOG(LS_ERROR) << ops.stereoSetFailed;
}

// Stops the stream if it is active, selects and prepares the new device, then reopens the stream.
// A failure to select the device or to initialise the stream goes through restore() and returns
// false. A stream that was idle stays idle: only the selection changes.
bool switchDevice(const SideOps& ops, uint16_t index) {
    std::lock_guard<std::mutex> serial(g_switchMutex);
    rtc::scoped_refptr<PulseAudioDeviceModule> m = AudioDeviceAdditions::storedModule();
    if (!m) return false;
    // Read before anything is stopped or selected, since restore() needs the index from before the
    // switch.
    const int previous = (m.get()->*ops.currentIndex)();
    // A stream that is being opened again does not count as active: the module then takes
    // the selection for its next attempt, and it must not be stopped (that would end the retries).
    bool wasActive = (m.get()->*ops.active)();
    if (wasActive) (m.get()->*ops.stop)();

    // Going back to the previous device, so that a failed switch never leaves the call silent.
    auto restore = [&] {
        // Reselects only if the index really moved. Going from 2 to 5, a refused selection that
        // leaves the index at 2 just reopens the stream, while a failed initialisation with the
        // index at 5 first selects and prepares 2 again.
        if (previous >= 0 && (m.get()->*ops.currentIndex)() != previous) {
            (m.get()->*ops.select)(static_cast<uint16_t>(previous));
            setUpDevice(*m, ops);
        }
        // Starts only a stream that initialised, and leaves one that was idle before the switch
        // closed.
        if (wasActive && (m.get()->*ops.initStream)() == 0) (m.get()->*ops.start)();
    };

    int32_t selected = (m.get()->*ops.select)(index);
    if (selected != 0 && !wasActive && (m.get()->*ops.active)()) {
        // The stream came back between the question and the selection.
        wasActive = true;
        (m.get()->*ops.stop)();
        selected = (m.get()->*ops.select)(index);
    }
    if (selected != 0) {
        RTC_LOG(LS_ERROR) << ops.selectFailed;
        restore();
        return false;
    }
    // Mixer and stereo mode are set before the stream is initialised, so that the stream is opened
    // with the new device's settings.
    setUpDevice(*m, ops);
    if (wasActive) {
        if ((m.get()->*ops.initStream)() != 0) {
            RTC_LOG(LS_ERROR) << ops.initFailed;
            restore();
            return false;
        }
        (m.get()->*ops.start)();
    }
    // Reached only after the failure exits above, so a refused device never becomes the default.
    ops.defaultIndex->store(index);
    return true;
}

// Shared by both name getters; gives an empty string when no module is stored or the module
// reports an error.
std::string nameOf(bool input, int index) {
    rtc::scoped_refptr<PulseAudioDeviceModule> m = AudioDeviceAdditions::storedModule();
    if (!m) return {};
    char name[webrtc::kAdmMaxDeviceNameSize] = {};
    char guid[webrtc::kAdmMaxGuidSize] = {};
    const auto i = static_cast<uint16_t>(index);
    const int32_t r = input ? m->RecordingDeviceName(i, name, guid) : m->PlayoutDeviceName(i, name, guid);
    if (r != 0) return {};
    // Guarantees a terminator for the std::string constructor even if the name fills the whole
    // buffer.
    name[webrtc::kAdmMaxDeviceNameSize - 1] = '\0';
    return std::string(name);
}

}  // namespace

bool adm_helpers::SwitchRecordingDevice(uint16_t index) { return switchDevice(kRecording, index); }
bool adm_helpers::SwitchPlayoutDevice(uint16_t index) { return switchDevice(kPlayout, index); }

bool AudioDeviceAdditions::SwitchAudioInputDevice(int index) {
    return adm_helpers::SwitchRecordingDevice(static_cast<uint16_t>(index));
}

bool AudioDeviceAdditions::SwitchAudioPlayoutDevice(int index) {
    return adm_helpers::SwitchPlayoutDevice(static_cast<uint16_t>(index));
}

// Records the preference without touching the stored module; changing the device in use takes one
// of the switch calls.
void AudioDeviceAdditions::setDefaultAudioInputDevice(int index) { g_defaultRecording = static_cast<uint16_t>(index); }
void AudioDeviceAdditions::setDefaultAudioPlayoutDevice(int index) { g_defaultPlayout = static_cast<uint16_t>(index); }
uint16_t AudioDeviceAdditions::defaultRecordingIndex() { return g_defaultRecording.load(); }
uint16_t AudioDeviceAdditions::defaultPlayoutIndex() { return g_defaultPlayout.load(); }

int AudioDeviceAdditions::getAudioInputDeviceCount() {
    rtc::scoped_refptr<PulseAudioDeviceModule> m = storedModule();
    return m ? m->RecordingDevices() : 0;
}

int AudioDeviceAdditions::getAudioPlayoutDeviceCount() {
    rtc::scoped_refptr<PulseAudioDeviceModule> m = storedModule();
    return m ? m->PlayoutDevices() : 0;
}

std::string AudioDeviceAdditions::getAudioInputDeviceName(int index) { return nameOf(true, index); }
std::string AudioDeviceAdditions::getAudioPlayoutDeviceName(int index) { return nameOf(false, index); }

uint32_t AudioDeviceAdditions::getAudioInputDeviceId(int index) {
    rtc::scoped_refptr<PulseAudioDeviceModule> m = storedModule();
    // The sign is checked before the cast, because -1 would otherwise become index 65535. The
    // playout variant does the same.
    return m && index >= 0 ? m->RecordingDeviceId(static_cast<uint16_t>(index)) : 0;
}

uint32_t AudioDeviceAdditions::getAudioPlayoutDeviceId(int index) {
    rtc::scoped_refptr<PulseAudioDeviceModule> m = storedModule();
    return m && index >= 0 ? m->PlayoutDeviceId(static_cast<uint16_t>(index)) : 0;
}

// The first module wins: while one is stored, later ones are ignored. The stored reference keeps
// the module alive until ClearAudioDeviceModule drops it.
void AudioDeviceAdditions::storeModuleIfNone(PulseAudioDeviceModule* module) {
    std::lock_guard<std::mutex> lock(g_storeMutex);
    if (!g_module) g_module = rtc::scoped_refptr<PulseAudioDeviceModule>(module);
}

// A module that is not the stored one changes nothing, so a second engine shutting down cannot
// remove the first one's module.
void AudioDeviceAdditions::ClearAudioDeviceModule(PulseAudioDeviceModule* module) {
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the mutex is
    // free again by the time this reference goes. If it is the last one, the module's destructor
    // runs then, and std::mutex could not be locked again from within it.
    rtc::scoped_refptr<PulseAudioDeviceModule> released;  // released outside the lock
    std::lock_guard<std::mutex> lock(g_storeMutex);
    if (g_module.get() == module) released = std::move(g_module);
}

// Returns a counted copy made under the lock, so callers can go on using the module without
// holding the mutex.
rtc::scoped_refptr<PulseAudioDeviceModule> AudioDeviceAdditions::storedModule() {
    std::lock_guard<std::mutex> lock(g_storeMutex);
    return g_module;
}

}  // namespace hv
