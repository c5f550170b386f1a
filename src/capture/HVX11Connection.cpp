#include "capture/HVX11Connection.h"

#include <mutex>

#include <X11/Xlib.h>

// Xlib's default error handler ends the process. The capturers guard some of their requests,
// not all: a shared window that closes between two of them (or a picker thumbnail of one)
// is an ordinary event, so unless someone else (Qt, say) already installed a handler, errors
// are dropped; the capturers notice the failed request on their own.
namespace {
int ignoreXError(::Display*, XErrorEvent*) { return 0; }
}  // namespace

// The capturers look these atoms up without creating them and then read properties with
// them unguarded: on a server where no window manager made them yet (a bare X server) that
// is a protocol error too.
void hvx11::prepareConnection(_XDisplay* dpy) {
    static std::once_flag once;
    std::call_once(once, []() {
        XErrorHandler before = XSetErrorHandler(nullptr);  // installs Xlib's own, answers the one before
        XErrorHandler xlibDefault = XSetErrorHandler(before);
        if (before == xlibDefault) XSetErrorHandler(&ignoreXError);
    });
    static const char* const names[] = {"WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                                        "_ICC_PROFILE"};
    for (const char* name : names) XInternAtom(dpy, name, False);
}

