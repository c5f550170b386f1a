/*
 * Turns PulseAudio's asynchronous requests into blocking calls over one shared connection. The
 * queries and setters hand Connection::run a lambda that starts an operation; its callback, on the
 * loop's own thread, fills a struct on the caller's stack and signals the loop, which wakes run.
 * Connecting and waiting share one deadline. A time-out drops the connection, makes run refuse
 * calls for kHungRetryMs and leaves a timestamp that serverHung reads without taking the
 * connection's mutex.
 */
#include "webrtc-additions/PulseClient.h"

#include "webrtc-additions/PulseDeadline.h"

#include <pulse/pulseaudio.h>
#include <rtc_base/logging.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>

namespace hv::pulse {
namespace {

class Connection {
public:
    ~Connection() { close(); }

    // Runs one operation under the main-loop lock, connecting first when needed. start()
    // returns the operation (or nullptr when it could not be started); the callbacks it
    // registered signal the loop when they are done.
    bool run(const std::function<pa_operation*(pa_context*)>& start) {
        // Held for the whole call, so callers take turns and loop_, context_ and hungUntil_ need
        // no other guard between them. The clock is read after it is taken: a caller that queued
        // behind a timed-out one sees the hungUntil_ that one set.
        std::lock_guard<std::mutex> guard(callMutex_);
        const auto now = std::chrono::steady_clock::now();
        if (now < hungUntil_) return false;  // it did not answer a moment ago: no new wait
        const auto deadline = now + std::chrono::milliseconds(kCallTimeoutMs);
        bool timedOut = false;
        if (!ensureConnected(deadline, &timedOut)) {
            if (timedOut) giveUp("connecting");
            return false;
        }
        pa_threaded_mainloop_lock(loop_);
        pa_operation* op = start(context_);
        bool ok = op != nullptr;
        if (op) {
            // Gets only what connecting left over: if that took 400 of the 1500 ms, 1100 remain.
            // The block ends its life before the unlock below, as its timer must be freed with the
            // loop locked.
            LoopDeadline limit(loop_, remainingMs(deadline));
            // The wait gives up the lock while it sleeps, which lets the loop thread run the
            // callbacks. A signal may also come from a state change or the deadline, so the
            // operation's state is checked again after each wake-up.
            while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
                if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) || limit.expired()) {
                    // A connection that broke is not a time-out: it is closed further down without
                    // the pause, so the next call may reconnect at once.
                    timedOut = limit.expired();
                    // Once cancelled, the operation no longer calls its callback, whose userdata
                    // lives on the stack of run's caller and is gone soon after run returns.
                    pa_operation_cancel(op);
                    ok = false;
                    break;
                }
                pa_threaded_mainloop_wait(loop_);
            }
            pa_operation_unref(op);
        }
        // Read while still locked. An operation that could not be started on a good context fails
        // the call but keeps the connection.
        const bool broken = timedOut || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
        pa_threaded_mainloop_unlock(loop_);
        // Both branches close the connection, which has to wait for the unlock: stopping the loop
        // joins its thread, and that thread needs the lock to finish.
        if (timedOut) {
            giveUp("waiting for an answer");
            ok = false;
        } else if (broken) {
            close();
            ok = false;
        }
        return ok;
    }

    // Read this inside the start lambda given to run(): before that, run() may still replace the
    // loop while connecting.
    pa_threaded_mainloop* loop() const { return loop_; }

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Never negative: a deadline already passed gives 0, and a LoopDeadline of 0 ms expires as
    // soon as the loop runs its timers.
    static int remainingMs(TimePoint deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<int64_t>(0, left.count()));
    }

    // The server did not answer in time: drop the connection and fail fast for a while.
    void giveUp(const char* what) {
        RTC_LOG(LS_WARNING) << "The sound server did not answer within " << kCallTimeoutMs << " ms (" << what
                            << "); asking again in " << kHungRetryMs << " ms.";
        close();
        // Counted from the end of the wait, not from the start of the call. This one is guarded by
        // callMutex_ and stops run(); noteNoAnswer() keeps the atomic twin for serverHung().
        hungUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHungRetryMs);
        noteNoAnswer();
    }

    // Reuses a context that is READY and otherwise rebuilds loop and context from nothing. On
    // failure all is closed again; *timedOut is set only when the deadline was the cause.
    bool ensureConnected(TimePoint deadline, bool* timedOut) {
        if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
        close();
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return false;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "hv-client");
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "hv-client", props);
        pa_proplist_free(props);
        if (!context_) {
            close();
            return false;
        }
        // Without this signal the wait below would sleep through the change to READY or FAILED
        // until the deadline.
        pa_context_set_state_callback(
            context_, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
            loop_);
        // Taken before the thread starts, so no state change can be dispatched between the check
        // of the state and the wait.
        pa_threaded_mainloop_lock(loop_);
        // With NOAUTOSPAWN a missing server makes the connection fail instead of starting one.
        bool ok = pa_threaded_mainloop_start(loop_) >= 0 &&
                  pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
        if (ok) {
            // A stopped server still accepts the socket and then never answers.
            LoopDeadline limit(loop_, remainingMs(deadline));
            while (ok) {
                const pa_context_state_t s = pa_context_get_state(context_);
                if (s == PA_CONTEXT_READY) break;
                if (!PA_CONTEXT_IS_GOOD(s) || limit.expired()) {
                    *timedOut = limit.expired();
                    ok = false;
                    break;
                }
                pa_threaded_mainloop_wait(loop_);
            }
        }
        pa_threaded_mainloop_unlock(loop_);
        if (!ok) close();
        return ok;
    }

    // The order matters: once the loop's thread has stopped, the context can be taken down without
    // the lock, and it goes before the loop whose API it uses. The state callback is removed first
    // because disconnecting changes the state. Copes with a half-built connection and with
    // repeated calls, as both pointers return to null.
    void close() {
        if (loop_) pa_threaded_mainloop_stop(loop_);
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        if (loop_) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
    }

    std::mutex callMutex_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    TimePoint hungUntil_{};
};

// Far enough back that serverHung() is false until a first time-out; half the minimum, because
// subtracting INT64_MIN itself from the current time would overflow.
std::atomic<int64_t> g_noAnswerAtMs{INT64_MIN / 2};  // steady clock

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Connection& shared() {
    static Connection* c = new Connection;  // lives for the process: no teardown-order races
    return *c;
}

struct ListState {
    std::vector<DeviceInfo> devices;
    pa_threaded_mainloop* loop = nullptr;
};

std::string prop(pa_proplist* p, const char* key) {
    const char* v = p ? pa_proplist_gets(p, key) : nullptr;
    return v ? std::string(v) : std::string();
}

// Serves sinks and sources alike, as both info structs name these fields the same. Strings are
// copied because the server's struct is valid only during the callback. A missing description
// falls back to the name.
template <typename Info>
DeviceInfo fromInfo(const Info* i) {
    DeviceInfo d;
    d.index = i->index;
    d.name = i->name ? i->name : "";
    d.description = i->description ? i->description : d.name;
    d.bus = prop(i->proplist, "device.bus");
    d.deviceClass = prop(i->proplist, "device.class");
    // An unknown port state counts as available, and so does a device without an active port.
    if (i->active_port) d.available = i->active_port->available != PA_PORT_AVAILABLE_NO;
    for (unsigned c = 0; c < i->channel_map.channels && c < PA_CHANNELS_MAX; ++c)
        d.channelPositions.push_back(static_cast<int>(i->channel_map.map[c]));
    for (unsigned c = 0; c < i->volume.channels && c < PA_CHANNELS_MAX; ++c) d.volumes.push_back(i->volume.values[c]);
    return d;
}

void successCb(pa_context*, int success, void* userdata) {
    auto* st = static_cast<std::pair<bool, pa_threaded_mainloop*>*>(userdata);
    st->first = success != 0;
    pa_threaded_mainloop_signal(st->second, 0);
}

// True needs both: the operation ran to its end, and the server reported success through
// successCb.
bool runSuccessOp(const std::function<pa_operation*(pa_context*, pa_context_success_cb_t, void*)>& start) {
    std::pair<bool, pa_threaded_mainloop*> st{false, nullptr};
    Connection& c = shared();
    const bool ran = c.run([&](pa_context* ctx) {
        st.second = c.loop();
        return start(ctx, successCb, &st);
    });
    return ran && st.first;
}

}  // namespace

bool serverHung() { return steadyMs() - g_noAnswerAtMs.load() < kHungRetryMs; }

void noteNoAnswer() { g_noAnswerAtMs = steadyMs(); }

std::optional<std::vector<DeviceInfo>> sinks() {
    ListState st;
    Connection& c = shared();
    const bool ok = c.run([&](pa_context* ctx) {
        st.loop = c.loop();
        return pa_context_get_sink_info_list(
            ctx,
            [](pa_context*, const pa_sink_info* i, int eol, void* u) {
                auto* s = static_cast<ListState*>(u);
                // The callback comes once per device with eol at 0, then a last time with eol set
                // and no device. Only that last call wakes the waiting thread.
                if (eol) {
                    pa_threaded_mainloop_signal(s->loop, 0);
                    return;
                }
                if (i) s->devices.push_back(fromInfo(i));
            },
            &st);
    });
    if (!ok) return std::nullopt;
    return st.devices;
}

std::optional<std::vector<DeviceInfo>> sources() {
    ListState st;
    Connection& c = shared();
    const bool ok = c.run([&](pa_context* ctx) {
        st.loop = c.loop();
        return pa_context_get_source_info_list(
            ctx,
            [](pa_context*, const pa_source_info* i, int eol, void* u) {
                auto* s = static_cast<ListState*>(u);
                if (eol) {
                    pa_threaded_mainloop_signal(s->loop, 0);
                    return;
                }
                if (!i) return;
                DeviceInfo d = fromInfo(i);
                // The server gives PA_INVALID_INDEX here for a source that monitors no sink.
                d.isMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
                s->devices.push_back(std::move(d));
            },
            &st);
    });
    if (!ok) return std::nullopt;
    return st.devices;
}

std::optional<ServerInfo> serverInfo() {
    struct State {
        ServerInfo info;
        // Tells an answer from an operation that finished with a null info, which run() alone
        // would report as success.
        bool got = false;
        pa_threaded_mainloop* loop = nullptr;
    } st;
    Connection& c = shared();
    const bool ok = c.run([&](pa_context* ctx) {
        st.loop = c.loop();
        return pa_context_get_server_info(
            ctx,
            [](pa_context*, const pa_server_info* i, void* u) {
                auto* s = static_cast<State*>(u);
                if (i) {
                    s->info.defaultSink = i->default_sink_name ? i->default_sink_name : "";
                    s->info.defaultSource = i->default_source_name ? i->default_source_name : "";
                    s->got = true;
                }
                pa_threaded_mainloop_signal(s->loop, 0);
            },
            &st);
    });
    if (!ok || !st.got) return std::nullopt;
    return st.info;
}

bool setDefaultSink(const std::string& name) {
    return runSuccessOp([&](pa_context* ctx, pa_context_success_cb_t cb, void* u) {
        return pa_context_set_default_sink(ctx, name.c_str(), cb, u);
    });
}

bool setDefaultSource(const std::string& name) {
    return runSuccessOp([&](pa_context* ctx, pa_context_success_cb_t cb, void* u) {
        return pa_context_set_default_source(ctx, name.c_str(), cb, u);
    });
}

bool setSinkVolume(uint32_t index, double volume, int channel) {
    std::optional<std::vector<DeviceInfo>> all = sinks();
    if (!all) return false;
    auto it = std::find_if(all->begin(), all->end(), [&](const DeviceInfo& d) { return d.index == index; });
    if (it == all->end()) return false;
    // NaN and infinities become 0, since clamp would let NaN through to lround; 1.7 becomes 1.
    const double v = std::clamp(std::isfinite(volume) ? volume : 0.0, 0.0, 1.0);
    const auto level = static_cast<pa_volume_t>(std::lround(v * PA_VOLUME_NORM));
    pa_cvolume cv;
    pa_cvolume_init(&cv);
    // At least one channel, even when the sink reported no volumes; that channel then gets the new
    // level.
    cv.channels = static_cast<uint8_t>(std::clamp<size_t>(it->volumes.size(), 1, PA_CHANNELS_MAX));
    for (unsigned c = 0; c < cv.channels; ++c)
        cv.values[c] = (channel < 0 || static_cast<unsigned>(channel) == c) ? level
                       : c < it->volumes.size()                            ? it->volumes[c]
                                                                           : level;
    // A channel the sink does not have changes nothing; negative values mean all channels and
    // pass.
    if (channel >= static_cast<int>(cv.channels)) return false;
    return runSuccessOp([&](pa_context* ctx, pa_context_success_cb_t cb, void* u) {
        return pa_context_set_sink_volume_by_index(ctx, index, &cv, cb, u);
    });
}

bool setSinkMute(uint32_t index, bool muted) {
    return runSuccessOp([&](pa_context* ctx, pa_context_success_cb_t cb, void* u) {
        return pa_context_set_sink_mute_by_index(ctx, index, muted ? 1 : 0, cb, u);
    });
}

uint32_t stableId(const std::string& name) {
    uint32_t h = 2166136261u;  // FNV-1a
    // Unsigned, so that bytes from 0x80 up are not sign-extended, which would give non-ASCII names
    // other identifiers. The multiplication wraps modulo 2^32 as the hash intends.
    for (unsigned char ch : name) {
        h ^= ch;
        h *= 16777619u;
    }
    return h == 0 ? 1 : h;
}

}  // namespace hv::pulse
