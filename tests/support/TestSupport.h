#pragma once
// Shared helpers for the tests: event-loop waiting, temporary application folders.
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace hvtest {

// Spins the current thread's event loop until pred() holds or timeoutMs passes.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);
// Spins the event loop for ms, and at least a few rounds. For "nothing more happens" checks
// and for queued work to run; a test that needs something to happen waits for it instead.
void spin(int ms);

// A temporary home for one test: the documents folder, the user defaults file and the
// downloads folder all point inside it while the object lives.
class TempAppHome {
public:
    TempAppHome();
    ~TempAppHome();
    QString path() const { return dir_.path(); }
    QString documents() const;
    QString defaultsFile() const;
private:
    QTemporaryDir dir_;
};

QString sourceDir();

// Runs the test named filter again, in a child of this program drawing offscreen on a screen
// of `pixels` device pixels at QT_SCALE_FACTOR `scale`. Empty when it passed, else its output.
QString runOnScaledScreen(const QString& filter, double scale, QSize pixels);
// The scale a child of runOnScaledScreen runs at; 1 in any other run.
double screenScale();

}  // namespace hvtest
