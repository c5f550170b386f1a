/*
 * Negotiates media between libwebrtc and a mediasoup router that speaks JSON parameters, by
 * keeping a local model of the remote SDP and applying it to one peer connection per transport. A
 * factory has to be set first; a device is then loaded with the router's capabilities, makes
 * transports, and these make producers and consumers. The public objects are handles on cores: a
 * handle owns its core, while producer and consumer cores refer to their transport's core weakly.
 * Negotiations on one transport run under its op lock, and the first produce or consume to reach
 * that point reports the DTLS parameters through onConnect. A producer exists once the listener
 * has supplied its id, a consumer as soon as its negotiation succeeds.
 */
#include "platform/mediasoup/MediasoupClient.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/SysLog.h"
#include "platform/mediasoup/Ortc.h"
#include "platform/mediasoup/PcSync.h"
#include "platform/mediasoup/Sdp.h"

namespace mediasoup {

namespace {

// Default limit for the blocking produce, changed per transport by setProduceTimeoutMs.
// produceAsync sets no limit of its own.
constexpr int kProduceTimeoutMs = 10000;

// Guards the reference in g_factory, not the factory's own work: readers copy the reference out
// and use it after unlocking.
std::mutex g_factoryMutex;
// Never destroyed: a factory still set at exit must not be released after libwebrtc's threads.
auto* g_factory = new rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>();

// Broken JSON and JSON of another kind both give an empty object, so callers cannot tell them
// apart from a real "{}" and treat all three alike.
QJsonObject parseObject(const std::string& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    return doc.isObject() ? doc.object() : QJsonObject();
}

QJsonArray parseArray(const std::string& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    return doc.isArray() ? doc.array() : QJsonArray();
}

std::string toText(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// appData as given when it is a JSON object, else an empty object.
std::string appDataText(const std::string& appData) { return toText(parseObject(appData)); }

// These are the state names of the W3C WebRTC API. The return after the switch serves a value
// outside the enum, which the int-to-enum cast in getConnectionState would allow.
const char* stateText(webrtc::PeerConnectionInterface::PeerConnectionState s) {
    using S = webrtc::PeerConnectionInterface::PeerConnectionState;
    switch (s) {
    case S::kNew: return "new";
    case S::kConnecting: return "connecting";
    case S::kConnected: return "connected";
    case S::kDisconnected: return "disconnected";
    case S::kFailed: return "failed";
    case S::kClosed: return "closed";
    }
    return "new";
}

// Gives the text for "networkPriority" in the encodings sent to the router. A value outside the
// enum falls back to "low", the WebRTC default.
const char* priorityText(webrtc::Priority p) {
    switch (p) {
    case webrtc::Priority::kVeryLow: return "very-low";
    case webrtc::Priority::kLow: return "low";
    case webrtc::Priority::kMedium: return "medium";
    case webrtc::Priority::kHigh: return "high";
    }
    return "low";
}

void logError(const std::string& where, const std::string& what) {
    sysLog(QStringLiteral("mediasoup %1: %2").arg(QString::fromStdString(where), QString::fromStdString(what)));
}

// Read whenever a configuration is built, so a change reaches peer connections made later and
// leaves existing ones as they are.
std::atomic<bool> g_tcpCandidates{true};

// The produce callback's answer, waited for on the calling thread; on request with the
// thread's Qt event loop running, for an answer that arrives through it.
struct ProduceWait {
    // Guards done, id and dispatcher together. That is what keeps a wake-up from being lost
    // between the check and the sleep.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string id;
    QAbstractEventDispatcher* dispatcher = nullptr;

    // The first value wins and later ones are ignored. Both kinds of waiter are woken: the
    // condition variable for a plain wait, the dispatcher for one that runs the event loop.
    void finish(const std::string& value) {
        std::lock_guard<std::mutex> lock(m);
        if (done) return;
        done = true;
        id = value;
        cv.notify_all();
        if (dispatcher) dispatcher->wakeUp();
    }

    // The id given, or empty on refusal, cancellation or time-out.
    std::string wait(int ms, bool runEventLoop) {
        // One fixed deadline on the steady clock, so neither repeated wake-ups nor a change of the
        // system time stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // A thread without a Qt dispatcher has no loop to run, so it falls back to the plain wait
        // even when the event loop was asked for.
        QAbstractEventDispatcher* d = runEventLoop && QCoreApplication::instance()
                                          ? QAbstractEventDispatcher::instance(QThread::currentThread())
                                          : nullptr;
        // The predicate covers an answer that came before the wait began as well as spurious
        // wake-ups.
        if (!d) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait_until(lock, deadline, [&] { return done; });
            return done ? id : std::string();
        }
        {
            // Published before the first look at done: a finish before this point is seen by the
            // check below, and one after it finds the dispatcher and wakes it.
            std::lock_guard<std::mutex> lock(m);
            dispatcher = d;
        }
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(ms);
        for (;;) {
            {
                // The lock is held for the check only. finish needs it, and finish may be called
                // by an event handled in the processEvents call below, on this same thread.
                std::lock_guard<std::mutex> lock(m);
                if (done || std::chrono::steady_clock::now() >= deadline) break;
            }
            // User input is held back so that a click cannot re-enter the caller while it is
            // blocked here; timers, sockets and queued calls still run.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
        }
        // Clearing the pointer under the lock keeps a late finish from waking a dispatcher this
        // wait no longer uses. An answer that arrived right at the deadline still counts, since
        // done is read again.
        std::lock_guard<std::mutex> lock(m);
        dispatcher = nullptr;
        return done ? id : std::string();
    }
};

}  // namespace

namespace detail {

// Shared state of one Producer. The Producer holds it strongly and the transport's list weakly, so
// a dropped Producer is not kept alive by its transport, nor the transport by it.
struct ProducerCore {
    std::string id, kind, rtpParameters, mid;
    rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track;
    rtc::scoped_refptr<webrtc::RtpSenderInterface> sender;
    std::weak_ptr<TransportCore> transport;
    ProducerListener* listener = nullptr;
    // Null once the Producer's destructor has begun; TransportCore::close then skips the listener
    // call.
    std::atomic<Producer*> owner{nullptr};
    // Set by exchange from either side, Producer::close or TransportCore::close. Whoever sets it
    // first does the closing work, and the other returns at once.
    std::atomic<bool> closed{false};
};

// Receive-side counterpart of ProducerCore, with the same ownership and closing rules. Its
// rtpParameters are the router's text as given, whereas a producer's are computed here.
struct ConsumerCore {
    std::string id, producerId, kind, rtpParameters, mid;
    rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track;
    rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver;
    std::weak_ptr<TransportCore> transport;
    ConsumerListener* listener = nullptr;
    std::atomic<Consumer*> owner{nullptr};
    std::atomic<bool> closed{false};
};

// A producer negotiated locally whose id the listener has not given yet.
struct PendingProduce {
    // Settles the race between the id, a time-out and the transport's close: the one whose
    // exchange finds false goes on to call done, the others do nothing.
    std::atomic<bool> finished{false};
    ProducerListener* listener = nullptr;
    rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track;
    rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver;
    rtc::scoped_refptr<webrtc::RtpSenderInterface> sender;
    std::string kind, rtpParameters, mid;
    std::function<void(std::unique_ptr<Producer>)> done;
};

// The working part of a transport: peer connection, model of the remote side and the observer for
// both directions. It can outlive its Transport, because the callback handed to onProduce keeps it
// alive; owner therefore tells separately whether the Transport still exists.
struct TransportCore : public webrtc::PeerConnectionObserver {
    bool send = false;
    std::string id;
    // Not owned and called without a null check; makeCore refuses a null listener, and the pointer
    // has to stay valid as long as the Transport.
    TransportListener* listener = nullptr;
    std::atomic<Transport*> owner{nullptr};
    // This transport's own parsed copy of the device's extended capabilities, taken at creation.
    QJsonObject extended;
    // The "role" of the router's DTLS parameters, or "auto" when it is absent.
    QString serverRole;
    sdp::RemoteSdp remote;
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc;

    // Negotiations run one at a time; recursive so that a listener may close the transport
    // from inside its callback.
    std::recursive_mutex op;
    // Atomic because the observer callback and the getters read it without taking op.
    std::atomic<bool> closed{false};
    std::atomic<int> state{int(webrtc::PeerConnectionInterface::PeerConnectionState::kNew)};
    // Guarded by op. It is set at the first onConnect and not reset, so a transport announces its
    // DTLS parameters once.
    bool transportReady = false;
    bool probatorAdded = false;
    // Next candidate for a generated consumer mid. It moves on with each consume that gets past
    // the codec check, even when the router's own mid was used.
    int nextMid = 0;
    std::atomic<bool> produceRunsEventLoop{false};
    std::atomic<int> produceTimeoutMs{kProduceTimeoutMs};

    // Guards just the three lists below. It may be taken while op is held, but op is not to be
    // taken while holding it, or two threads could deadlock.
    std::mutex listMutex;
    std::vector<std::weak_ptr<ProducerCore>> producers;
    std::vector<std::weak_ptr<ConsumerCore>> consumers;
    // Producers waiting for their id.
    std::vector<std::shared_ptr<PendingProduce>> pendingProduces;

    // The peer connection keeps a raw pointer to this object as its observer, so it is closed and
    // released before the members it reports to are destroyed.
    ~TransportCore() override {
        if (pc) pc->Close();
        pc = nullptr;
    }

    // PeerConnectionObserver, on libwebrtc's signalling thread.
    void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
    void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
    void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
    void OnIceCandidate(const webrtc::IceCandidateInterface*) override {}
    // The state is stored even after close, so getConnectionState stays current, but the listener
    // hears nothing more. As close sets the flag before closing the peer connection, a local close
    // is not reported here.
    void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState s) override {
        state = int(s);
        if (closed) return;
        if (Transport* t = owner.load()) listener->onConnectionStateChange(t, stateText(s));
    }

    // The local DTLS role that follows from the router's announced role.
    QString localRoleFor() const { return serverRole == "client" ? QStringLiteral("server") : QStringLiteral("client"); }

    // Both callers run this under op before setLocalDescription, so the router is told our
    // fingerprints and role before the transport starts. The flag is set before the callback, so a
    // nested call cannot announce twice.
    void connectOnce(const webrtc::SessionDescriptionInterface& local, const QString& role) {
        if (transportReady) return;
        transportReady = true;
        const std::string dtls = toText(sdp::dtlsParameters(local, role));
        if (Transport* t = owner.load()) listener->onConnect(t, dtls);
    }

    // Send side: a new local offer and the remote answer for every section.
    bool renegotiateSend(std::string* error, bool iceRestart = false) {
        // Order matters: the local offer has to be applied before the remote answer is, since an
        // answer is valid only for a pending offer. The remote text comes from the current model,
        // so callers change their sections there first.
        webrtc::PeerConnectionInterface::RTCOfferAnswerOptions opts;
        opts.ice_restart = iceRestart;
        auto offer = detail::createOffer(pc.get(), opts, error);
        if (!offer || !detail::setLocalDescription(pc.get(), std::move(offer), error)) return false;
        return detail::setRemoteDescription(pc.get(), sdp::parse(webrtc::SdpType::kAnswer, remote.text(), error),
                                            error);
    }

    // Receive side: the remote offer again and a new local answer.
    bool renegotiateRecv(std::string* error) {
        // The mirror image of the send side: our model plays the router's offer, so it is applied
        // first and libwebrtc then produces the answer to it.
        auto offer = sdp::parse(webrtc::SdpType::kOffer, remote.text(), error);
        if (!offer || !detail::setRemoteDescription(pc.get(), std::move(offer), error)) return false;
        auto answer = detail::createAnswer(pc.get(), error);
        return answer && detail::setLocalDescription(pc.get(), std::move(answer), error);
    }

    // The flag goes up first, so a call that later gets op sees it and backs off. Work then goes
    // from the lists to the peer connection to the callbacks, and this function holds neither lock
    // while calling out, so a listener may call back in.
    void close() {
        bool expected = false;
        if (!closed.compare_exchange_strong(expected, true)) return;
        std::vector<std::shared_ptr<PendingProduce>> waits;
        std::vector<std::shared_ptr<ProducerCore>> ps;
        std::vector<std::shared_ptr<ConsumerCore>> cs;
        {
            // The weak entries are turned into strong ones here so that each core survives until
            // its callback is done. Producers and consumers already destroyed drop out.
            std::lock_guard<std::mutex> lock(listMutex);
            waits.swap(pendingProduces);
            for (auto& w : producers)
                if (auto p = w.lock()) ps.push_back(p);
            for (auto& w : consumers)
                if (auto c = w.lock()) cs.push_back(c);
            producers.clear();
            consumers.clear();
        }
        {
            // Waits for a negotiation running on another thread. When the listener closes from
            // inside a callback made under op, the same thread passes because the mutex is
            // recursive.
            std::lock_guard<std::recursive_mutex> lock(op);
            if (pc) pc->Close();
        }
        // Producers still waiting for their id end with the transport.
        for (auto& w : waits)
            if (!w->finished.exchange(true) && w->done) w->done(nullptr);
        for (auto& p : ps) {
            // Setting the flag here also turns the later Producer::close into a no-op. One that
            // was closed beforehand gets no onTransportClose.
            if (p->closed.exchange(true)) continue;
            if (Producer* o = p->owner.load(); o && p->listener) p->listener->onTransportClose(o);
        }
        for (auto& c : cs) {
            if (c->closed.exchange(true)) continue;
            if (Consumer* o = c->owner.load(); o && c->listener) c->listener->onTransportClose(o);
        }
    }

    // Expects p.closed to be set already by the caller. Sending is stopped, the section is
    // disabled in the remote model, and a new offer and answer carry the change; failures are
    // logged and the producer stays closed.
    void closeProducer(ProducerCore& p) {
        std::lock_guard<std::recursive_mutex> lock(op);
        if (closed) return;
        std::string error;
        if (p.sender) {
            p.sender->SetTrack(nullptr);
            // Under Unified Plan this stops the sending but leaves the transceiver and its
            // m-section in place, which is why the section is disabled below and not deleted.
            auto r = pc->RemoveTrackOrError(p.sender);
            if (!r.ok()) logError("closeProducer", r.message());
        }
        remote.disableSection(p.mid);
        if (!renegotiateSend(&error)) logError("closeProducer", error);
    }

    // There is no local track to remove: offering the section again as disabled is enough to end
    // the reception.
    void closeConsumer(ConsumerCore& c) {
        std::lock_guard<std::recursive_mutex> lock(op);
        if (closed) return;
        std::string error;
        remote.disableSection(c.mid);
        if (!renegotiateRecv(&error)) logError("closeConsumer", error);
    }
};

}  // namespace detail

// ---- Mediasoupclient ----

void Mediasoupclient::initializePCWithFactory(rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    *g_factory = std::move(factory);
}

// Returns a counted reference, so a caller's factory stays alive even if another is set meanwhile.
// It is null until initializePCWithFactory has been called.
rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> Mediasoupclient::factory() {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    return *g_factory;
}

void Mediasoupclient::setTcpCandidates(bool enabled) { g_tcpCandidates = enabled; }

// Used both for transports and for the capability probe, so the probe sees the same settings the
// real connections have. No ICE servers are set here; updateIceServers adds them.
webrtc::PeerConnectionInterface::RTCConfiguration Mediasoupclient::rtcConfiguration() {
    webrtc::PeerConnectionInterface::RTCConfiguration config;
    config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
    // All sections share one ICE and DTLS transport, which is why a single onConnect is enough for
    // any number of producers or consumers.
    config.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
    config.rtcp_mux_policy = webrtc::PeerConnectionInterface::kRtcpMuxPolicyRequire;
    config.tcp_candidate_policy = g_tcpCandidates ? webrtc::PeerConnectionInterface::kTcpCandidatePolicyEnabled
                                                  : webrtc::PeerConnectionInterface::kTcpCandidatePolicyDisabled;
    // The remote answer never allows mixed header extensions; offering them would flip the
    // setting on every renegotiation and make libwebrtc rebuild its video send stream.
    config.offer_extmap_allow_mixed = false;
    return config;
}

// ---- MediasoupDevice ----

namespace {

// Creating a peer connection needs an observer. The probe applies no description, so there is
// nothing worth reacting to.
class ProbeObserver : public webrtc::PeerConnectionObserver {
public:
    void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
    void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
    void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
    void OnIceCandidate(const webrtc::IceCandidateInterface*) override {}
};

// The codecs and header extensions this build of libwebrtc offers.
QJsonObject probeLocalCapabilities(webrtc::PeerConnectionFactoryInterface* factory, std::string* error) {
    // Declared before the peer connection so that it is destroyed after it.
    ProbeObserver observer;
    webrtc::PeerConnectionDependencies deps(&observer);
    auto made = factory->CreatePeerConnectionOrError(Mediasoupclient::rtcConfiguration(), std::move(deps));
    if (!made.ok()) {
        *error = made.error().message();
        return {};
    }
    auto pc = made.MoveValue();
    // An offer lists the codecs of the kinds it has sections for, so one transceiver of each kind
    // is needed to see them all.
    pc->AddTransceiver(cricket::MEDIA_TYPE_AUDIO);
    pc->AddTransceiver(cricket::MEDIA_TYPE_VIDEO);
    // The offer is only read and not applied, so the probe starts no ICE gathering.
    auto offer = detail::createOffer(pc.get(), {}, error);
    pc->Close();
    if (!offer) return {};
    return sdp::rtpCapabilities(*offer);
}

}  // namespace

MediasoupDevice::MediasoupDevice() = default;
MediasoupDevice::~MediasoupDevice() = default;

// Succeeds once per device; a second call returns false and changes nothing. The members are
// written only after every check has passed, so a failed load leaves the device unloaded and may
// be tried again.
bool MediasoupDevice::load(const std::string& routerRtpCapabilities) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loaded_) return false;
    auto factory = Mediasoupclient::factory();
    if (!factory) {
        logError("load", "no peer connection factory");
        return false;
    }
    QJsonObject router = parseObject(routerRtpCapabilities);
    if (!ortc::normaliseRtpCapabilities(router)) {
        logError("load", "router capabilities without codecs");
        return false;
    }
    std::string error;
    QJsonObject local = probeLocalCapabilities(factory.get(), &error);
    if (local.isEmpty()) {
        logError("load", error);
        return false;
    }
    // Has to come before the next line, which computes the common capabilities from local; added
    // later, the NACK entry would not be considered.
    ortc::addNackSupportForOpus(local);
    const QJsonObject extended = ortc::extendedRtpCapabilities(local, router);
    extended_ = toText(extended);
    recvCaps_ = toText(ortc::recvRtpCapabilities(extended));
    // Computed once here, so canProduce answers without parsing the stored text again.
    canAudio_ = ortc::canSend("audio", extended);
    canVideo_ = ortc::canSend("video", extended);
    loaded_ = true;
    return true;
}

// False before load and for any kind other than the exact lower-case "audio" and "video".
bool MediasoupDevice::canProduce(const std::string& kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loaded_) return false;
    if (kind == "audio") return canAudio_;
    if (kind == "video") return canVideo_;
    return false;
}

// Empty before load, unlike extendedRtpCapabilities, which gives "{}" then.
std::string MediasoupDevice::getRtpCapabilities() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recvCaps_;
}

std::string MediasoupDevice::extendedRtpCapabilities() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return extended_.empty() ? "{}" : extended_;
}

// Common part of both create functions. Any failure returns null, and the half-built core is freed
// with its shared pointer.
std::shared_ptr<detail::TransportCore> MediasoupDevice::makeCore(bool send, TransportListener* listener,
                                                                 const std::string& id,
                                                                 const std::string& iceParameters,
                                                                 const std::string& iceCandidates,
                                                                 const std::string& dtlsParameters) {
    if (!loaded_ || !listener) return nullptr;
    auto factory = Mediasoupclient::factory();
    if (!factory) return nullptr;
    auto core = std::make_shared<detail::TransportCore>();
    core->send = send;
    core->id = id;
    core->listener = listener;
    // extendedRtpCapabilities takes mutex_ itself, and that mutex is not recursive, so makeCore
    // cannot be called with it held.
    core->extended = parseObject(extendedRtpCapabilities());
    const QJsonObject dtls = parseObject(dtlsParameters);
    QString error;
    if (!core->remote.setTransport(parseObject(iceParameters), parseArray(iceCandidates), dtls, &error)) {
        logError("createTransport", error.toStdString());
        return nullptr;
    }
    core->serverRole = dtls.value("role").toString("auto");
    // The setup value describes the remote side: a router that is DTLS "client" is "active", one
    // that is "server" is "passive". For "auto" on the send side, "passive" makes us the client,
    // which agrees with localRoleFor; on the receive side "actpass" leaves the choice to
    // libwebrtc's answer.
    if (core->serverRole == "client")
        core->remote.setSetup("active");
    else if (core->serverRole == "server")
        core->remote.setSetup("passive");
    else
        // "auto": as answerer the router takes the server side; as offerer it lets us choose.
        core->remote.setSetup(send ? "passive" : "actpass");

    // The peer connection gets the core as a raw observer pointer, so the core must not be freed
    // before the connection is closed; its destructor sees to that.
    webrtc::PeerConnectionDependencies deps(core.get());
    auto made = factory->CreatePeerConnectionOrError(Mediasoupclient::rtcConfiguration(), std::move(deps));
    if (!made.ok()) {
        logError("createTransport", made.error().message());
        return nullptr;
    }
    core->pc = made.MoveValue();
    return core;
}

// The last three strings are accepted and ignored. The listener is stored as its base type, and
// startProduce casts it back, which is valid because send transports get theirs from here as a
// SendTransportListener.
std::unique_ptr<SendTransport> MediasoupDevice::createSendTransport(
    SendTransportListener* listener, const std::string& id, const std::string& iceParameters,
    const std::string& iceCandidates, const std::string& dtlsParameters, const std::string&, const std::string&,
    const std::string&) {
    auto core = makeCore(true, listener, id, iceParameters, iceCandidates, dtlsParameters);
    if (!core) return nullptr;
    std::unique_ptr<SendTransport> t(new SendTransport(core));
    return t;
}

// As for createSendTransport, the last three strings have no effect.
std::unique_ptr<RecvTransport> MediasoupDevice::createRecvTransport(
    RecvTransportListener* listener, const std::string& id, const std::string& iceParameters,
    const std::string& iceCandidates, const std::string& dtlsParameters, const std::string&, const std::string&,
    const std::string&) {
    auto core = makeCore(false, listener, id, iceParameters, iceCandidates, dtlsParameters);
    if (!core) return nullptr;
    std::unique_ptr<RecvTransport> t(new RecvTransport(core));
    return t;
}

// ---- Transport ----

Transport::Transport(std::shared_ptr<detail::TransportCore> core) : core_(std::move(core)) { core_->owner = this; }

// The core may live on in a produce callback the listener still holds. Clearing owner keeps such a
// late callback from reaching this object.
Transport::~Transport() {
    core_->close();
    core_->owner = nullptr;
}

std::string Transport::getId() const { return core_->id; }

// Replaces the whole server list. An entry may be a plain URL string or an object whose "urls" is
// one string or an array; an object with two urls becomes one server with two addresses and shared
// credentials. Text that is not a JSON array leaves the list empty.
void Transport::updateIceServers(const std::string& iceServers) {
    std::lock_guard<std::recursive_mutex> lock(core_->op);
    if (core_->closed) return;
    // Starts from the configuration in force, because SetConfiguration refuses changes to fields
    // that are fixed at creation.
    webrtc::PeerConnectionInterface::RTCConfiguration config = core_->pc->GetConfiguration();
    config.servers.clear();
    for (const QJsonValue& v : parseArray(iceServers)) {
        webrtc::PeerConnectionInterface::IceServer server;
        if (v.isString()) {
            server.urls.push_back(v.toString().toStdString());
        } else if (v.isObject()) {
            const QJsonObject o = v.toObject();
            const QJsonValue urls = o.value("urls");
            if (urls.isString()) server.urls.push_back(urls.toString().toStdString());
            // Does nothing when "urls" is a single string, as toArray then gives an empty array,
            // so the two forms cannot add the same url twice.
            for (const QJsonValue& u : urls.toArray()) server.urls.push_back(u.toString().toStdString());
            server.username = o.value("username").toString().toStdString();
            server.password = o.value("credential").toString().toStdString();
        }
        if (!server.urls.empty()) config.servers.push_back(server);
    }
    const webrtc::RTCError e = core_->pc->SetConfiguration(config);
    if (!e.ok()) logError("updateIceServers", e.message());
}

// Stores the router's new ICE credentials in the remote model, then renegotiates so that both
// sides change theirs. Errors are logged and not returned.
void Transport::restartIce(const std::string& iceParameters) {
    std::lock_guard<std::recursive_mutex> lock(core_->op);
    if (core_->closed) return;
    if (!core_->remote.updateIceParameters(parseObject(iceParameters))) {
        logError("restartIce", "invalid iceParameters");
        return;
    }
    // The new parameters are already in the model, so the first produce or consume will use them.
    if (core_->remote.sectionCount() == 0) return;  // nothing negotiated yet
    std::string error;
    // As answerer the new remote credentials alone make libwebrtc answer with new ones.
    const bool ok = core_->send ? core_->renegotiateSend(&error, true) : core_->renegotiateRecv(&error);
    if (!ok) logError("restartIce", error);
}

void Transport::close() { core_->close(); }

bool Transport::isClosed() const { return core_->closed; }

std::string Transport::getConnectionState() const {
    return stateText(webrtc::PeerConnectionInterface::PeerConnectionState(core_->state.load()));
}

// "[]" keeps the result a valid JSON array for callers once the transport is closed.
std::string Transport::getStats() const {
    if (core_->closed) return "[]";
    return detail::statsJson(core_->pc.get());
}

namespace {
// A null description, as before the first negotiation, gives an empty string, the same as a closed
// transport does.
std::string descriptionText(const webrtc::SessionDescriptionInterface* d) {
    std::string out;
    if (d) d->ToString(&out);
    return out;
}
}  // namespace

// Under the negotiation lock, so that no negotiation replaces the description being read.
std::string Transport::getRemoteDescription() const {
    std::lock_guard<std::recursive_mutex> lock(core_->op);
    return core_->closed ? std::string() : descriptionText(core_->pc->remote_description());
}

std::string Transport::getLocalDescription() const {
    std::lock_guard<std::recursive_mutex> lock(core_->op);
    return core_->closed ? std::string() : descriptionText(core_->pc->local_description());
}

// ---- SendTransport ----

namespace {

// A producer that got no id takes its section back from the negotiation.
void undoProduce(detail::TransportCore& c, const rtc::scoped_refptr<webrtc::RtpSenderInterface>& sender,
                 const rtc::scoped_refptr<webrtc::RtpTransceiverInterface>& transceiver, const std::string& why) {
    // The caller has to hold op, since the peer connection and the remote model are both changed
    // here.
    logError("produce", why);
    if (c.closed) return;
    sender->SetTrack(nullptr);
    c.pc->RemoveTrackOrError(sender);
    // A transceiver has a mid only after setLocalDescription has succeeded; before that, nothing
    // about it has reached the remote model.
    if (auto mid = transceiver->mid()) {
        c.remote.disableSection(*mid);
        std::string e;
        // Renegotiates only if the section had been added to the model, which is not so when the
        // failure came before sendSection.
        if (c.remote.hasSection(*mid) && !c.renegotiateSend(&e)) logError("produce", e);
    }
}

}  // namespace

// The id came (empty: refused, or given up): the producer is made, or its section given back.
// Once per pending produce; its done runs outside the transport's lock.
void SendTransport::finishProduce(const std::shared_ptr<detail::TransportCore>& core,
                                  const std::shared_ptr<detail::PendingProduce>& pending, const std::string& producerId) {
    if (pending->finished.exchange(true)) return;
    detail::TransportCore& c = *core;
    {
        // Taken off the list so that a later transport close does not handle it again. If close
        // has already emptied the list, the erase finds nothing.
        std::lock_guard<std::mutex> l(c.listMutex);
        auto& v = c.pendingProduces;
        v.erase(std::remove(v.begin(), v.end(), pending), v.end());
    }
    std::unique_ptr<Producer> out;
    {
        std::lock_guard<std::recursive_mutex> lock(c.op);
        // On a closed transport out stays null, so done reports failure even though an id may have
        // come.
        if (!c.closed) {
            if (producerId.empty()) {
                undoProduce(c, pending->sender, pending->transceiver, "no producer id");
            } else {
                auto pcore = std::make_shared<detail::ProducerCore>();
                pcore->id = producerId;
                pcore->kind = pending->kind;
                pcore->rtpParameters = pending->rtpParameters;
                pcore->mid = pending->mid;
                pcore->track = pending->track;
                pcore->sender = pending->sender;
                pcore->transport = core;
                pcore->listener = pending->listener;
                {
                    std::lock_guard<std::mutex> l(c.listMutex);
                    c.producers.push_back(pcore);
                }
                out.reset(new Producer(pcore));
            }
        }
    }
    if (pending->done) pending->done(std::move(out));
}

// Negotiates the track locally, then asks the listener for an id. A failure before the pending
// entry exists calls done with null and returns null; after that the outcome comes through
// finishProduce or the transport's close.
std::shared_ptr<detail::PendingProduce> SendTransport::startProduce(
    ProducerListener* listener, rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
    const std::vector<webrtc::RtpEncodingParameters>& encodings, const std::string& codecOptions,
    const std::string& codec, const std::string& appData, ProduceDone done) {
    // Keeps the core alive to the end of the function even if a callback destroys this
    // SendTransport.
    const std::shared_ptr<detail::TransportCore> core = core_;
    detail::TransportCore& c = *core;
    // Calls the caller's done, so op must be released first. An empty reason logs nothing: it is
    // used where the transport is closed, the track is missing or undoProduce has already logged.
    auto fail = [&](const std::string& why) -> std::shared_ptr<detail::PendingProduce> {
        if (!why.empty()) logError("produce", why);
        if (done) done(nullptr);
        return nullptr;
    };
    std::unique_lock<std::recursive_mutex> lock(c.op);
    if (c.closed || !track) {
        lock.unlock();
        return fail({});
    }
    const QString kind = QString::fromStdString(track->kind());
    if (!ortc::canSend(kind, c.extended)) {
        lock.unlock();
        return fail("cannot produce " + kind.toStdString());
    }
    // Two sets for the same track: sending is what the router gets in onProduce, sendingRemote is
    // what the remote answer is built from. Both are reduced by the same codec choice so that they
    // stay in step.
    QJsonObject sending = ortc::sendingRtpParameters(kind, c.extended);
    QJsonObject sendingRemote = ortc::sendingRemoteRtpParameters(kind, c.extended);
    const QJsonObject preferred = parseObject(codec);
    // Null means no preference. A codec text that is not a JSON object counts as none.
    const QJsonObject* want = preferred.isEmpty() ? nullptr : &preferred;
    sending["codecs"] = ortc::reduceCodecs(sending.value("codecs").toArray(), want);
    sendingRemote["codecs"] = ortc::reduceCodecs(sendingRemote.value("codecs").toArray(), want);
    if (sending.value("codecs").toArray().isEmpty() || sendingRemote.value("codecs").toArray().isEmpty()) {
        lock.unlock();
        return fail("no matching codec");
    }

    std::string error;
    webrtc::RtpTransceiverInit init;
    init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
    init.stream_ids = {"0"};
    if (!encodings.empty()) init.send_encodings = encodings;
    auto added = c.pc->AddTransceiver(track, init);
    if (!added.ok()) {
        lock.unlock();
        return fail(added.error().message());
    }
    rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver = added.MoveValue();
    rtc::scoped_refptr<webrtc::RtpSenderInterface> sender = transceiver->sender();
    // For failures once the transceiver exists: the section is given back while op is still held,
    // then done is called without the lock.
    auto undo = [&](const std::string& why) {
        undoProduce(c, sender, transceiver, why);
        lock.unlock();
        return fail({});
    };

    auto offer = detail::createOffer(c.pc.get(), {}, &error);
    if (!offer) return undo(error);
    // setLocalDescription takes ownership of the offer, while the DTLS and stream parameters are
    // still needed afterwards, so a copy is kept.
    auto offerCopy = detail::copyOf(*offer);
    c.connectOnce(*offerCopy, c.localRoleFor());
    // The listener may have closed the transport inside onConnect. The peer connection is closed
    // then, so there is nothing to undo.
    if (c.closed) {
        lock.unlock();
        return fail({});
    }
    if (!detail::setLocalDescription(c.pc.get(), std::move(offer), &error)) return undo(error);
    // libwebrtc assigns the mid when the local description is applied, so it cannot be read any
    // earlier.
    const auto mid = transceiver->mid();
    if (!mid) return undo("no mid after setLocalDescription");

    if (!sdp::fillSendParameters(*offerCopy, *mid, sending)) return undo("no stream in the local offer");
    // Merges the first requested encoding into the first entry taken from the offer. Optional
    // limits are written only when set: a max_bitrate_bps of 500000 with no frame rate adds
    // "maxBitrate": 500000 and no "maxFramerate".
    if (!encodings.empty()) {
        QJsonArray encs = sending.value("encodings").toArray();
        QJsonObject e = encs[0].toObject();
        const webrtc::RtpEncodingParameters& p = encodings.front();
        e["active"] = p.active;
        e["networkPriority"] = priorityText(p.network_priority);
        if (p.max_bitrate_bps) e["maxBitrate"] = *p.max_bitrate_bps;
        if (p.max_framerate) e["maxFramerate"] = *p.max_framerate;
        if (p.scale_resolution_down_by) e["scaleResolutionDownBy"] = *p.scale_resolution_down_by;
        encs[0] = e;
        sending["encodings"] = encs;
    }
    // Comes before sendSection because it may change sendingRemote, from which the section is
    // made.
    sdp::applyCodecOptions(sending, sendingRemote, parseObject(codecOptions));
    c.remote.sendSection(*mid, kind, sendingRemote);
    auto answer = sdp::parse(webrtc::SdpType::kAnswer, c.remote.text(), &error);
    if (!answer) return undo("remote answer: " + error);
    if (!detail::setRemoteDescription(c.pc.get(), std::move(answer), &error)) return undo(error);

    auto pending = std::make_shared<detail::PendingProduce>();
    pending->listener = listener;
    pending->track = track;
    pending->transceiver = transceiver;
    pending->sender = sender;
    pending->kind = kind.toStdString();
    pending->rtpParameters = toText(sending);
    pending->mid = *mid;
    pending->done = std::move(done);
    {
        std::lock_guard<std::mutex> l(c.listMutex);
        // Listed before onProduce is called, so a transport closed while the id is awaited finds
        // the entry and ends it with null.
        c.pendingProduces.push_back(pending);
    }
    // Read under op but used after unlocking, so the listener can answer, close the transport or
    // wait for another thread without holding up negotiations.
    Transport* owner = c.owner.load();
    lock.unlock();
    // The id may come at once (inside this call) or later, from any thread.
    if (owner)
        static_cast<SendTransportListener*>(c.listener)
            ->onProduce(static_cast<SendTransport*>(owner), pending->kind, pending->rtpParameters, appDataText(appData),
                        [core, pending](const std::string& producerId) { finishProduce(core, pending, producerId); });
    else
        finishProduce(core, pending, {});
    // May be finished already, if the listener gave the id inside onProduce.
    return pending;
}

void SendTransport::produceAsync(ProducerListener* listener, rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
                                 const std::vector<webrtc::RtpEncodingParameters>& encodings,
                                 const std::string& codecOptions, const std::string& codec, const std::string& appData,
                                 ProduceDone done) {
    // The returned entry is dropped because nothing here waits for it: the listener's answer or
    // the transport's close completes it.
    startProduce(listener, std::move(track), encodings, codecOptions, codec, appData, std::move(done));
}

std::unique_ptr<Producer> SendTransport::produce(ProducerListener* listener,
                                                 rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
                                                 const std::vector<webrtc::RtpEncodingParameters>& encodings,
                                                 const std::string& codecOptions, const std::string& codec,
                                                 const std::string& appData) {
    // Shared with the done callback, which may still be running on another thread when the wait
    // gives up, so it cannot live on this stack.
    struct Result {
        std::mutex m;
        std::unique_ptr<Producer> producer;
    };
    auto result = std::make_shared<Result>();
    auto wait = std::make_shared<ProduceWait>();
    auto pending = startProduce(listener, std::move(track), encodings, codecOptions, codec, appData,
                                [result, wait](std::unique_ptr<Producer> p) {
                                    {
                                        std::lock_guard<std::mutex> l(result->m);
                                        result->producer = std::move(p);
                                    }
                                    // Any non-empty text will do, since the wait treats an empty
                                    // one as a time-out. The producer itself, or null for a
                                    // refusal, travels in result, which is why it is stored first.
                                    wait->finish("done");
                                });
    // Given up after the time-out: the section goes back, as for a refusal.
    if (pending && wait->wait(core_->produceTimeoutMs, core_->produceRunsEventLoop).empty())
        finishProduce(core_, pending, {});
    std::lock_guard<std::mutex> l(result->m);
    return std::move(result->producer);
}

// Needed when the answer to onProduce is delivered by the event loop of the thread that calls
// produce; a plain wait would block that delivery until the time-out.
void SendTransport::setProduceRunsEventLoop(bool on) { core_->produceRunsEventLoop = on; }
void SendTransport::setProduceTimeoutMs(int ms) { core_->produceTimeoutMs = ms; }

// ---- RecvTransport ----

namespace {

// Once the router sends video it probes the bandwidth toward us on a stream of its own:
// without a section for it libwebrtc drops the probes, and the transport-wide feedback counts
// them lost, so the router holds its estimate low. Added once per transport, in the first
// video consumer's negotiation, so that no probe of that consumer's router finds it missing;
// a failure costs only the probes. It comes after the consumer's section: libwebrtc merges
// the offer's codecs section by section, and a probe codec seen first takes the place of the
// consumer's equal media codec, whose RTX then has no partner and is left out of the answer,
// so that retransmissions were dropped. A consumer whose negotiation fails takes the section
// back with it (dropProbatorSection), and the next video consumer brings it again, in the
// place the failed one left.
bool addProbatorSection(detail::TransportCore& c, const QJsonObject& videoParams) {
    // Derived from this consumer's own parameters; an empty result means no codec to probe with.
    const QJsonObject params = ortc::probatorRtpParameters(videoParams);
    QString why;
    if (params.isEmpty() || !c.remote.recvSection(ortc::kProbatorMid, QStringLiteral("video"), params,
                                                  ortc::kProbatorMid, ortc::kProbatorMid, &why, true)) {
        logError("probator", why.isEmpty() ? std::string("no media codec") : why.toStdString());
        return false;
    }
    // Set only on success, so after a failure the next video consumer tries again.
    c.probatorAdded = true;
    return true;
}

void dropProbatorSection(detail::TransportCore& c) {
    // Disables the section and clears the flag together; with the flag left set, no later consumer
    // would bring the probation section back.
    c.remote.disableSection(ortc::kProbatorMid);
    c.probatorAdded = false;
}

}  // namespace

// Adds the router's stream to the remote offer, answers it and binds the consumer to the
// transceiver with the same mid. Every failure returns null and is told to the caller alone, not
// to the listener; appData is not used.
std::unique_ptr<Consumer> RecvTransport::consume(ConsumerListener* listener, const std::string& id,
                                                 const std::string& producerId, const std::string& kind,
                                                 const std::string& rtpParameters, const std::string& appData) {
    detail::TransportCore& c = *core_;
    std::lock_guard<std::recursive_mutex> lock(c.op);
    if (c.closed) return nullptr;
    if (kind != "audio" && kind != "video") {
        logError("consume", "invalid kind");
        return nullptr;
    }
    const QJsonObject params = parseObject(rtpParameters);
    // The router must send a codec this device announced.
    bool known = false;
    const QJsonArray codecs = params.value("codecs").toArray();
    for (const QJsonValue& v : codecs) {
        const QJsonObject codec = v.toObject();
        // Only the first codec that is not RTX is compared, hence the break after the inner loop.
        if (ortc::isRtx(codec)) continue;
        for (const QJsonValue& ev : c.extended.value("codecs").toArray()) {
            const QJsonObject ec = ev.toObject();
            // The defaults -1 and -2 differ on purpose: if both payload types are missing they
            // still do not match. With both at 101 the mime types decide, compared without regard
            // to case.
            if (ec.value("remotePayloadType").toInt(-1) == codec.value("payloadType").toInt(-2) &&
                ec.value("mimeType").toString().toLower() == codec.value("mimeType").toString().toLower())
                known = true;
        }
        break;
    }
    if (!known) {
        logError("consume", "unsupported rtpParameters");
        return nullptr;
    }
    // The probation stream's mid stays its own, whether or not its section is there yet.
    auto taken = [&](const std::string& m) { return m == ortc::kProbatorMid || c.remote.hasSection(m); };
    // The router's mid is kept if it is a valid token and free. Otherwise a number is used: with
    // nextMid at 0 and "0" taken, the loop yields "1", and nextMid ends at 2.
    std::string mid = params.value("mid").toString().toStdString();
    if (mid.empty() || !sdp::isToken(QString::fromStdString(mid))) mid = std::to_string(c.nextMid);
    while (taken(mid)) mid = std::to_string(++c.nextMid);
    ++c.nextMid;

    // Audio and video with the same cname get the same stream id, and libwebrtc synchronises
    // tracks that share a stream. Text that is not a token could break the SDP line it is written
    // into, so a fixed name replaces it.
    QString streamId = params.value("rtcp").toObject().value("cname").toString();
    if (!sdp::isToken(streamId)) streamId = QStringLiteral("mediasoup-stream");
    QString trackId = QString::fromStdString(id);
    if (!sdp::isToken(trackId)) trackId = QStringLiteral("consumer-%1").arg(QString::fromStdString(mid));
    QString why;
    if (!c.remote.recvSection(mid, QString::fromStdString(kind), params, streamId, trackId, &why)) {
        logError("consume", why.toStdString());
        return nullptr;
    }
    // True only when this very call added the section, so a failure takes back its own section and
    // not one an earlier consumer relies on. If adding it fails, the consumer still goes ahead.
    const bool withProbator = kind == "video" && !c.probatorAdded && addProbatorSection(c, params);
    std::string error;
    // Disables the sections in the remote model only, without renegotiating; the next negotiation
    // on this transport carries the change.
    auto fail = [&](const std::string& what) -> std::unique_ptr<Consumer> {
        logError("consume", what);
        c.remote.disableSection(mid);
        if (withProbator) dropProbatorSection(c);
        return nullptr;
    };
    auto offer = sdp::parse(webrtc::SdpType::kOffer, c.remote.text(), &error);
    if (!offer) return fail("remote offer: " + error);
    if (!detail::setRemoteDescription(c.pc.get(), std::move(offer), &error)) return fail(error);
    auto answer = detail::createAnswer(c.pc.get(), &error);
    if (!answer) return fail(error);
    auto answerCopy = detail::copyOf(*answer);
    // When the router's role is "auto" the choice was libwebrtc's, so the role is read from the
    // answer itself; localRoleFor serves only when the answer states none.
    QString role = sdp::localDtlsRole(*answerCopy);
    if (role.isEmpty()) role = c.localRoleFor();
    c.connectOnce(*answerCopy, role);
    // Closed by the listener inside onConnect: the peer connection is gone, so no section has to
    // be taken back.
    if (c.closed) return nullptr;
    if (!detail::setLocalDescription(c.pc.get(), std::move(answer), &error)) return fail(error);

    // libwebrtc created this transceiver while applying the offer. The mid is what ties it to this
    // consumer, as the connection also holds those of earlier consumers and of the probation
    // stream.
    rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver;
    for (auto& t : c.pc->GetTransceivers())
        if (t->mid() && *t->mid() == mid) transceiver = t;
    if (!transceiver) return fail("no transceiver for mid " + mid);

    auto ccore = std::make_shared<detail::ConsumerCore>();
    ccore->id = id;
    ccore->producerId = producerId;
    ccore->kind = kind;
    ccore->rtpParameters = rtpParameters;
    ccore->mid = mid;
    ccore->receiver = transceiver->receiver();
    ccore->track = ccore->receiver->track();
    ccore->transport = core_;
    ccore->listener = listener;
    (void)appData;
    {
        std::lock_guard<std::mutex> l(c.listMutex);
        // Registered so that a closing transport can notify the consumer through onTransportClose.
        c.consumers.push_back(ccore);
    }
    return std::unique_ptr<Consumer>(new Consumer(ccore));
}

// ---- Producer ----

Producer::Producer(std::shared_ptr<detail::ProducerCore> core) : core_(std::move(core)) { core_->owner = this; }

// owner is cleared first so that no listener call gets a half-destroyed Producer. The close then
// renegotiates, so the destructor can block while another negotiation holds op.
Producer::~Producer() {
    core_->owner = nullptr;
    close();
}

std::string Producer::getId() const { return core_->id; }
std::string Producer::getKind() const { return core_->kind; }
std::string Producer::getRtpParameters() const { return core_->rtpParameters; }
rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> Producer::getTrack() const { return core_->track; }

// Only the first close renegotiates. If the transport's core is already gone, its peer connection
// went with it and only the flag is set.
void Producer::close() {
    if (core_->closed.exchange(true)) return;
    if (auto t = core_->transport.lock()) t->closeProducer(*core_);
}

bool Producer::isClosed() const { return core_->closed; }
// Constant, as a Producer keeps no paused state.
bool Producer::isPaused() const { return false; }

// Limited to this producer's sender. The weak pointer is locked for the whole call, so the peer
// connection cannot be destroyed while it is being read.
std::string Producer::getStats() const {
    if (core_->closed) return "[]";
    auto t = core_->transport.lock();
    if (!t || t->closed) return "[]";
    return detail::statsJson(t->pc.get(), core_->sender);
}

// ---- Consumer ----

Consumer::Consumer(std::shared_ptr<detail::ConsumerCore> core) : core_(std::move(core)) { core_->owner = this; }

// Same order as in the Producer's destructor, for the same reasons.
Consumer::~Consumer() {
    core_->owner = nullptr;
    close();
}

std::string Consumer::getId() const { return core_->id; }
std::string Consumer::getProducerId() const { return core_->producerId; }
std::string Consumer::getKind() const { return core_->kind; }
std::string Consumer::getRtpParameters() const { return core_->rtpParameters; }
rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> Consumer::getTrack() const { return core_->track; }

// The exchange lets the section be disabled once, whether this is called directly, by the
// destructor or after the transport has closed.
void Consumer::close() {
    if (core_->closed.exchange(true)) return;
    if (auto t = core_->transport.lock()) t->closeConsumer(*core_);
}

bool Consumer::isClosed() const { return core_->closed; }

// Limited to this consumer's receiver; "[]" once the consumer or its transport is closed or gone.
std::string Consumer::getStats() const {
    if (core_->closed) return "[]";
    auto t = core_->transport.lock();
    if (!t || t->closed) return "[]";
    return detail::statsJson(t->pc.get(), core_->receiver);
}

}  // namespace mediasoup
