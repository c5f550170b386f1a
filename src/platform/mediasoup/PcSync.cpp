/*
 * Turns libwebrtc's callback-style peer-connection calls into calls that return their result. Each
 * operation makes its own ref-counted observer around a promise, starts the call, and waits up to
 * kPcTimeoutMs on the matching future. Offers, answers and descriptions report failure as null or
 * false with a text in the optional error argument, while statistics fall back to an empty JSON
 * array. No state is shared between calls.
 */
#include "platform/mediasoup/PcSync.h"

#include <chrono>
#include <future>

#include <api/make_ref_counted.h>
#include <api/set_local_description_observer_interface.h>
#include <api/set_remote_description_observer_interface.h>
#include <api/stats/rtc_stats_collector_callback.h>
#include <api/stats/rtc_stats_report.h>

namespace mediasoup::detail {

namespace {

using DescResult = std::pair<std::unique_ptr<webrtc::SessionDescriptionInterface>, std::string>;

// Serves both offers and answers. A promise takes one value, so this relies on libwebrtc calling
// exactly one of the two callbacks, once.
class CreateObserver : public webrtc::CreateSessionDescriptionObserver {
public:
    std::future<DescResult> future() { return promise_.get_future(); }
    // The raw pointer arrives with ownership. Wrapping it at once means the description is freed
    // with the promise even when the waiting side has already timed out.
    void OnSuccess(webrtc::SessionDescriptionInterface* desc) override {
        promise_.set_value(DescResult(std::unique_ptr<webrtc::SessionDescriptionInterface>(desc), std::string()));
    }
    void OnFailure(webrtc::RTCError error) override { promise_.set_value(DescResult(nullptr, error.message())); }

private:
    std::promise<DescResult> promise_;
};

// An empty string stands for success. The prefix keeps a failure text non-empty even if libwebrtc
// gives no message, so the caller can test for emptiness alone.
class SetLocalObserver : public webrtc::SetLocalDescriptionObserverInterface {
public:
    std::future<std::string> future() { return promise_.get_future(); }
    void OnSetLocalDescriptionComplete(webrtc::RTCError error) override {
        promise_.set_value(error.ok() ? std::string() : std::string("setLocalDescription: ") + error.message());
    }

private:
    std::promise<std::string> promise_;
};

class SetRemoteObserver : public webrtc::SetRemoteDescriptionObserverInterface {
public:
    std::future<std::string> future() { return promise_.get_future(); }
    void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override {
        promise_.set_value(error.ok() ? std::string() : std::string("setRemoteDescription: ") + error.message());
    }

private:
    std::promise<std::string> promise_;
};

class StatsObserver : public webrtc::RTCStatsCollectorCallback {
public:
    std::future<std::string> future() { return promise_.get_future(); }
    // A null report becomes an empty JSON array, so readers get parseable text.
    void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override {
        promise_.set_value(report ? report->ToJson() : std::string("[]"));
    }

private:
    std::promise<std::string> promise_;
};

// False means the wait ran out, not that the operation was cancelled: it may still complete later.
// libwebrtc's own reference keeps the observer and its promise alive for that, and the late result
// is dropped.
template <class T>
bool ready(std::future<T>& f) {
    return f.wait_for(std::chrono::milliseconds(kPcTimeoutMs)) == std::future_status::ready;
}

// Writes error only on failure, so a caller's string keeps its old content on success. A null
// error pointer is allowed.
std::unique_ptr<webrtc::SessionDescriptionInterface> finish(std::future<DescResult>& f, std::string* error) {
    if (!ready(f)) {
        if (error) *error = "timed out";
        return nullptr;
    }
    DescResult r = f.get();
    if (!r.first && error) *error = r.second;
    // A member of a local is not moved implicitly on return, and unique_ptr cannot be copied,
    // hence the explicit move.
    return std::move(r.first);
}

// Timeout and empty text both give the same empty array, so callers cannot tell a slow answer from
// one without data.
std::string statsOrEmpty(std::future<std::string>& f) {
    if (!ready(f)) return "[]";
    std::string s = f.get();
    return s.empty() ? std::string("[]") : s;
}

}  // namespace

std::unique_ptr<webrtc::SessionDescriptionInterface> createOffer(
    webrtc::PeerConnectionInterface* pc, const webrtc::PeerConnectionInterface::RTCOfferAnswerOptions& options,
    std::string* error) {
    auto obs = rtc::make_ref_counted<CreateObserver>();
    auto f = obs->future();
    pc->CreateOffer(obs.get(), options);
    return finish(f, error);
}

std::unique_ptr<webrtc::SessionDescriptionInterface> createAnswer(webrtc::PeerConnectionInterface* pc,
                                                                  std::string* error) {
    auto obs = rtc::make_ref_counted<CreateObserver>();
    auto f = obs->future();
    pc->CreateAnswer(obs.get(), webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
    return finish(f, error);
}

bool setLocalDescription(webrtc::PeerConnectionInterface* pc,
                         std::unique_ptr<webrtc::SessionDescriptionInterface> desc, std::string* error) {
    auto obs = rtc::make_ref_counted<SetLocalObserver>();
    auto f = obs->future();
    // The description is gone for the caller from here on, even when the call fails; use copyOf
    // beforehand if it must be read later.
    pc->SetLocalDescription(std::move(desc), obs);
    if (!ready(f)) {
        if (error) *error = "setLocalDescription timed out";
        return false;
    }
    const std::string e = f.get();
    if (!e.empty() && error) *error = e;
    return e.empty();
}

bool setRemoteDescription(webrtc::PeerConnectionInterface* pc,
                          std::unique_ptr<webrtc::SessionDescriptionInterface> desc, std::string* error) {
    auto obs = rtc::make_ref_counted<SetRemoteObserver>();
    auto f = obs->future();
    pc->SetRemoteDescription(std::move(desc), obs);
    if (!ready(f)) {
        if (error) *error = "setRemoteDescription timed out";
        return false;
    }
    const std::string e = f.get();
    if (!e.empty() && error) *error = e;
    return e.empty();
}

// Covers the whole connection; the two overloads below restrict the report to what concerns one
// sender or one receiver.
std::string statsJson(webrtc::PeerConnectionInterface* pc) {
    auto obs = rtc::make_ref_counted<StatsObserver>();
    auto f = obs->future();
    pc->GetStats(obs.get());
    return statsOrEmpty(f);
}

std::string statsJson(webrtc::PeerConnectionInterface* pc, rtc::scoped_refptr<webrtc::RtpSenderInterface> sender) {
    auto obs = rtc::make_ref_counted<StatsObserver>();
    auto f = obs->future();
    pc->GetStats(sender, obs);
    return statsOrEmpty(f);
}

std::string statsJson(webrtc::PeerConnectionInterface* pc,
                      rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) {
    auto obs = rtc::make_ref_counted<StatsObserver>();
    auto f = obs->future();
    pc->GetStats(receiver, obs);
    return statsOrEmpty(f);
}

// Copies by writing the SDP text and parsing it again with the same type, so only what SDP can
// express survives. The result is null if the text does not parse.
std::unique_ptr<webrtc::SessionDescriptionInterface> copyOf(const webrtc::SessionDescriptionInterface& desc) {
    std::string text;
    desc.ToString(&text);
    return webrtc::CreateSessionDescription(desc.GetType(), text);
}

}  // namespace mediasoup::detail
