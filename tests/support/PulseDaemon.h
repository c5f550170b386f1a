#pragma once
// A PulseAudio daemon of the test's own, on a socket in a temporary folder, with one null
// sink (speakers only: its monitor is no microphone). stop() halts it with SIGSTOP: it still
// takes connections and answers nothing. Ended (and let go on first) when destroyed.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <csignal>

#include "support/TestSupport.h"

namespace hvtest {

class PulseDaemon {
public:
    // Starts it and waits until it answers (ok() tells).
    explicit PulseDaemon(const QString& sinkName) {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir_.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("PULSE_STATE_PATH"), dir_.filePath(QStringLiteral("state")));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("pulseaudio"),
                       {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                        "--system=no", "--disable-shm=yes", "-L",
                        QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=%1").arg(socket()), "-L",
                        QStringLiteral("module-null-sink sink_name=%1 sink_properties=device.description=%1")
                            .arg(sinkName)});
        ok_ = process_.waitForStarted(10000) && waitUntil([this] { return answers(); }, 20000);
    }
    ~PulseDaemon() {
        if (process_.state() == QProcess::NotRunning) return;
        ::kill(pid_t(process_.processId()), SIGCONT);
        process_.kill();
        process_.waitForFinished(5000);
    }
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    bool ok() const { return ok_; }
    // For PULSE_SERVER.
    QString server() const { return QStringLiteral("unix:") + socket(); }
    bool stop() { return ::kill(pid_t(process_.processId()), SIGSTOP) == 0; }
    QString output() { return QString::fromUtf8(process_.readAll()); }

private:
    QString socket() const { return dir_.filePath(QStringLiteral("native")); }
    bool answers() const {
        QProcess info;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), server());
        info.setProcessEnvironment(env);
        info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
        return info.waitForFinished(5000) && info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0;
    }

    QTemporaryDir dir_;
    QProcess process_;
    bool ok_ = false;
};

}  // namespace hvtest
