#pragma once
// A time limit on the waits of a PulseAudio threaded main loop: a server that stopped
// answering (stopped, or hung) must not hold the waiting thread for ever. While the deadline
// stands, expired() turns true when it passes and the loop is signalled, so that the
// pa_threaded_mainloop_wait() in progress returns. Make, check and destroy it with the loop
// locked, on a loop that runs.
#include <pulse/pulseaudio.h>

namespace hv::pulse {

class LoopDeadline {
public:
    LoopDeadline(pa_threaded_mainloop* loop, int ms) : loop_(loop), api_(pa_threaded_mainloop_get_api(loop)) {
        struct timeval tv;
        pa_gettimeofday(&tv);
        pa_timeval_add(&tv, static_cast<pa_usec_t>(ms > 0 ? ms : 0) * PA_USEC_PER_MSEC);
        event_ = api_->time_new(api_, &tv, &LoopDeadline::fire, this);
    }
    ~LoopDeadline() {
        if (event_) api_->time_free(event_);
    }
    LoopDeadline(const LoopDeadline&) = delete;
    LoopDeadline& operator=(const LoopDeadline&) = delete;

    bool expired() const { return expired_; }

private:
    static void fire(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto* d = static_cast<LoopDeadline*>(self);
        d->expired_ = true;
        pa_threaded_mainloop_signal(d->loop_, 0);
    }

    pa_threaded_mainloop* loop_;
    pa_mainloop_api* api_;
    pa_time_event* event_ = nullptr;
    bool expired_ = false;
};

}  // namespace hv::pulse
