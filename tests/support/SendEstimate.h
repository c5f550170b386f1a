#pragma once
// Our send side's bandwidth estimate, from a send transport's statistics: it must rise above
// libwebrtc's start value on the router's feedback and stay there. Feedback that tells of a
// queue that is not on the path, or a REMB of a second estimate, brings it down to the
// camera's first, low rate, and the encoder then scales the picture down.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <functional>
#include <memory>

#include "support/TestSupport.h"
#include "platform/mediasoup/MediasoupClient.h"

namespace hvtest {

inline ::testing::AssertionResult estimateRisesAndStays(
    const std::function<std::shared_ptr<mediasoup::Transport>()>& sendTransport) {
    constexpr double kStart = 300000;  // libwebrtc's start estimate, bits a second
    double estimate = 0, best = 0;
    int framesEncoded = 0;
    auto read = [&] {
        const auto t = sendTransport();
        if (!t) return;
        for (const QJsonValue& v : QJsonDocument::fromJson(QByteArray::fromStdString(t->getStats())).array()) {
            const QJsonObject o = v.toObject();
            if (o.value("type") == "candidate-pair" && o.contains("availableOutgoingBitrate")) {
                estimate = o.value("availableOutgoingBitrate").toDouble();
                best = std::max(best, estimate);
            }
            if (o.value("type") == "outbound-rtp" && o.value("kind") == "video")
                framesEncoded = o.value("framesEncoded").toInt();
        }
    };
    if (!waitUntil([&] { return read(), best > kStart; }, 20000))
        return ::testing::AssertionFailure() << "the estimate did not rise; highest " << best;
    // Eight seconds of camera frames later (counted in frames: a busy machine encodes fewer;
    // two busy cores beside other work were seen to encode under two a second).
    const int then = framesEncoded;
    if (!waitUntil([&] { return read(), framesEncoded >= then + 120; }, 150000))
        return ::testing::AssertionFailure() << "the camera encoded " << framesEncoded - then << " frames in 150 s";
    if (estimate <= kStart)
        return ::testing::AssertionFailure() << "the estimate fell to " << estimate << " after rising to " << best;
    return ::testing::AssertionSuccess();
}

}  // namespace hvtest
