#pragma once
// The application log: Documents/Log/appLog.txt, UTF-8 entries "time - text\n", a header
// entry per launch and room, and entries for uncaught exceptions and fatal signals.
// Uploaded and emptied at launch and when a room window closes: the file is set aside at
// once as a part and a fresh one takes the next entries; the parts are sent off the caller's
// thread, oldest first, and each is kept for the next upload until the log server has taken
// it: at most kMaxUploadBytes of them (the crash entries, then the newest whole parts, then the
// newest bytes of a part too large alone), each for kUploadTries refused uploads.
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class DispatchQueue;

// Who carries the log to the log server (the REST client installs itself).
class LogUploader {
public:
    virtual ~LogUploader() = default;
    // done runs once, on any thread: true when the log server has taken the log.
    virtual void saveErrorLog(const QString& log, const QString& userName, const QString& roomId,
                              std::function<void(bool taken)> done) = 0;
};

class ErrorLogManager {
public:
    static constexpr qint64 kMinUploadBytes = 400;
    static constexpr qint64 kMaxUploadBytes = 10485760;
    // Uploads a part goes with before it is given up (but for its crash entries), when the
    // log server takes none.
    static constexpr int kUploadTries = 3;
    // Room kept, within kMaxUploadBytes, for the entry that says how much was dropped.
    static constexpr qint64 kDropNoteBytes = 512;

    // Created on first use; installs the crash handlers.
    static ErrorLogManager& sharedManager();

    void writeStatsLog(const QString& text);
    // writeBaseInfo:sesisonId: the header entry; keeps name and number for the next upload.
    void writeBaseInfo(const QString& userName, qint64 roomId);
    // Sets the log aside (under the log's lock) and queues its upload; returns at once.
    void sendLog();
    // No upload under way or queued (waits for the upload thread to answer).
    bool uploadsIdle();
    // The parts set aside and not yet taken by the log server, oldest first.
    QStringList waitingParts();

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
    DispatchQueue& uploads();
    // Upload thread only.
    void startUpload();
    void finishUpload(bool taken);

    mutable QMutex mutex_;       // guards the fields below and whole-entry appends
    QString userName_;
    QString roomId_;
    LogUploader* uploader_ = nullptr;
    std::function<QDateTime()> clock_;
    quint64 partSerial_ = 0;
    std::unique_ptr<DispatchQueue> uploads_;
    // Upload thread only: one upload at a time; a request made meanwhile runs after it.
    bool uploading_ = false;
    bool uploadWanted_ = false;
    QString uploadName_, uploadRoom_;
    QStringList uploadParts_;  // the parts the upload under way carries
};

// The entry written for an uncaught exception (exposed for tests).
QString exceptionLogText(const QString& reason, const QString& name, const QStringList& stackSymbols);
