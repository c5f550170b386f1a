#include "support/PrivateDesktop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace hvtest {
namespace {
// Polls cond every 50 ms for up to ms.
template <typename F>
bool poll(F cond, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (cond()) return true;
        QThread::msleep(50);
    }
    return cond();
}

bool windowManagerRuns(const QByteArray& display) {
    Display* dpy = XOpenDisplay(display.constData());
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

PrivateDesktop::PrivateDesktop() : dir_(std::make_unique<QTemporaryDir>()) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString wm = QStandardPaths::findExecutable(QStringLiteral("fluxbox"));
    if (xvfb.isEmpty() || wm.isEmpty()) {
        error_ = QStringLiteral("Xvfb or fluxbox is not installed (scripts/setup.sh installs them)");
        return;
    }
    // A free display number: a server that cannot take it ends at once.
    for (int n = 150; n < 250 && display_.isEmpty(); ++n) {
        if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        auto server = std::make_unique<QProcess>();
        server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server->setStandardOutputFile(QProcess::nullDevice());
        server->start(xvfb, {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server->waitForStarted(5000)) continue;
        const QByteArray name = QStringLiteral(":%1").arg(n).toLatin1();
        const bool up = poll(
            [&] {
                if (server->state() != QProcess::Running) return true;
                if (Display* d = XOpenDisplay(name.constData())) {
                    XCloseDisplay(d);
                    return true;
                }
                return false;
            },
            10000);
        if (!up || server->state() != QProcess::Running) continue;
        display_ = QString::fromLatin1(name);
        server_ = std::move(server);
    }
    if (display_.isEmpty()) {
        error_ = QStringLiteral("no private X display could be started");
        return;
    }
    // The window manager's settings in the folder of this desktop: no toolbar, four desktops.
    const QString home = dir_->filePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/.fluxbox"));
    QFile init(home + QStringLiteral("/.fluxbox/init"));
    if (init.open(QIODevice::WriteOnly))
        init.write("session.screen0.toolbar.visible: false\nsession.screen0.workspaces: 4\n"
                   "session.styleOverlay: " + QFile::encodeName(home) + "/.fluxbox/overlay\n");
    init.close();
    // A plain root window: setting the style's wallpaper would fail here and say so in a window.
    QFile overlay(home + QStringLiteral("/.fluxbox/overlay"));
    if (overlay.open(QIODevice::WriteOnly)) overlay.write("background: none\n");
    overlay.close();
    windowManager_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("HOME"), home);
    windowManager_->setProcessEnvironment(env);
    windowManager_->setStandardOutputFile(dir_->filePath(QStringLiteral("wm.log")));
    windowManager_->setStandardErrorFile(dir_->filePath(QStringLiteral("wm.log")), QIODevice::Append);
    windowManager_->start(wm, {QStringLiteral("-rc"), init.fileName()});
    if (!windowManager_->waitForStarted(5000) || !poll([&] { return windowManagerRuns(display_.toLatin1()); }, 60000)) {
        QFile log(dir_->filePath(QStringLiteral("wm.log")));
        log.open(QIODevice::ReadOnly);
        error_ = QStringLiteral("the window manager did not start on %1: %2")
                     .arg(display_, QString::fromLocal8Bit(log.readAll().right(400)));
    }
}

PrivateDesktop::~PrivateDesktop() {
    for (QProcess* p : {windowManager_.get(), server_.get()}) {
        if (!p || p->state() == QProcess::NotRunning) continue;
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

}  // namespace hvtest
