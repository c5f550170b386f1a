#pragma once
// The mediasoup client: a device that matches the router's RTP capabilities, and send and
// receive transports, each over one Unified Plan peer connection, with their producers and
// consumers. Structured values go in and out as JSON text.
//
// Calls may come from any thread except libwebrtc's signalling thread: they return
// synchronously and wait for libwebrtc's signalling thread, never the other way round.
// Listener callbacks come on the calling thread (onConnect, onProduce) or on libwebrtc's
// signalling thread (onConnectionStateChange).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <api/media_stream_interface.h>
#include <api/peer_connection_interface.h>
#include <api/rtp_parameters.h>
#include <api/scoped_refptr.h>

namespace mediasoup {

class Transport;
class SendTransport;
class RecvTransport;
class Producer;
class Consumer;
namespace detail {
struct TransportCore;
struct PendingProduce;
struct ProducerCore;
struct ConsumerCore;
}  // namespace detail

class TransportListener {
public:
    virtual ~TransportListener() = default;
    // The local DTLS parameters (role and fingerprints), once per transport.
    virtual void onConnect(Transport* transport, const std::string& dtlsParameters) = 0;
    // "new", "connecting", "connected", "disconnected", "failed" or "closed".
    virtual void onConnectionStateChange(Transport* transport, const std::string& connectionState) = 0;
};

class SendTransportListener : public TransportListener {
public:
    // Called once with the producer id; an empty id refuses the producer.
    using ProduceCallback = std::function<void(const std::string& producerId)>;
    virtual void onProduce(SendTransport* transport, const std::string& kind, const std::string& rtpParameters,
                           const std::string& appData, ProduceCallback callback) = 0;
};

class RecvTransportListener : public TransportListener {};

class ProducerListener {
public:
    virtual ~ProducerListener() = default;
    virtual void onTransportClose(Producer* producer) = 0;
};

class ConsumerListener {
public:
    virtual ~ConsumerListener() = default;
    virtual void onTransportClose(Consumer* consumer) = 0;
};

class Mediasoupclient {
public:
    // The factory every device and transport builds its peer connections with.
    static void initializePCWithFactory(rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory);
    static rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory();
    // TCP candidates are gathered unless turned off (loopback-only rooms); for transports
    // made from then on.
    static void setTcpCandidates(bool enabled);
    // The configuration every transport's peer connection starts with.
    static webrtc::PeerConnectionInterface::RTCConfiguration rtcConfiguration();
};

class MediasoupDevice {
public:
    MediasoupDevice();
    ~MediasoupDevice();

    bool isLoaded() const { return loaded_; }
    // Router RTP capabilities as JSON text; false when they cannot be used.
    bool load(const std::string& routerRtpCapabilities);
    bool canProduce(const std::string& kind) const;
    // What this device receives, as JSON text ("{}" before load).
    std::string getRtpCapabilities() const;

    // id, the four parameter sets as JSON text, options and appData as JSON text or empty.
    // nullptr when the device is not loaded or the parameters are unusable.
    std::unique_ptr<SendTransport> createSendTransport(SendTransportListener* listener, const std::string& id,
                                                       const std::string& iceParameters,
                                                       const std::string& iceCandidates,
                                                       const std::string& dtlsParameters,
                                                       const std::string& sctpParameters = {},
                                                       const std::string& options = {},
                                                       const std::string& appData = {});
    std::unique_ptr<RecvTransport> createRecvTransport(RecvTransportListener* listener, const std::string& id,
                                                       const std::string& iceParameters,
                                                       const std::string& iceCandidates,
                                                       const std::string& dtlsParameters,
                                                       const std::string& sctpParameters = {},
                                                       const std::string& options = {},
                                                       const std::string& appData = {});

    // The capabilities matched at load (for diagnostics and tests), as JSON text.
    std::string extendedRtpCapabilities() const;

private:
    std::shared_ptr<detail::TransportCore> makeCore(bool send, TransportListener* listener, const std::string& id,
                                                    const std::string& iceParameters,
                                                    const std::string& iceCandidates,
                                                    const std::string& dtlsParameters);
    // Loaded once; read from the main queue and the signalling handler queue.
    mutable std::mutex mutex_;
    std::atomic<bool> loaded_{false};
    std::string extended_;
    std::string recvCaps_ = "{}";
    bool canAudio_ = false, canVideo_ = false;
};

class Transport {
public:
    virtual ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    std::string getId() const;
    // JSON array of STUN/TURN URL texts.
    void updateIceServers(const std::string& iceServers);
    // New ICE parameters of the router's side, as JSON text.
    void restartIce(const std::string& iceParameters);
    void close();
    bool isClosed() const;
    std::string getConnectionState() const;
    // The whole peer connection's statistics as a JSON array.
    std::string getStats() const;
    // The session descriptions applied last, as SDP text (empty before the first): what
    // libwebrtc took from the router's offer and what it answered.
    std::string getRemoteDescription() const;
    std::string getLocalDescription() const;

protected:
    explicit Transport(std::shared_ptr<detail::TransportCore> core);
    std::shared_ptr<detail::TransportCore> core_;
    friend class MediasoupDevice;
};

class SendTransport : public Transport {
public:
    // Adds a send-only transceiver for the track with the encodings (none: one default) and
    // codec options (JSON text, or empty), and returns the producer once onProduce has given
    // its id; nullptr when refused, on error, or when no id came in time (10 seconds unless
    // setProduceTimeoutMs says otherwise). `codec`
    // (JSON text of one of the device's getRtpCapabilities codecs, or empty for the router's
    // first) picks the codec sent; nullptr when no negotiated codec matches it.
    std::unique_ptr<Producer> produce(ProducerListener* listener,
                                      rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
                                      const std::vector<webrtc::RtpEncodingParameters>& encodings,
                                      const std::string& codecOptions, const std::string& codec = {},
                                      const std::string& appData = {});
    // While produce waits for the id it blocks the calling thread (the default), so nothing
    // queued on it runs inside produce; the id must then come from another thread. On, the
    // thread's Qt event loop keeps running while it waits, for an id that arrives through it.
    void setProduceRunsEventLoop(bool on);
    // How long produce waits for the id; the listener's own time-out should come first.
    void setProduceTimeoutMs(int ms);

    // produce without waiting: returns once onProduce has been called, and done gets the
    // producer when the listener gives its id, or nullptr when refused, on error or when the
    // transport closes first. done runs once, on the thread that gives the id (or, for a
    // failure before onProduce, on the calling thread). There is no time-out here: the
    // listener's own limit for its answer is the one wait.
    using ProduceDone = std::function<void(std::unique_ptr<Producer>)>;
    void produceAsync(ProducerListener* listener, rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
                      const std::vector<webrtc::RtpEncodingParameters>& encodings, const std::string& codecOptions,
                      const std::string& codec, const std::string& appData, ProduceDone done);

private:
    using Transport::Transport;
    friend class MediasoupDevice;
    std::shared_ptr<detail::PendingProduce> startProduce(ProducerListener* listener,
                                                         rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
                                                         const std::vector<webrtc::RtpEncodingParameters>& encodings,
                                                         const std::string& codecOptions, const std::string& codec,
                                                         const std::string& appData, ProduceDone done);
    static void finishProduce(const std::shared_ptr<detail::TransportCore>& core,
                              const std::shared_ptr<detail::PendingProduce>& pending, const std::string& producerId);
};

class RecvTransport : public Transport {
public:
    // Adds the router's stream to the remote offer and returns the consumer with its track;
    // nullptr when the parameters are unusable or negotiation fails. The transport's first
    // video consumer also adds the stream the router probes the bandwidth on.
    std::unique_ptr<Consumer> consume(ConsumerListener* listener, const std::string& id,
                                      const std::string& producerId, const std::string& kind,
                                      const std::string& rtpParameters, const std::string& appData = {});

private:
    using Transport::Transport;
    friend class MediasoupDevice;
};

class Producer {
public:
    ~Producer();
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

    std::string getId() const;
    std::string getKind() const;
    std::string getRtpParameters() const;
    rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> getTrack() const;
    void close();
    bool isClosed() const;
    bool isPaused() const;
    // The sender's statistics as a JSON array ("[]" when closed).
    std::string getStats() const;

private:
    explicit Producer(std::shared_ptr<detail::ProducerCore> core);
    std::shared_ptr<detail::ProducerCore> core_;
    friend class SendTransport;
};

class Consumer {
public:
    ~Consumer();
    Consumer(const Consumer&) = delete;
    Consumer& operator=(const Consumer&) = delete;

    std::string getId() const;
    std::string getProducerId() const;
    std::string getKind() const;
    std::string getRtpParameters() const;
    rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> getTrack() const;
    void close();
    bool isClosed() const;
    // The receiver's statistics as a JSON array ("[]" when closed).
    std::string getStats() const;

private:
    explicit Consumer(std::shared_ptr<detail::ConsumerCore> core);
    std::shared_ptr<detail::ConsumerCore> core_;
    friend class RecvTransport;
};

}  // namespace mediasoup
