#pragma once
// The recording streams at the test PulseAudio daemon, as a desktop's microphone indicator sees
// them: every stream opened (however briefly) and those open now, told by the server's own
// events. Tests that use it hold the daemon alone (RESOURCE_LOCK hv_pulse).
#include <pulse/pulseaudio.h>
#include <rtc_base/logging.h>

#include <atomic>
#include <string>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace hvtest {

class RecordingStreams {
public:
    RecordingStreams() {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "hv-tests-recording-streams");
        pa_context_set_state_callback(context_, &RecordingStreams::onState, this);
        pa_context_set_subscribe_callback(context_, &RecordingStreams::onEvent, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return;
        pa_threaded_mainloop_start(loop_);
        pa_threaded_mainloop_lock(loop_);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pa_context_get_state(context_) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
               std::chrono::steady_clock::now() < end)
            pa_threaded_mainloop_wait(loop_);
        if (pa_context_get_state(context_) == PA_CONTEXT_READY) {
            // Streams open already are another program's (the test server's own loopbacks):
            // neither opened nor open for the counts.
            waitFor(pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT, &RecordingStreams::onDone, this));
            waitFor(pa_context_get_source_output_info_list(context_, &RecordingStreams::onInfo, this));
            ok_ = true;
        }
        pa_threaded_mainloop_unlock(loop_);
    }
    ~RecordingStreams() {
        if (!loop_) return;
        pa_threaded_mainloop_stop(loop_);
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_free(loop_);
    }
    RecordingStreams(const RecordingStreams&) = delete;
    RecordingStreams& operator=(const RecordingStreams&) = delete;

    bool ok() const { return ok_; }
    // Streams opened since this was made (or since the last reset), and those of them open now; both
    // after a round trip to the server, so that every event it sent before is counted.
    int opened() {
        sync();
        std::lock_guard<std::mutex> lock(m_);
        return opened_;
    }
    int open() {
        sync();
        std::lock_guard<std::mutex> lock(m_);
        return static_cast<int>(live_.size());
    }
    void resetOpened() {
        sync();
        std::lock_guard<std::mutex> lock(m_);
        opened_ = 0;
    }

private:
    void sync() {
        if (!ok_) return;
        pa_threaded_mainloop_lock(loop_);
        waitFor(pa_context_get_server_info(context_, [](pa_context*, const pa_server_info*, void* self) {
            pa_threaded_mainloop_signal(static_cast<RecordingStreams*>(self)->loop_, 0);
        }, this));
        pa_threaded_mainloop_unlock(loop_);
    }
    // Loop locked.
    void waitFor(pa_operation* op) {
        if (!op) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(op);
    }
    static void onDone(pa_context*, int, void* self) {
        pa_threaded_mainloop_signal(static_cast<RecordingStreams*>(self)->loop_, 0);
    }
    static void onState(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<RecordingStreams*>(self)->loop_, 0);
    }
    static void onInfo(pa_context*, const pa_source_output_info* info, int eol, void* self) {
        auto* s = static_cast<RecordingStreams*>(self);
        if (eol || !info) {
            pa_threaded_mainloop_signal(s->loop_, 0);
            return;
        }
        std::lock_guard<std::mutex> lock(s->m_);
        s->before_.insert(info->index);
    }
    static void onEvent(pa_context*, pa_subscription_event_type_t t, uint32_t index, void* self) {
        auto* s = static_cast<RecordingStreams*>(self);
        if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) return;
        std::lock_guard<std::mutex> lock(s->m_);
        switch (t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
        case PA_SUBSCRIPTION_EVENT_NEW:
            if (!s->before_.count(index) && s->live_.insert(index).second) ++s->opened_;
            break;
        case PA_SUBSCRIPTION_EVENT_REMOVE:
            s->live_.erase(index);
            break;
        default:
            break;
        }
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ok_ = false;
    std::mutex m_;
    std::set<uint32_t> before_, live_;
    int opened_ = 0;
};

// The audio module's error lines that say its recording device failed, while this lives.
class DeviceFaults : public rtc::LogSink {
public:
    DeviceFaults() { rtc::LogMessage::AddLogToStream(this, rtc::LS_ERROR); }
    ~DeviceFaults() override { rtc::LogMessage::RemoveLogToStream(this); }
    void OnLogMessage(const std::string& message) override {
        if (message.find("recording device stopped delivering") != std::string::npos) ++count;
    }
    std::atomic<int> count{0};
};

}  // namespace hvtest
