// The one place of the start-up window that reaches the media engine.
#include "engine/HalvoRTCEngineKit.h"
#include "ui/startup/StartUpViewController.h"

void startRoomSignaling(const QString& mediaUrl, qint64 roomId, const QString& pwd, const QString& nickName) {
    auto engine = HalvoRTCEngineKit::sharedManager();
    engine->setRejoinHandler(HalvoRTCEngineKit::restRejoinHandler(roomId, pwd, nickName));
    engine->connectSocketWithServerUrl(mediaUrl);
}
