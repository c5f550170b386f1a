#include "support/PrivateDesktop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/PrivateDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace hvtest {
namespace {
// The window manager has put its check window on the root (EWMH).
bool windowManagerRuns() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const bool ok = XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False),
                                       0, 1, False, XA_WINDOW, &actual, &format, &n, &after, &data) == Success &&
                    n == 1;
    if (data) XFree(data);
    XCloseDisplay(dpy);
    return ok;
}
}  // namespace

PrivateDesktop::PrivateDesktop() : dir_(std::make_unique<QTemporaryDir>()), display_(std::make_unique<PrivateDisplay>()) {
    const QString wm = QStandardPaths::findExecutable(QStringLiteral("fluxbox"));
    if (wm.isEmpty()) {
        error_ = QStringLiteral("fluxbox is not installed (scripts/setup.sh installs it)");
        return;
    }
    std::string why;
    if (!display_->start(&why)) {
        error_ = QString::fromStdString(why);
        return;
    }
    // The window manager's settings in this desktop's folder: no toolbar, four desktops, and
    // a plain root window (setting the style's wallpaper would fail here and say so in a window).
    const QString home = dir_->filePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/.fluxbox"));
    QFile init(home + QStringLiteral("/.fluxbox/init"));
    if (init.open(QIODevice::WriteOnly))
        init.write("session.screen0.toolbar.visible: false\nsession.screen0.workspaces: 4\n"
                   "session.styleOverlay: " + QFile::encodeName(home) + "/.fluxbox/overlay\n");
    init.close();
    QFile overlay(home + QStringLiteral("/.fluxbox/overlay"));
    if (overlay.open(QIODevice::WriteOnly)) overlay.write("background: none\n");
    overlay.close();

    windowManager_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    windowManager_->setProcessEnvironment(env);
    const QString log = dir_->filePath(QStringLiteral("wm.log"));
    windowManager_->setStandardOutputFile(log);
    windowManager_->setStandardErrorFile(log, QIODevice::Append);
    windowManager_->start(wm, {QStringLiteral("-rc"), init.fileName()});
    bool up = windowManager_->waitForStarted(30000);
    for (int waited = 0; up && !windowManagerRuns(); waited += 50) {
        // waitForFinished notices an ended window manager without an event loop.
        if (waited > 60000 || windowManager_->waitForFinished(50)) {
            up = false;
            break;
        }
    }
    if (!up) {
        QFile f(log);
        f.open(QIODevice::ReadOnly);
        error_ = QStringLiteral("the window manager did not start: ") + QString::fromLocal8Bit(f.readAll().right(400));
    }
}

PrivateDesktop::~PrivateDesktop() {
    // The window manager first, while its display is still there.
    if (windowManager_ && windowManager_->state() != QProcess::NotRunning) {
        windowManager_->terminate();
        if (!windowManager_->waitForFinished(5000)) {
            windowManager_->kill();
            windowManager_->waitForFinished(5000);
        }
    }
    windowManager_.reset();
    display_.reset();
}

}  // namespace hvtest
