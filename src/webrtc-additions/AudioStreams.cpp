/*
 * Opens 16-bit capture and playback streams, either on a PulseAudio device or as fakes that need
 * no server. The fakes are paced by the clock, so their reads and writes block about as long as
 * real audio would last. A real stream runs its own threaded main loop: callbacks on the loop
 * thread note the server's answers and signal, while the audio thread waits under the loop lock
 * and rechecks the state after each wake. A read or write that returns false means the stream has
 * ended or failed, or was interrupted, and must be opened again.
 */
#include "webrtc-additions/AudioStreams.h"

#include "webrtc-additions/AudioDevices.h"
#include "webrtc-additions/PulseClient.h"
#include "webrtc-additions/PulseDeadline.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <thread>

namespace hv::audio {
namespace {

using Clock = std::chrono::steady_clock;

// Sleeps until the block that ends at the next deadline is due; after a long stall it
// starts over instead of rushing to catch up.
class Pacer {
public:
    // Deadlines advance from the previous deadline, not from the moment of waking, so small
    // oversleeps do not add up to drift.
    void wait(size_t frames) {
        const auto step = std::chrono::microseconds(static_cast<int64_t>(frames) * 1000000 / kSampleRate);
        const auto now = Clock::now();
        // The first call starts from now and so sleeps one full block. With 10 ms blocks, a caller
        // 150 ms late gets blocks without sleeping until it has caught up, while one 250 ms late
        // restarts from now and drops the backlog.
        if (next_ == Clock::time_point{} || now - next_ > std::chrono::milliseconds(200)) next_ = now;
        next_ += step;
        std::this_thread::sleep_until(next_);
    }

private:
    Clock::time_point next_{};
};

class ToneInput final : public InputStream {
public:
    explicit ToneInput(int channels) : channels_(channels) {}
    bool read(int16_t* samples, size_t frames) override {
        pacer_.wait(frames);
        const double step = 2.0 * std::numbers::pi * kFakeToneHz / kSampleRate;
        for (size_t f = 0; f < frames; ++f) {
            // The peak is 0.1 * 32767, rounded to 3277, far below the int16_t limit.
            const auto v = static_cast<int16_t>(std::lround(std::sin(phase_) * kFakeToneAmplitude * 32767.0));
            phase_ += step;
            // Keeps the phase within one turn, so that its precision does not fade over a long
            // call.
            if (phase_ > 2.0 * std::numbers::pi) phase_ -= 2.0 * std::numbers::pi;
            // Samples are interleaved: with 2 channels, frame 3 fills elements 6 and 7 with the
            // same value.
            for (int c = 0; c < channels_; ++c) samples[f * channels_ + c] = v;
        }
        return true;
    }
    int channels() const override { return channels_; }

private:
    int channels_;
    // Kept between reads so that the sine continues across block borders; starting each block at 0
    // could produce clicks.
    double phase_ = 0.0;
    Pacer pacer_;
};

class NullOutput final : public OutputStream {
public:
    explicit NullOutput(int channels) : channels_(channels) {}
    // Ignores the samples and only takes the time they would need, which keeps the playout thread
    // at its normal rhythm.
    bool write(const int16_t*, size_t frames) override {
        pacer_.wait(frames);
        return true;
    }
    int channels() const override { return channels_; }
    int latencyMs() const override { return kMsPerWake; }

private:
    int channels_;
    Pacer pacer_;
};

// The narrowing to uint8_t loses nothing, as openInput and openOutput admit only 1 or 2 channels.
pa_sample_spec sampleSpec(int channels) {
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = kSampleRate;
    spec.channels = static_cast<uint8_t>(channels);
    return spec;
}

// One PulseAudio stream on a main loop of its own. Reads and writes wait on the loop's
// condition, so interrupt() can end a wait at once (a new stream on an idle sink may
// otherwise block for the sink's whole latency, up to seconds). A server that stops
// answering ends a wait too: opening gives up after kOpenTimeoutMs, and a stream whose
// server has said nothing for kSilentServerMs counts as ended. (The server answers the
// stream's automatic timing updates even while a source delivers nothing, so a quiet device
// is not taken for a hung server.)
class PulseStream {
public:
    // When connect() fails, the unique_ptr destroys the half-built stream, so connect() itself
    // frees nothing.
    static std::unique_ptr<PulseStream> open(bool record, const std::string& device, int channels,
                                             const pa_buffer_attr& attr, const char* name, std::string* error) {
        std::unique_ptr<PulseStream> s(new PulseStream);
        if (!s->connect(record, device, channels, attr, name, error)) return nullptr;
        return s;
    }

    // Copes with any stage connect() may have reached, since members not yet created are still
    // null. Must not run while another thread is inside read(), write() or interrupt().
    ~PulseStream() {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        if (stream_) {
            // Callbacks go first: disconnecting changes the state, and a callback would then reach
            // into an object being destroyed.
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
            // A fragment still held from a partial read has to be given back before the stream is
            // disconnected.
            if (peekLen_ > 0) pa_stream_drop(stream_);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        // Unlocked before stopping, because stop waits for the loop thread, which needs this lock
        // to finish.
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    // Blocks until all the bytes are delivered. On false, the buffer may be filled only in part.
    // Server fragments need not match the request: from a 1000-byte fragment, a 600-byte read
    // leaves 400, and the next such read takes those and then 200 from a new fragment.
    bool read(uint8_t* out, size_t bytes) {
        pa_threaded_mainloop_lock(loop_);
        bool ok = true;
        std::optional<pulse::LoopDeadline> check;
        while (bytes > 0) {
            if (!usable() || serverSilent(check)) {
                ok = false;
                break;
            }
            if (peekLen_ == 0) {
                const void* data = nullptr;
                size_t n = 0;
                if (pa_stream_peek(stream_, &data, &n) < 0) {
                    ok = false;
                    break;
                }
                // Zero length means that nothing has arrived yet, so there is no fragment to drop.
                // The wait releases the lock while sleeping, which lets callbacks and interrupt()
                // in.
                if (n == 0) {
                    // Armed only once a wait is needed. Without it, a server that sends nothing
                    // would never wake this thread to notice the silence.
                    if (!check) check.emplace(loop_, kCheckMs);
                    pa_threaded_mainloop_wait(loop_);
                    continue;
                }
                peekData_ = static_cast<const uint8_t*>(data);  // null: a hole, read as silence
                peekLen_ = n;
                peekOffset_ = 0;
            }
            const size_t take = std::min(bytes, peekLen_ - peekOffset_);
            if (peekData_)
                std::memcpy(out, peekData_ + peekOffset_, take);
            else
                std::memset(out, 0, take);
            out += take;
            bytes -= take;
            peekOffset_ += take;
            if (peekOffset_ == peekLen_) {
                // Dropping discards the whole fragment and invalidates its pointer, so it waits
                // until the last byte is copied.
                pa_stream_drop(stream_);
                peekLen_ = 0;
                peekData_ = nullptr;
            }
        }
        check.reset();  // with the loop locked
        pa_threaded_mainloop_unlock(loop_);
        return ok;
    }

    // Waits until the whole block fits, then writes it in one piece, so a block is never split by
    // a failure.
    bool write(const uint8_t* data, size_t bytes) {
        pa_threaded_mainloop_lock(loop_);
        bool ok = false;
        std::optional<pulse::LoopDeadline> check;
        while (usable() && !serverSilent(check)) {
            const size_t writable = pa_stream_writable_size(stream_);
            // The library reports an error as the largest size_t; without this test it would pass
            // for plenty of room.
            if (writable == static_cast<size_t>(-1)) break;
            if (writable >= bytes) {
                // No free callback is given, so the library copies the data and the caller may
                // reuse its buffer at once.
                ok = pa_stream_write(stream_, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) == 0;
                break;
            }
            if (!check) check.emplace(loop_, kCheckMs);
            pa_threaded_mainloop_wait(loop_);
        }
        check.reset();  // with the loop locked
        pa_threaded_mainloop_unlock(loop_);
        return ok;
    }

    // Meant for a thread other than the loop's own. Taking the lock before setting the flag means
    // a waiter cannot miss the signal between its check and its wait.
    void interrupt() {
        pa_threaded_mainloop_lock(loop_);
        interrupted_ = true;
        pa_threaded_mainloop_signal(loop_, 0);
        pa_threaded_mainloop_unlock(loop_);
    }

    static constexpr int kOpenTimeoutMs = 2000;
    // The library asks for timing updates at growing intervals, up to every 1.5 s.
    static constexpr int kSilentServerMs = 4000;
    static constexpr int kCheckMs = 250;  // how often a wait looks at the server's last word

private:
    using Clock = std::chrono::steady_clock;
    PulseStream() = default;

    static void signal(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

    // Under the loop lock, during a wait: true once the server has been silent too long. The
    // check deadline is re-armed each time it passes.
    bool serverSilent(std::optional<pulse::LoopDeadline>& check) {
        // An expired check is cleared here and armed again by the caller before its next wait.
        // With checks every 250 ms, a waiting thread notices silence about 4000 to 4250 ms after
        // the last answer.
        if (!check || !check->expired()) return false;
        check.reset();
        return Clock::now() - lastAnswer_ > std::chrono::milliseconds(kSilentServerMs);
    }
    // Anything the server sends about the stream (loop thread, loop locked).
    static void heard(void* self) {
        auto* s = static_cast<PulseStream*>(self);
        s->lastAnswer_ = Clock::now();
        signal(s->loop_);
    }

    // Under the loop lock.
    bool usable() const {
        // Both pointers are set once connect() has succeeded. A lost server or a killed stream
        // shows up in these states, and the state callbacks wake any waiter to look at them.
        return !interrupted_ && pa_context_get_state(context_) == PA_CONTEXT_READY &&
               pa_stream_get_state(stream_) == PA_STREAM_READY;
    }

    // Brings up the loop, context and stream in that order. Each exit after the lock is taken
    // releases it, on success and failure alike, because the destructor locks the loop again.
    bool connect(bool record, const std::string& device, int channels, const pa_buffer_attr& attr, const char* name,
                 std::string* error) {
        std::optional<pulse::LoopDeadline> limit;  // made, checked and dropped with the loop locked
        auto fail = [&](const char* what) {
            // Reset by hand before unlocking; left to the end of the function, the deadline would
            // be destroyed without the lock.
            limit.reset();
            // Once a context exists, its own error text replaces the given one.
            if (error) *error = context_ ? pa_strerror(pa_context_errno(context_)) : what;
            pa_threaded_mainloop_unlock(loop_);
            return false;
        };
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) {
            if (error) *error = "no main loop";
            return false;
        }
        // Locked before the loop thread starts, so the thread can dispatch nothing until a wait
        // below releases the lock.
        pa_threaded_mainloop_lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "hv-client");
        if (!context_) return fail("no context");
        pa_context_set_state_callback(
            context_, [](pa_context*, void* l) { signal(static_cast<pa_threaded_mainloop*>(l)); }, loop_);
        if (pa_threaded_mainloop_start(loop_) < 0) return fail("main loop did not start");
        // With autospawn off, a missing server is an error instead of starting a new one.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return fail("no server");
        // One limit spans both waits: if the context takes 1500 ms, the stream has about 500 ms
        // left.
        limit.emplace(loop_, kOpenTimeoutMs);
        auto timedOut = [&] {
            limit.reset();
            pulse::noteNoAnswer();
            if (error) *error = "the sound server did not answer in time";
            pa_threaded_mainloop_unlock(loop_);
            return false;
        };
        // The state is read again after every wake, since a signal does not say what changed.
        // Readiness is tested before the deadline, so an answer that arrives just in time still
        // counts.
        for (;;) {
            const pa_context_state_t st = pa_context_get_state(context_);
            if (st == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(st)) return fail("no server");
            if (limit->expired()) return timedOut();
            pa_threaded_mainloop_wait(loop_);
        }
        const pa_sample_spec spec = sampleSpec(channels);
        stream_ = pa_stream_new(context_, name, &spec, nullptr);
        if (!stream_) return fail("no stream");
        // Both adapters lead to heard(), so state changes and timing updates prove the server
        // alive just as audio requests do. The raw pointer stays valid because the object lives on
        // the heap and the destructor removes the callbacks.
        auto wake = [](pa_stream*, void* self) { heard(self); };
        auto wakeSized = [](pa_stream*, size_t, void* self) { heard(self); };
        pa_stream_set_state_callback(stream_, wake, this);
        pa_stream_set_latency_update_callback(stream_, wake, this);
        if (record)
            pa_stream_set_read_callback(stream_, wakeSized, this);
        else
            pa_stream_set_write_callback(stream_, wakeSized, this);
        // The automatic timing updates are what keeps lastAnswer_ fresh on a quiet device; without
        // them serverSilent() would take a silent source for a dead server.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_INTERPOLATE_TIMING);
        // A null name lets the server choose its default device.
        const char* dev = device.empty() ? nullptr : device.c_str();
        const int r = record ? pa_stream_connect_record(stream_, dev, &attr, flags)
                             : pa_stream_connect_playback(stream_, dev, &attr, flags, nullptr, nullptr);
        if (r < 0) return fail("cannot connect the stream");
        for (;;) {
            const pa_stream_state_t st = pa_stream_get_state(stream_);
            if (st == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(st)) return fail("stream failed");
            if (limit->expired()) return timedOut();
            pa_threaded_mainloop_wait(loop_);
        }
        limit.reset();
        // The silence limit counts from readiness, not from the time spent opening.
        lastAnswer_ = Clock::now();
        pa_threaded_mainloop_unlock(loop_);
        return true;
    }

    // Created first and freed last, since the context and the stream both run on it.
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    const uint8_t* peekData_ = nullptr;
    // 0 means that no fragment is held. Otherwise peekOffset_ stays below it between reads, and
    // the bytes from there on are still to be delivered.
    size_t peekLen_ = 0;
    size_t peekOffset_ = 0;
    // Guarded by the loop lock and never cleared, so every later read or write fails at once and
    // the stream has to be replaced.
    bool interrupted_ = false;
    Clock::time_point lastAnswer_{};  // under the loop lock
};

class PulseInput final : public InputStream {
public:
    PulseInput(std::unique_ptr<PulseStream> s, int channels) : s_(std::move(s)), channels_(channels) {}
    bool read(int16_t* samples, size_t frames) override {
        // Frames become bytes: 480 frames of stereo are 480 * 2 * 2 = 1920 bytes.
        return s_->read(reinterpret_cast<uint8_t*>(samples), frames * static_cast<size_t>(channels_) * sizeof(int16_t));
    }
    int channels() const override { return channels_; }
    void interrupt() override { s_->interrupt(); }

private:
    std::unique_ptr<PulseStream> s_;
    int channels_;
};

// Serves both as the buffer length requested from the server and as the latency reported for
// playout, so the two change together.
constexpr int kPlayoutBufferMs = 40;

class PulseOutput final : public OutputStream {
public:
    PulseOutput(std::unique_ptr<PulseStream> s, int channels) : s_(std::move(s)), channels_(channels) {}
    bool write(const int16_t* samples, size_t frames) override {
        return s_->write(reinterpret_cast<const uint8_t*>(samples),
                         frames * static_cast<size_t>(channels_) * sizeof(int16_t));
    }
    int channels() const override { return channels_; }
    // The requested target, not a measured delay.
    int latencyMs() const override { return kPlayoutBufferMs; }
    void interrupt() override { s_->interrupt(); }

private:
    std::unique_ptr<PulseStream> s_;
    int channels_;
};

}  // namespace

std::unique_ptr<InputStream> openInput(const StreamTarget& target, int channels, const char* streamName,
                                       std::string* error) {
    // An unsupported channel count returns null without writing to error, so callers cannot count
    // on a message.
    if (channels < 1 || channels > 2) return nullptr;
    if (target.fake) return std::make_unique<ToneInput>(channels);
    pa_buffer_attr attr;
    // The value -1 leaves a setting to the server; only the fragment size matters for this capture
    // stream.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    // Asks for fragments of one wake's audio, so that data arrives in step with the reading thread
    // instead of in large, late pieces.
    attr.fragsize = static_cast<uint32_t>(kFramesPerWake * channels * sizeof(int16_t));
    auto s = PulseStream::open(true, target.key, channels, attr, streamName, error);
    if (!s) return nullptr;
    return std::make_unique<PulseInput>(std::move(s), channels);
}

std::unique_ptr<OutputStream> openOutput(const StreamTarget& target, int channels, const char* streamName,
                                         std::string* error) {
    if (channels < 1 || channels > 2) return nullptr;
    if (target.fake) return std::make_unique<NullOutput>(channels);
    // The division comes first, so the result is exact only for rates that are whole multiples of
    // 1000. At 48000 Hz in stereo it would be 48 * 2 * 2 = 192 bytes per ms, and the 40 ms buffer
    // 7680 bytes.
    const uint32_t bytesPerMs = static_cast<uint32_t>(kSampleRate / 1000 * channels * sizeof(int16_t));
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = bytesPerMs * kPlayoutBufferMs;
    attr.prebuf = static_cast<uint32_t>(-1);
    // Lets the server ask for no less than one wake's block at a time, which avoids waking the
    // writer for scraps too small for its next write.
    attr.minreq = bytesPerMs * kMsPerWake;
    attr.fragsize = static_cast<uint32_t>(-1);
    auto s = PulseStream::open(false, target.key, channels, attr, streamName, error);
    if (!s) return nullptr;
    return std::make_unique<PulseOutput>(std::move(s), channels);
}

}  // namespace hv::audio
