#pragma once
// mediasoup parameters to SDP and back. The remote description is written as text from the
// router's transport parameters and the RTP parameters of each section, then handed to
// libwebrtc's parser; local descriptions are read through libwebrtc's session-description
// objects.
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include <api/jsep.h>

namespace mediasoup::sdp {

std::unique_ptr<webrtc::SessionDescriptionInterface> parse(webrtc::SdpType type, const std::string& text,
                                                          std::string* error = nullptr);

// Codecs and header extensions of the first audio and the first video section, in
// mediasoup's RtpCapabilities shape.
QJsonObject rtpCapabilities(const webrtc::SessionDescriptionInterface& desc);

// {"role": role, "fingerprints": [{"algorithm", "value"}]} of the first transport.
QJsonObject dtlsParameters(const webrtc::SessionDescriptionInterface& desc, const QString& role);

// The DTLS role ("client"/"server") this description takes, or empty when it is actpass.
QString localDtlsRole(const webrtc::SessionDescriptionInterface& desc);

// Fills mid, encodings (SSRC, and the RTX SSRC when `params` has an RTX codec) and rtcp
// (cname) of `params` from the section `mid` of a local offer. Returns false when the
// section or its stream is missing.
bool fillSendParameters(const webrtc::SessionDescriptionInterface& offer, const std::string& mid,
                        QJsonObject& params);

// Applies mediasoup codec options (opusStereo, opusFec, opusDtx, opusMaxPlaybackRate,
// opusMaxAverageBitrate, opusPtime, videoGoogleStartBitrate, videoGoogleMaxBitrate,
// videoGoogleMinBitrate) to the first codec of the offer's and the answer's parameters.
void applyCodecOptions(QJsonObject& offerParams, QJsonObject& answerParams, const QJsonObject& options);

// True when text may stand in an SDP line as one token (printable, no spaces, no ';').
bool isToken(const QString& text);

class RemoteSdp {
public:
    // Validates the router's parameters; false (with a reason) when they cannot form SDP.
    bool setTransport(const QJsonObject& iceParameters, const QJsonArray& iceCandidates,
                      const QJsonObject& dtlsParameters, QString* error);
    bool updateIceParameters(const QJsonObject& iceParameters);
    // The a=setup value of every section: "active", "passive" or "actpass".
    void setSetup(const QString& setup) { setup_ = setup; }
    const QString& setup() const { return setup_; }

    // Send transport: the answer section to a local offer's section.
    void sendSection(const std::string& mid, const QString& kind, const QJsonObject& answerParams);
    // Receive transport: an offer section sending the router's stream. With reuseInactive, a
    // section of that mid and kind that was disabled takes the stream in its place.
    bool recvSection(const std::string& mid, const QString& kind, const QJsonObject& rtpParams,
                     const QString& streamId, const QString& trackId, QString* error, bool reuseInactive = false);
    void disableSection(const std::string& mid);
    bool hasSection(const std::string& mid) const;
    size_t sectionCount() const { return sections_.size(); }

    std::string text() const;

private:
    struct Section {
        std::string mid;
        QString kind;
        QString direction;  // of the remote side
        QJsonObject params;
        QString streamId, trackId;
    };
    QJsonObject ice_;
    QJsonArray candidates_;
    QJsonArray fingerprints_;
    QString setup_ = QStringLiteral("actpass");
    std::vector<Section> sections_;
    mutable unsigned rendered_ = 0;
};

}  // namespace mediasoup::sdp
