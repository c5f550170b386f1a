#pragma once
// A desktop of one test program's own: an Xvfb display with a light window manager (fluxbox)
// on it, so that stacking, focus, sticky windows and shaped frames follow a window manager's
// rules, and no other test's windows come in between. Made before the application object,
// which then connects to it through DISPLAY.
#include <QString>
#include <memory>

class QProcess;
class QTemporaryDir;

namespace hvtest {

class PrivateDesktop {
public:
    PrivateDesktop();
    ~PrivateDesktop();
    // Empty when the desktop stands; otherwise why not (the tests then skip).
    QString error() const { return error_; }
    QString display() const { return display_; }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> server_, windowManager_;
    QString display_, error_;
};

}  // namespace hvtest
