#pragma once
// The displays and windows that can be shared, for the screen-share picker, read from the X
// server on the calling thread (EWMH properties where a window manager sets them) with
// thumbnails from libwebrtc's X11 capturers.
//
// A window's description uses the keys below; "kCGWindowNumber" is the X window id that
// HVScreenRecorder captures, 0 stands for the whole display. "kCGWindowBounds" is a map with
// "X", "Y", "Width", "Height" in screen pixels.
#include <QImage>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>

using ShareSourceEntry = QVariantMap;

class HVShareSources {
public:
    static constexpr const char* kImage = "image";
    static constexpr const char* kWindowNumber = "kCGWindowNumber";
    static constexpr const char* kOwnerPID = "kCGWindowOwnerPID";
    static constexpr const char* kOwnerName = "kCGWindowOwnerName";
    static constexpr const char* kWindowName = "kCGWindowName";
    static constexpr const char* kLayer = "kCGWindowLayer";
    static constexpr const char* kAlpha = "kCGWindowAlpha";
    static constexpr const char* kBounds = "kCGWindowBounds";
    static constexpr const char* kIsOnscreen = "kCGWindowIsOnscreen";

    // Window layers: ordinary application windows are 0; the others sit below or above them.
    static constexpr int kDesktopLayer = -2147483623;
    static constexpr int kNormalLayer = 0;
    static constexpr int kFloatingLayer = 3;
    static constexpr int kDockLayer = 20;
    static constexpr int kStatusLayer = 25;
    static constexpr int kPopUpLayer = 101;

    // One entry per display: {"image": its capture, "kCGWindowOwnerName": "Desktop",
    // "kCGWindowNumber": 0}; empty without an X display.
    static QList<ShareSourceEntry> displaySources();
    // Every top-level window's description, front to back, without images.
    static QList<ShareSourceEntry> windowDescriptions();
    // An image of one window alone at its own size; a null image when it cannot be taken.
    static QImage windowImage(uint32_t windowNumber);

    // Whether the picker lists a window: layer 0, opaque, a non-empty size, not the menu-bar
    // strip (screenWidth × 22 at 0,0), and not one of this process's windows.
    static bool keepForPicker(const ShareSourceEntry& description, int screenWidth, qint64 ownPid);
    // The picker's list: the displays, then each kept window whose image is larger than
    // 1 × 1, with "image" added. One X connection for the whole collection.
    static QList<ShareSourceEntry> pickerSources(qint64 ownPid);
};
