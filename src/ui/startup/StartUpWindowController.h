#pragma once
// The application's first window: 375 x 600, no title, the start-up view as its content.
#include <QWidget>

class StartUpViewController;

class StartUpWindowController : public QWidget {
    Q_OBJECT
public:
    explicit StartUpWindowController(QWidget* parent = nullptr);
    void windowDidLoad();
    StartUpViewController* contentViewController() const { return content_; }

    // Makes the start-up window (not shown yet); the program shows it as its first window.
    static StartUpWindowController* makeStartUpWindow();

private:
    StartUpViewController* content_ = nullptr;
};
