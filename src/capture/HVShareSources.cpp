/*
 * Turns the X server's top-level windows into maps of id, owner, title, layer, opacity and bounds,
 * and takes pictures of them and of the whole desktop. Each public function that talks to the
 * server opens its own session for the length of the call and gives an empty result when there is
 * no display. For the picker, data runs from the stacking list through the description and the
 * filter to the window capture, and each step may drop a window. Windows can close at any moment
 * in between, so property, attribute and tree requests run under an error trap and a failure reads
 * as "nothing there".
 */
#include "capture/HVShareSources.h"

#include "capture/HVX11Connection.h"

#include <QByteArray>
#include <QFile>
#include <QRect>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// libwebrtc's X11 headers bring Xlib's macros: after every Qt header.
#include <modules/desktop_capture/desktop_capture_options.h>
#include <modules/desktop_capture/desktop_capturer.h>
#include <modules/desktop_capture/desktop_frame.h>
#include <modules/desktop_capture/linux/x11/screen_capturer_x11.h>
#include <modules/desktop_capture/linux/x11/window_capturer_x11.h>
#include <modules/desktop_capture/linux/x11/x_error_trap.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The code below reads `frame` as soon as CaptureFrame returns, so it relies on the callback
// running inside that call.
struct FrameCatcher : webrtc::DesktopCapturer::Callback {
    std::unique_ptr<webrtc::DesktopFrame> frame;
    void OnCaptureResult(webrtc::DesktopCapturer::Result r, std::unique_ptr<webrtc::DesktopFrame> f) override {
        // A failed capture clears the frame, so an earlier picture cannot pass for the new one.
        frame = r == webrtc::DesktopCapturer::Result::SUCCESS ? std::move(f) : nullptr;
    }
};

// X leaves the fourth byte of a pixel undefined; a QImage of RGB32 wants it opaque.
QImage toImage(const webrtc::DesktopFrame& frame) {
    const int w = frame.size().width(), h = frame.size().height();
    if (w <= 0 || h <= 0) return QImage();
    QImage image(w, h, QImage::Format_RGB32);
    if (image.isNull()) return QImage();
    for (int y = 0; y < h; ++y) {
        // Rows are reached through the stride, which may be larger than w × 4 bytes.
        const auto* src = reinterpret_cast<const uint32_t*>(frame.data() + static_cast<ptrdiff_t>(y) * frame.stride());
        auto* dst = reinterpret_cast<uint32_t*>(image.scanLine(y));
        // For example 0x00123456 becomes 0xff123456.
        for (int x = 0; x < w; ++x) dst[x] = src[x] | 0xff000000u;
    }
    return image;
}

// Everything read from the X server goes through one connection per collection.
class XSession {
public:
    XSession() : options_(webrtc::DesktopCaptureOptions::CreateDefault()) {
        // The pointer is borrowed: options_ keeps the connection open. It stays null when no
        // display could be opened.
        if (options_.x_display()) dpy_ = options_.x_display()->display();
        if (dpy_) hvx11::prepareConnection(dpy_);
    }
    // Must be true before the other methods are called, since they use dpy_ unchecked.
    bool ok() const { return dpy_ != nullptr; }
    ::Display* display() const { return dpy_; }
    ::Window root() const { return DefaultRootWindow(dpy_); }
    int screenWidth() const { return DisplayWidth(dpy_, DefaultScreen(dpy_)); }

    Atom atom(const char* name) { return XInternAtom(dpy_, name, False); }

    // A property's items (format 8, 16 or 32); empty when absent, of another type, or when the
    // window is gone.
    template <typename T>
    std::vector<T> property(::Window w, Atom prop, Atom type) {
        std::vector<T> out;
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        webrtc::XErrorTrap trap(dpy_);
        // The length counts 32-bit units, so at most 65536 × 4 = 262144 bytes are read.
        const int rc = XGetWindowProperty(dpy_, w, prop, 0, 1 << 16, False, type, &actualType, &format, &count,
                                          &after, &data);
        // The trap is read before the results are looked at: it waits for the server's answer, so
        // an error such as a closed window is known here.
        const bool failed = trap.GetLastErrorAndDisable() != 0 || rc != Success;
        // When the property has another type, Xlib reports that type and no items, which ends as
        // an empty result.
        if (!failed && data && actualType == type && count > 0) {
            if (format == 32) {
                // Xlib hands 32-bit items over as longs.
                const long* items = reinterpret_cast<const long*>(data);
                // A long has 8 bytes on 64-bit systems, so the items are converted one by one;
                // copying the bytes as T would misplace them for narrower types.
                for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<T>(items[i]));
            } else if (format == 8 && sizeof(T) == 1) {
                out.assign(reinterpret_cast<const T*>(data), reinterpret_cast<const T*>(data) + count);
            }
        }
        if (data) XFree(data);
        return out;
    }

    QString utf8Text(::Window w, Atom prop) {
        // A title stored under another type comes back empty, and describe() then turns to
        // wmName().
        const std::vector<char> bytes = property<char>(w, prop, atom("UTF8_STRING"));
        return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
    }

    // WM_NAME in whichever encoding the client chose (STRING, COMPOUND_TEXT or UTF8_STRING):
    // older toolkits write non-Latin titles as compound text.
    QString wmName(::Window w) {
        XTextProperty prop{};
        webrtc::XErrorTrap trap(dpy_);
        const Status got = XGetWMName(dpy_, w, &prop);
        QString name;
        if (trap.GetLastErrorAndDisable() == 0 && got != 0 && prop.value && prop.nitems > 0) {
            char** list = nullptr;
            int count = 0;
            // A positive result counts characters that could not be converted, so >= accepts a
            // partly readable title; only negative values are failures.
            if (Xutf8TextPropertyToTextList(dpy_, &prop, &list, &count) >= Success && list && count > 0)
                name = QString::fromUtf8(list[0]);
            if (list) XFreeStringList(list);
        }
        if (prop.value) XFree(prop.value);
        return name;
    }

    // False also means that the window no longer exists; describe() and topLevels() use it as that
    // test.
    bool attributes(::Window w, XWindowAttributes* attrs) {
        webrtc::XErrorTrap trap(dpy_);
        const Status ok = XGetWindowAttributes(dpy_, w, attrs);
        return trap.GetLastErrorAndDisable() == 0 && ok != 0;
    }

    // XWindowAttributes gives a position relative to the parent. For a client inside a manager's
    // frame that is just the offset in the frame, so its origin is translated to root coordinates.
    bool rootPosition(::Window w, int* x, int* y) {
        ::Window child = 0;
        webrtc::XErrorTrap trap(dpy_);
        const Bool ok = XTranslateCoordinates(dpy_, w, root(), 0, 0, x, y, &child);
        return trap.GetLastErrorAndDisable() == 0 && ok;
    }

    std::vector<::Window> children(::Window w) {
        std::vector<::Window> out;
        ::Window rootRet = 0, parent = 0;
        ::Window* kids = nullptr;
        unsigned int n = 0;
        webrtc::XErrorTrap trap(dpy_);
        const Status ok = XQueryTree(dpy_, w, &rootRet, &parent, &kids, &n);
        // Copied because Xlib's own list is freed below.
        if (trap.GetLastErrorAndDisable() == 0 && ok && kids) out.assign(kids, kids + n);
        if (kids) XFree(kids);
        return out;
    }

    // The client window inside a window manager's frame: the one with WM_STATE.
    ::Window clientWindow(::Window w, Atom wmState, int depth = 0) {
        // WM_STATE is also the name of the property's type. The window itself is tested first, so
        // a client without a frame is returned as it is.
        if (!property<long>(w, wmState, wmState).empty()) return w;
        // Ends the depth-first search five levels below the starting window; 0 means no client was
        // found.
        if (depth > 4) return 0;
        for (::Window c : children(w)) {
            if (::Window found = clientWindow(c, wmState, depth + 1)) return found;
        }
        return 0;
    }

    // Top-level windows, front to back.
    std::vector<::Window> topLevels() {
        std::vector<::Window> out;
        const Atom stacking = atom("_NET_CLIENT_LIST_STACKING");
        std::vector<::Window> managed = property<::Window>(root(), stacking, XA_WINDOW);
        if (!managed.empty()) {
            // The manager lists windows bottom to top, so {A, B, C} becomes {C, B, A}.
            out.assign(managed.rbegin(), managed.rend());
            return out;
        }
        // No window manager list: the root's children (bottom to top), or the clients in the
        // frames of a manager without one.
        const Atom wmState = atom("WM_STATE");
        const std::vector<::Window> kids = children(root());
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
            XWindowAttributes a;
            // Input-only windows have no pixels, and unmapped ones nothing to show.
            if (!attributes(*it, &a) || a.c_class != InputOutput || a.map_state != IsViewable) continue;
            ::Window client = clientWindow(*it, wmState);
            // A child without WM_STATE anywhere inside, as on a server with no window manager,
            // stands for itself.
            out.push_back(client ? client : *it);
        }
        return out;
    }

    ShareSourceEntry describe(::Window w) {
        ShareSourceEntry d;
        XWindowAttributes a;
        // An empty map tells the callers that the window closed after it was listed.
        if (!attributes(w, &a)) return d;
        int x = a.x, y = a.y;
        rootPosition(w, &x, &y);

        d.insert(HVShareSources::kWindowNumber, QVariant::fromValue<uint>(static_cast<uint>(w)));
        const std::vector<long> pid = property<long>(w, atom("_NET_WM_PID"), XA_CARDINAL);
        // Going through uint32_t undoes a sign extension of the 32-bit item. A window that names
        // no process gets 0.
        const qint64 ownerPid = pid.empty() ? 0 : static_cast<qint64>(static_cast<uint32_t>(pid[0]));
        d.insert(HVShareSources::kOwnerPID, ownerPid);

        QString owner;
        const std::vector<char> wmClass = property<char>(w, XA_WM_CLASS, XA_STRING);
        if (!wmClass.empty()) {
            // "instance\0Class\0": the class names the application.
            const QList<QByteArray> parts = QByteArray(wmClass.data(), static_cast<int>(wmClass.size())).split('\0');
            // "xterm\0XTerm\0" splits into "xterm", "XTerm" and an empty part, so the owner is
            // "XTerm"; the instance name is used only when the class is missing or empty.
            if (parts.size() > 1 && !parts[1].isEmpty())
                owner = QString::fromLocal8Bit(parts[1]);
            else if (!parts.isEmpty())
                owner = QString::fromLocal8Bit(parts[0]);
        }
        // Without a usable WM_CLASS the kernel's process name serves; the file ends in a newline,
        // hence trimmed().
        if (owner.isEmpty() && ownerPid > 0) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(ownerPid));
            if (comm.open(QIODevice::ReadOnly)) owner = QString::fromLocal8Bit(comm.readAll()).trimmed();
        }
        d.insert(HVShareSources::kOwnerName, owner);

        QString name = utf8Text(w, atom("_NET_WM_NAME"));
        if (name.isEmpty()) name = wmName(w);
        d.insert(HVShareSources::kWindowName, name);

        d.insert(HVShareSources::kLayer, layer(w, a.override_redirect));
        const std::vector<long> opacity = property<long>(w, atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL);
        // The property scales 0 to 0xffffffff onto 0.0 to 1.0: 0x80000000 gives about 0.5, and the
        // full value exactly 1.0, which keepForPicker() depends on. No property means opaque.
        const double alpha = opacity.empty() ? 1.0 : static_cast<double>(static_cast<uint32_t>(opacity[0])) / 4294967295.0;
        d.insert(HVShareSources::kAlpha, alpha);
        d.insert(HVShareSources::kBounds, QVariantMap{{QStringLiteral("X"), double(x)},
                                                     {QStringLiteral("Y"), double(y)},
                                                     {QStringLiteral("Width"), double(a.width)},
                                                     {QStringLiteral("Height"), double(a.height)}});
        // IsViewable needs all ancestors mapped too, so a window in an unmapped frame counts as
        // off screen.
        d.insert(HVShareSources::kIsOnscreen, a.map_state == IsViewable);
        return d;
    }

    int layer(::Window w, bool overrideRedirect) {
        // Override-redirect windows bypass the window manager, as menus and tooltips do, so this
        // comes before their type hints.
        if (overrideRedirect) return HVShareSources::kPopUpLayer;
        const std::vector<Atom> types = property<Atom>(w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
        // A client lists its types in order of preference: the first one known here decides, and
        // unknown ones are passed over.
        for (Atom t : types) {
            // Leaves the loop only, so the ABOVE and BELOW states can still move an ordinary
            // window off layer 0.
            if (t == atom("_NET_WM_WINDOW_TYPE_NORMAL") || t == atom("_NET_WM_WINDOW_TYPE_DIALOG")) break;
            if (t == atom("_NET_WM_WINDOW_TYPE_DESKTOP")) return HVShareSources::kDesktopLayer;
            if (t == atom("_NET_WM_WINDOW_TYPE_DOCK")) return HVShareSources::kDockLayer;
            if (t == atom("_NET_WM_WINDOW_TYPE_NOTIFICATION")) return HVShareSources::kStatusLayer;
            if (t == atom("_NET_WM_WINDOW_TYPE_TOOLBAR") || t == atom("_NET_WM_WINDOW_TYPE_UTILITY") ||
                t == atom("_NET_WM_WINDOW_TYPE_SPLASH"))
                return HVShareSources::kFloatingLayer;
            if (t == atom("_NET_WM_WINDOW_TYPE_MENU") || t == atom("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU") ||
                t == atom("_NET_WM_WINDOW_TYPE_POPUP_MENU") || t == atom("_NET_WM_WINDOW_TYPE_TOOLTIP") ||
                t == atom("_NET_WM_WINDOW_TYPE_COMBO") || t == atom("_NET_WM_WINDOW_TYPE_DND"))
                return HVShareSources::kPopUpLayer;
        }
        const std::vector<Atom> states = property<Atom>(w, atom("_NET_WM_STATE"), XA_ATOM);
        if (std::find(states.begin(), states.end(), atom("_NET_WM_STATE_ABOVE")) != states.end())
            return HVShareSources::kFloatingLayer;
        if (std::find(states.begin(), states.end(), atom("_NET_WM_STATE_BELOW")) != states.end())
            return HVShareSources::kDesktopLayer;
        return HVShareSources::kNormalLayer;
    }

    QImage displayImage() {
        // Made on first use and kept for the session, so a call that needs no pictures creates no
        // capturer.
        if (!screen_) {
            screen_ = webrtc::ScreenCapturerX11::CreateRawScreenCapturer(options_);
            if (!screen_) return QImage();
            screen_->Start(&screenCatcher_);
            screen_->SelectSource(webrtc::kFullDesktopScreenId);
        }
        screen_->CaptureFrame();
        // Moving the frame out leaves the catcher empty for the next capture.
        std::unique_ptr<webrtc::DesktopFrame> frame = std::move(screenCatcher_.frame);
        return frame ? toImage(*frame) : QImage();
    }

    QImage windowImage(::Window w) {
        if (!window_) {
            window_ = webrtc::WindowCapturerX11::CreateRawWindowCapturer(options_);
            if (!window_) return QImage();
            window_->Start(&windowCatcher_);
        }
        // One capturer serves all windows in turn; a window it cannot select gives a null image.
        if (!window_->SelectSource(w)) return QImage();
        window_->CaptureFrame();
        std::unique_ptr<webrtc::DesktopFrame> frame = std::move(windowCatcher_.frame);
        return frame ? toImage(*frame) : QImage();
    }

private:
    // Declared first and so destroyed last: the capturers and dpy_ use the connection it holds.
    webrtc::DesktopCaptureOptions options_;
    ::Display* dpy_ = nullptr;
    std::unique_ptr<webrtc::DesktopCapturer> screen_, window_;
    FrameCatcher screenCatcher_, windowCatcher_;
};

ShareSourceEntry displayEntry(const QImage& image) {
    return ShareSourceEntry{{QString::fromLatin1(HVShareSources::kImage), image},
                            {QString::fromLatin1(HVShareSources::kOwnerName), QStringLiteral("Desktop")},
                            {QString::fromLatin1(HVShareSources::kWindowNumber), QVariant::fromValue<uint>(0)}};
}

// A missing value counts as 0. In keepForPicker() a missing layer therefore passes as normal,
// while a missing opacity or size rejects the window.
double number(const QVariant& v) { return v.isValid() && !v.isNull() ? v.toDouble() : 0.0; }

}  // namespace

QList<ShareSourceEntry> HVShareSources::displaySources() {
    XSession x;
    if (!x.ok()) return {};
    // The entry is returned even if the capture failed; its image is then null.
    return {displayEntry(x.displayImage())};
}

QList<ShareSourceEntry> HVShareSources::windowDescriptions() {
    XSession x;
    QList<ShareSourceEntry> out;
    if (!x.ok()) return out;
    for (::Window w : x.topLevels()) {
        ShareSourceEntry d = x.describe(w);
        if (!d.isEmpty()) out.append(d);
    }
    return out;
}

QImage HVShareSources::windowImage(uint32_t windowNumber) {
    // 0 stands for the whole display and is no window id.
    if (windowNumber == 0) return QImage();
    XSession x;
    return x.ok() ? x.windowImage(windowNumber) : QImage();
}

bool HVShareSources::keepForPicker(const ShareSourceEntry& d, int screenWidth, qint64 ownPid) {
    if (number(d.value(kLayer)) != 0) return false;
    // The cast cuts the fraction, so 0.99 becomes 0 and even slight transparency excludes a
    // window.
    if (static_cast<long long>(number(d.value(kAlpha))) != 1) return false;
    const QVariantMap b = d.value(kBounds).toMap();
    const double x = number(b.value(QStringLiteral("X"))), y = number(b.value(QStringLiteral("Y")));
    const double w = number(b.value(QStringLiteral("Width"))), h = number(b.value(QStringLiteral("Height")));
    if (!(w > 0) || !(h > 0)) return false;
    // On a 1920-pixel screen this drops a 1920 × 22 window at 0,0. With a screenWidth of 0 it
    // matches nothing, since empty widths are already gone.
    if (w == screenWidth && h == 22 && x == 0 && y == 0) return false;
    // Windows without a known process have PID 0 and stay in the list for a real ownPid.
    return static_cast<qint64>(number(d.value(kOwnerPID))) != ownPid;
}

QList<ShareSourceEntry> HVShareSources::pickerSources(qint64 ownPid) {
    XSession x;
    QList<ShareSourceEntry> out;
    if (!x.ok()) return out;
    const QImage display = x.displayImage();
    out.append(displayEntry(display));
    // The capture's width serves as the screen width, 0 if the capture failed.
    const int screenWidth = display.isNull() ? 0 : display.width();
    for (::Window w : x.topLevels()) {
        ShareSourceEntry d = x.describe(w);
        // Filtered before capturing, so no picture is taken of a window that will not be listed.
        if (d.isEmpty() || !keepForPicker(d, screenWidth, ownPid)) continue;
        const QImage image = x.windowImage(w);
        // A null image has width 0, so this drops failed captures as well.
        if (image.width() <= 1 || image.height() <= 1) continue;
        d.insert(kImage, image);
        out.append(d);
    }
    return out;
}
