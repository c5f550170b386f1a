#pragma once
// A desktop of one test program's own: an Xvfb of its own (PrivateDisplay) with a light window
// manager (fluxbox) on it, so that stacking, focus, sticky windows and shaped frames follow a
// window manager's rules, and no other test's windows come in between. Made before the
// application object, which then connects to it through DISPLAY.
#include <QString>
#include <memory>

class QProcess;
class QTemporaryDir;

namespace hvtest {

class PrivateDisplay;

class PrivateDesktop {
public:
    PrivateDesktop();  // points DISPLAY at the new desktop
    ~PrivateDesktop();
    // Empty when the desktop stands; otherwise why not.
    QString error() const { return error_; }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<PrivateDisplay> display_;
    std::unique_ptr<QProcess> windowManager_;
    QString error_;
};

}  // namespace hvtest
