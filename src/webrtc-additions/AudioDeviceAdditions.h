#pragma once
// Audio-device operations on the running call's audio device module, by device index.
// The module that the first voice engine initialises becomes the stored module (its Init)
// and stops being it when that engine terminates it; while none is stored, switches do
// nothing, counts are 0 and names are empty. The default indices live for the process:
// a device chosen in one room is the first one selected by the next room's module.
//
// A switch that cannot take the new device answers false and leaves the previous device
// selected and, if it was streaming, streaming.
#include <api/scoped_refptr.h>

#include <cstdint>
#include <string>

namespace hv {

class PulseAudioDeviceModule;

class AudioDeviceAdditions {
public:
    static bool SwitchAudioInputDevice(int index);
    static bool SwitchAudioPlayoutDevice(int index);
    static void setDefaultAudioInputDevice(int index);
    static void setDefaultAudioPlayoutDevice(int index);
    static int getAudioInputDeviceCount();
    static int getAudioPlayoutDeviceCount();
    static std::string getAudioInputDeviceName(int index);
    static std::string getAudioPlayoutDeviceName(int index);
    // The device's stable id (that of the system's device lists); for index 0, the device
    // the system default was when the list was read. 0 when unknown.
    static uint32_t getAudioInputDeviceId(int index);
    static uint32_t getAudioPlayoutDeviceId(int index);

    static uint16_t defaultRecordingIndex();
    static uint16_t defaultPlayoutIndex();

    // Called by the module itself.
    static void storeModuleIfNone(PulseAudioDeviceModule* module);
    static void ClearAudioDeviceModule(PulseAudioDeviceModule* module);
    static rtc::scoped_refptr<PulseAudioDeviceModule> storedModule();
};

namespace adm_helpers {
bool SwitchRecordingDevice(uint16_t index);
bool SwitchPlayoutDevice(uint16_t index);
}  // namespace adm_helpers

}  // namespace hv
