#pragma once
// Shared helpers for the tests: event-loop waiting, temporary application folders.
#include <QMutex>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

#include <ostream>

// Failure messages show texts as texts, not as the bytes of their characters.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace hvtest {

// Spins the current thread's event loop until pred() holds or timeoutMs passes.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);
// Spins the event loop for ms, and at least a few rounds. For "nothing more happens" checks
// and for queued work to run; a test that needs something to happen waits for it instead.
void spin(int ms);

// Starts call, hands it a function to answer with, and waits up to timeoutMs for the first
// answer, which may come on any thread. The answer lands in state shared with the callback, so
// one that comes late, or while this returns, writes into nothing that has gone.
template <class T>
std::optional<T> awaitAnswer(const std::function<void(const std::function<void(T)>&)>& call, int timeoutMs = 10000) {
    struct State {
        QMutex m;
        std::optional<T> value;
    };
    auto state = std::make_shared<State>();
    call([state](T v) {
        QMutexLocker lock(&state->m);
        if (!state->value) state->value = std::move(v);
    });
    std::optional<T> out;
    waitUntil(
        [&] {
            QMutexLocker lock(&state->m);
            out = state->value;
            return out.has_value();
        },
        timeoutMs);
    return out;
}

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
