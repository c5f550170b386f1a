#pragma once
// The application log: Documents/Log/appLog.txt, UTF-8 entries "time - text\n", a header
// entry per launch and room, and entries for uncaught exceptions and fatal signals.
// Uploaded and emptied at launch and when a room window closes.
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <functional>

// Who carries the log to the log server (the REST client installs itself).
class LogUploader {
public:
    virtual ~LogUploader() = default;
    virtual void saveErrorLog(const QString& log, const QString& userName, const QString& roomId) = 0;
};

class ErrorLogManager {
public:
    static constexpr qint64 kMinUploadBytes = 400;
    static constexpr qint64 kMaxUploadBytes = 10485760;

    // Created on first use; installs the crash handlers.
    static ErrorLogManager& sharedManager();

    void writeStatsLog(const QString& text);
    // writeBaseInfo:sesisonId: the header entry; keeps name and number for the next upload.
    void writeBaseInfo(const QString& userName, qint64 roomId);
    void sendLog();

    QString timeStamp() const;
    QString modelIdentifier() const;
    QString osVersion() const;
    QString getSavePath();
    void writeStr(const QString& text);
    QString getLog();  // null when unreadable
    void clearLog();
    qint64 folderSizeAtPath(const QString& path) const;

    int signal() const;
    void setSignal(int s);
    QString userName() const;
    void setUserName(const QString& s);
    QString roomId() const;
    void setRoomId(const QString& s);

    void setUploader(LogUploader* uploader);
    // Tests: a fixed clock for the time stamps.
    void setClock(std::function<QDateTime()> clock);

    // The header entry's text (without time stamp), as written by writeBaseInfo.
    QString headerText(const QString& userName, qint64 roomId) const;

private:
    ErrorLogManager();
    void installCrashHandlers();
    void reopenCrashFile(const QString& path);
    QString entryFor(const QString& text) const;

    mutable QMutex mutex_;       // guards the fields below and whole-entry appends
    QString userName_;
    QString roomId_;
    LogUploader* uploader_ = nullptr;
    std::function<QDateTime()> clock_;
};

// The entry written for an uncaught exception (exposed for tests).
QString exceptionLogText(const QString& reason, const QString& name, const QStringList& stackSymbols);
