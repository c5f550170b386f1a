// Bringing the shared application forward after a new source is chosen: the requests the
// toolbar sends to the window manager, watched on an X server of the test's own (so that
// the fake window manager disturbs no other test).
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "ui/room/HalvoSmallRecordToolsView.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace {

class ActivationTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) GTEST_SKIP() << "no Xvfb";
        // -displayfd picks a free display and writes its number to our end of the pipe.
        server_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("320x240x24")});
        ASSERT_TRUE(server_.waitForStarted(30000));
        QByteArray number;
        while (!number.contains('\n') && server_.waitForReadyRead(30000)) number += server_.readAllStandardOutput();
        ASSERT_TRUE(number.contains('\n')) << "Xvfb gave no display";
        const QByteArray name = ":" + number.trimmed();
        wm_ = XOpenDisplay(name.constData());
        client_ = XOpenDisplay(name.constData());
        ASSERT_TRUE(wm_ && client_);
        root_ = DefaultRootWindow(wm_);
        // Nobody else manages this server: the test is its window manager.
        XSelectInput(wm_, root_, SubstructureRedirectMask);
        XSync(wm_, False);
    }
    void TearDown() override {
        if (client_) XCloseDisplay(client_);
        if (wm_) XCloseDisplay(wm_);
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            if (!server_.waitForFinished(3000)) server_.kill();
            server_.waitForFinished(3000);
        }
    }

    Window windowOf(long pid) {
        const Window w = XCreateSimpleWindow(wm_, root_, 0, 0, 10, 10, 0, 0, 0);
        const unsigned long value = static_cast<unsigned long>(pid);
        XChangeProperty(wm_, w, XInternAtom(wm_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
        return w;
    }
    void setStacking(const std::vector<unsigned long>& windows) {
        XChangeProperty(wm_, root_, XInternAtom(wm_, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(windows.data()), int(windows.size()));
        XSync(wm_, False);
    }
    // The windows the window manager was asked to activate, in order.
    std::vector<Window> activationRequests() {
        XSync(wm_, False);
        const Atom active = XInternAtom(wm_, "_NET_ACTIVE_WINDOW", False);
        std::vector<Window> out;
        while (XPending(wm_) > 0) {
            XEvent ev;
            XNextEvent(wm_, &ev);
            if (ev.type == ClientMessage && ev.xclient.message_type == active && ev.xclient.data.l[0] == 2)
                out.push_back(ev.xclient.window);
        }
        return out;
    }

    QProcess server_;
    Display* wm_ = nullptr;
    Display* client_ = nullptr;
    Window root_ = 0;
};

TEST_F(ActivationTest, AsksForEveryWindowOfTheApplicationBottomToTop) {
    const Window a1 = windowOf(4242), other = windowOf(777), a2 = windowOf(4242);
    // A window that has gone since the list was written is passed over.
    const Window gone = windowOf(4242);
    XDestroyWindow(wm_, gone);
    setStacking({a1, other, gone, a2});

    struct Case {
        qint64 pid;
        std::vector<Window> expected;
    };
    for (const Case& c : {Case{4242, {a1, a2}}, Case{777, {other}}, Case{999, {}}, Case{0, {}}}) {
        SCOPED_TRACE(c.pid);
        EXPECT_EQ(HalvoSmallRecordToolsView::activateApplicationOnDisplay(client_, c.pid), int(c.expected.size()));
        EXPECT_EQ(activationRequests(), c.expected);
    }
}

TEST_F(ActivationTest, NoWindowListNoRequests) {
    windowOf(4242);
    EXPECT_EQ(HalvoSmallRecordToolsView::activateApplicationOnDisplay(client_, 4242), 0);
    EXPECT_TRUE(activationRequests().empty());
    EXPECT_EQ(HalvoSmallRecordToolsView::activateApplicationOnDisplay(nullptr, 4242), 0);
}

}  // namespace
