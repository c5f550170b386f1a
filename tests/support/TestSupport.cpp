#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include "foundation/UserDefaults.h"
#include "foundation/ServiceSettings.h"

namespace hvtest {

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void spin(int ms) {
    // Some rounds of the loop also when the process got no time for the whole span (a loaded
    // machine): work queued in a chain of posted events must still run to its end.
    constexpr int kMinRounds = 10;
    QElapsedTimer t;
    t.start();
    for (int round = 0; round < kMinRounds || t.elapsed() < ms; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

TempAppHome::TempAppHome() {
    qputenv("HV_DOCUMENTS_DIR", documents().toLocal8Bit());
    qputenv("HV_DOWNLOADS_DIR", QDir(path()).filePath(QStringLiteral("Downloads")).toLocal8Bit());
    QDir().mkpath(documents());
    UserDefaults::setStoragePath(defaultsFile());
    ServiceSettings::reload();
}

TempAppHome::~TempAppHome() {
    UserDefaults::standard().synchronize();
}

QString TempAppHome::documents() const { return QDir(path()).filePath(QStringLiteral("Documents")); }
QString TempAppHome::defaultsFile() const { return QDir(path()).filePath(QStringLiteral("defaults.conf")); }

QString sourceDir() {
    const QByteArray env = qgetenv("HV_SOURCE_DIR");
    return env.isEmpty() ? QStringLiteral(HV_SOURCE_DIR) : QString::fromLocal8Bit(env);
}

}  // namespace hvtest
