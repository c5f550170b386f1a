#pragma once
// The room windows made as the program makes them, for the tests of the whole program.
#include <memory>
#include <vector>

#include "app/AppDelegate.h"
#include "services/HalvoManager.h"
#include "ui/room/HalvoLivingWindowController.h"

namespace apptest {

using Rooms = std::vector<std::shared_ptr<HalvoLivingWindowController>>;

// Each room opened gets a room window controller wired to delegate as the program wires it
// (its loading screen cut to 200 ms), kept in rooms: a closed room detaches from the
// delegate and brings the first window back.
inline void wireRoomWindows(AppDelegate& delegate, Rooms& rooms) {
    HalvoManager::sharedManager().setLivingWindowFactory([&delegate, &rooms] {
        HalvoLivingWindowController::Hooks hooks;
        hooks.detachFromApplication = [&delegate] {
            delegate.setLiveWindowController(nullptr);
            delegate.setIsShowLivingView(false);
        };
        hooks.reopenFirstWindow = [&delegate] { delegate.applicationShouldHandleReopenHasVisibleWindows(false); };
        hooks.loadingDelayMs = 200;
        auto c = std::make_shared<HalvoLivingWindowController>(std::move(hooks));
        rooms.push_back(c);
        return c;
    });
}

}  // namespace apptest
