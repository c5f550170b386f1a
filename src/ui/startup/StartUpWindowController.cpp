#include "ui/startup/StartUpWindowController.h"

#include <QGuiApplication>
#include <QScreen>

#include "ui/startup/StartUpViewController.h"

StartUpWindowController::StartUpWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint) {
    content_ = new StartUpViewController(this);
    windowDidLoad();
}

void StartUpWindowController::windowDidLoad() {
    // The title bar shows none on screen, but the taskbar and window lists name the window.
    setWindowTitle(QStringLiteral("Halvo"));
    setFixedSize(StartUpViewController::kWidth, StartUpViewController::kHeight);
    content_->setGeometry(0, 0, StartUpViewController::kWidth, StartUpViewController::kHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        move(avail.center() - QPoint(width() / 2, height() / 2));
    }
}

StartUpWindowController* StartUpWindowController::makeStartUpWindow() { return new StartUpWindowController; }
