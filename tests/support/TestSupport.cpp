/*
 * Lets a test wait on Qt's event loop, gives it throwaway application folders, and reruns one test
 * in a child process on a scaled screen. The two waiting loops process events on the calling
 * thread, so work posted there goes on while a test waits. The rerun hands its scale to the child
 * through the environment, where screenScale() reads it back.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QThread>

#include "foundation/UserDefaults.h"
#include "foundation/ServiceSettings.h"

namespace hvtest {

// pred runs on this thread at least once, even with a timeout of 0, and once more after the
// deadline, so a condition met during the last round still counts. It must bear being called many
// times.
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
    // With ms at 0 this still makes ten rounds, each sleeping a millisecond.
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
    // Comes last, so that the reload happens with the environment and the defaults path already
    // pointing at the new folder.
    ServiceSettings::reload();
}

TempAppHome::~TempAppHome() {
    // This body runs before dir_ is destroyed, and the folder with it, so the defaults file still
    // has a place to be written.
    UserDefaults::standard().synchronize();
}

QString TempAppHome::documents() const { return QDir(path()).filePath(QStringLiteral("Documents")); }
QString TempAppHome::defaultsFile() const { return QDir(path()).filePath(QStringLiteral("defaults.conf")); }

QString sourceDir() {
    const QByteArray env = qgetenv("HV_SOURCE_DIR");
    return env.isEmpty() ? QStringLiteral(HV_SOURCE_DIR) : QString::fromLocal8Bit(env);
}

QString runOnScaledScreen(const QString& filter, double scale, QSize pixels) {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write ") + config;
    f.write(QStringLiteral(R"({"screens": [{"name": "scaled", "x": 0, "y": 0, "width": %1, "height": %2,
                                            "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                .arg(pixels.width())
                .arg(pixels.height())
                .toUtf8());
    // The child opens the file by name, so the buffered bytes must be written out before it
    // starts.
    f.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    env.insert(QStringLiteral("HV_TEST_SCREEN_SCALE"), QString::number(scale));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    // Also false when the child never started, not only after four minutes.
    if (!child.waitForFinished(240000)) {
        child.kill();
        child.waitForFinished();
        return QStringLiteral("the child did not finish: ") + QString::fromLocal8Bit(child.readAll());
    }
    const QString out = QString::fromLocal8Bit(child.readAll());
    // A filter that names no test passes too: the child must have run one.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || !out.contains(QStringLiteral("[  PASSED  ] 1 test")))
        return out.isEmpty() ? QStringLiteral("the child failed without output") : out;
    return QString();
}

double screenScale() {
    bool ok = false;
    const double s = qEnvironmentVariable("HV_TEST_SCREEN_SCALE").toDouble(&ok);
    return ok && s > 0 ? s : 1.0;
}

}  // namespace hvtest
