#include "ui/startup/StartUpWindowController.h"

#include "ui/startup/StartUpViewController.h"
#include "ui/toolkit/Placement.h"

StartUpWindowController::StartUpWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint) {
    content_ = new StartUpViewController(this);
    windowDidLoad();
}

void StartUpWindowController::windowDidLoad() {
    // The title bar shows none on screen, but the taskbar and window lists name the window.
    setWindowTitle(QStringLiteral("Halvo"));
    content_->setGeometry(0, 0, StartUpViewController::kWidth, StartUpViewController::kHeight);
    // Its designed size, or at a large screen scale what the screen has room for, scrolling.
    setFixedSize(toolkit::fitBodyWithinAvailableArea(this, content_));
    toolkit::centreWithinAvailableArea(this);
    toolkit::keepWithinAvailableArea(this);
}

StartUpWindowController* StartUpWindowController::makeStartUpWindow() { return new StartUpWindowController; }
