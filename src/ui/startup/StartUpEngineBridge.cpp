// The one place of the start-up window that reaches the media engine.
#include "engine/HalvoRTCEngineKit.h"
#include "ui/startup/StartUpViewController.h"

void startRoomSignaling(const QString& mediaUrl) { HalvoRTCEngineKit::sharedManager()->connectSocketWithServerUrl(mediaUrl); }
