/*
 * Keeps an append-only text log, records crashes in it and hands it to an uploader in pieces.
 * Ordinary entries get a time stamp and are appended under mutex_; fatal signals bypass all that
 * and write through a descriptor opened beforehand, while uncaught exceptions are logged as
 * ordinary entries before the abort. sendLog renames the current log to a numbered part, starts a
 * fresh file and queues the rest on uploads(). There startUpload gathers the waiting parts within
 * a size limit, and finishUpload deletes them or renames them with a higher try count. The upload
 * fields have no lock, so they rely on that queue running one task at a time.
 */
#include "services/ErrorLogManager.h"

#include "services/ErrorLogParts.h"

#include "foundation/Dispatch.h"
#include "foundation/Paths.h"
#include "foundation/SysLog.h"
#include "foundation/UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextStream>

#include <atomic>
#include <utility>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// State the signal handler reads: plain values prepared before any signal arrives.
std::atomic<int> g_crashFd{-1};
// The last signal recorded, 0 for none. It doubles as a guard: fatalSignalHandler writes no entry
// for a signal that equals it.
std::atomic<int> g_lastSignal{0};
// Seconds east of UTC, taken once when the handlers are installed, because localtime_r is not
// async-signal-safe. A later clock change, such as daylight saving, does not reach the stamps of
// signal entries.
std::atomic<long> g_utcOffsetSeconds{0};
std::terminate_handler g_previousTerminate = nullptr;

// SIGHUP, SIGINT and SIGQUIT are here too, so a closed terminal or Ctrl-C also leaves a log entry
// before the process dies.
constexpr int kFatalSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS};

const char* signalName(int sig) {
    switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGBUS: return "SIGBUS";
    case SIGSEGV: return "SIGSEGV";
    case SIGPIPE: return "SIGPIPE";
    default: return nullptr;
    }
}

// --- async-signal-safe helpers: no allocation, no locks, no stdio -------------------------
size_t putStr(char* buf, size_t pos, size_t cap, const char* s) {
    while (*s && pos < cap) buf[pos++] = *s++;
    // No terminating NUL is written; the returned position is the length, and text beyond cap is
    // cut off.
    return pos;
}
// Collects the digits backwards in tmp, pads with zeros to width, then copies them out in reverse:
// 7 with width 2 gives "07". The minus sign is not counted in the width, so -5 gives "-05".
size_t putNum(char* buf, size_t pos, size_t cap, long v, int width) {
    char tmp[24];
    int n = 0;
    bool neg = v < 0;
    unsigned long u = neg ? static_cast<unsigned long>(-v) : static_cast<unsigned long>(v);
    do {
        tmp[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u && n < 22);
    while (n < width && n < 22) tmp[n++] = '0';
    if (neg && pos < cap) buf[pos++] = '-';
    while (n > 0 && pos < cap) buf[pos++] = tmp[--n];
    return pos;
}
// Civil date from days since 1970-01-01 (proleptic Gregorian).
void civilFromDays(long z, long& y, unsigned& m, unsigned& d) {
    // Shifts day 0 to 0000-03-01. With years starting in March the leap day falls last, so month
    // lengths follow one formula; eras are 400-year blocks of 146097 days. For z = 0: era 4, doe
    // 135080, yoe 369, doy 306, mp 10, which gives day 1, month 1 and year 1969, raised to 1970
    // below because January belongs to the previous March-based year.
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}
// Writes the same layout as timeStamp(), two spaces included, so signal entries and ordinary ones
// look alike. Keep the two formats in step.
size_t putTimeStamp(char* buf, size_t pos, size_t cap) {
    const long t = static_cast<long>(time(nullptr)) + g_utcOffsetSeconds.load(std::memory_order_relaxed);
    long days = t / 86400;
    long secs = t % 86400;
    // Division truncates toward zero, so times before 1970 need a correction: t = -1 gives days 0
    // and secs -1, which becomes day -1 at 23:59:59.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    long y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    pos = putNum(buf, pos, cap, y, 4);
    pos = putStr(buf, pos, cap, "/");
    pos = putNum(buf, pos, cap, m, 2);
    pos = putStr(buf, pos, cap, "/");
    pos = putNum(buf, pos, cap, d, 2);
    pos = putStr(buf, pos, cap, "  ");
    pos = putNum(buf, pos, cap, secs / 3600, 2);
    pos = putStr(buf, pos, cap, ":");
    pos = putNum(buf, pos, cap, (secs / 60) % 60, 2);
    pos = putStr(buf, pos, cap, ":");
    pos = putNum(buf, pos, cap, secs % 60, 2);
    return pos;
}
// Goes on after a short write and stops silently at an error. It is shared by the signal handler
// and writeStr, so it must stay free of allocation and locks.
void writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Runs in signal context: use only the helpers above and calls that neither allocate nor lock. The
// longest head is 39 bytes (stamp 20, separator 3, name 7, stack title 9), well within the buffer.
void fatalSignalHandler(int sig) {
    const int fd = g_crashFd.load(std::memory_order_relaxed);
    // The signal is stored before anything is written, so a second thread hitting the same one
    // later adds no entry. Without an open log the whole block is skipped, the copy to stderr
    // included.
    if (g_lastSignal.load(std::memory_order_relaxed) != sig && fd >= 0) {
        g_lastSignal.store(sig, std::memory_order_relaxed);
        char head[128];
        size_t n = putTimeStamp(head, 0, sizeof head);
        n = putStr(head, n, sizeof head, " - ");
        if (const char* name = signalName(sig))
            n = putStr(head, n, sizeof head, name);
        else
            n = putNum(head, n, sizeof head, sig, 1);
        n = putStr(head, n, sizeof head, "\n Stack=\n");
        writeAll(fd, head, n);
        void* frames[128];
        const int count = backtrace(frames, 128);
        backtrace_symbols_fd(frames, count, fd);  // one line per frame
        writeAll(fd, "\n", 1);
        writeAll(STDERR_FILENO, head, n);
        backtrace_symbols_fd(frames, count, STDERR_FILENO);
    }
    // Die by the signal itself, as the default action has it.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // The signal is blocked while its own handler runs, so this one stays pending and kills the
    // process with the default action once the handler returns. The exit status then shows the
    // real signal.
    raise(sig);
}

// Runs as ordinary code, not in a signal handler, so it may allocate and use Qt. The abort at its
// end raises SIGABRT, which fatalSignalHandler records as a further entry.
void terminateHandler() {
    QString reason = QStringLiteral("unknown");
    QString name = QStringLiteral("unknown");
    // Null when terminate was called without an active exception; both texts then stay "unknown".
    // The check also guards the rethrow below, since a bare throw with nothing to rethrow would
    // call terminate again.
    if (std::type_info* t = abi::__cxa_current_exception_type()) {
        int status = 0;
        char* dem = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
        name = QString::fromUtf8(status == 0 && dem ? dem : t->name());
        std::free(dem);
        try {
            throw;
        } catch (const std::exception& e) {
            reason = QString::fromUtf8(e.what());
        } catch (...) {
        }
    }
    void* frames[128];
    const int count = backtrace(frames, 128);
    QStringList symbols;
    if (char** lines = backtrace_symbols(frames, count)) {
        for (int i = 0; i < count; ++i) symbols << QString::fromUtf8(lines[i]);
        std::free(lines);
    }
    const QString text = exceptionLogText(reason, name, symbols);
    ErrorLogManager::sharedManager().writeStatsLog(text);
    sysLog(text);
    if (g_previousTerminate && g_previousTerminate != terminateHandler) g_previousTerminate();
    std::abort();
}

}  // namespace

// Renders the frames as an indented JSON array and blanks every '[' and '"', also those inside a
// symbol; commas and ']' stay. The three-argument arg() fills all places in one pass, so a "%2"
// inside the reason is not taken for a placeholder.
QString exceptionLogText(const QString& reason, const QString& name, const QStringList& stackSymbols) {
    QJsonArray arr;
    for (const QString& s : stackSymbols) arr.append(s);
    QString stack = QString::fromUtf8(QJsonDocument(arr).toJson(QJsonDocument::Indented));
    if (stack.endsWith(QLatin1Char('\n'))) stack.chop(1);
    stack.replace(QLatin1Char('['), QLatin1Char(' '));
    stack.replace(QLatin1Char('"'), QLatin1Char(' '));
    return QStringLiteral("Exception reason--%1\nException name--%2\nException stack--%3").arg(reason, name, stack);
}

// The handlers are installed inside the static's initializer, so one thread does it while others
// wait. Nothing reached from installCrashHandlers may call sharedManager(), as that would re-enter
// the initializer.
ErrorLogManager& ErrorLogManager::sharedManager() {
    static ErrorLogManager* instance = [] {
        auto* m = new ErrorLogManager;  // kept until the process ends
        m->installCrashHandlers();
        return m;
    }();
    return *instance;
}

ErrorLogManager::ErrorLogManager() { g_lastSignal = 0; }

void ErrorLogManager::installCrashHandlers() {
    // Prepare what the handler needs: the UTC offset, the log's descriptor, and backtrace's
    // lazy loading of its unwinder (which allocates).
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // For UTC+8 this is 28800, so time 0 is stamped 08:00:00.
    g_utcOffsetSeconds = local.tm_gmtoff;
    void* warm[2];
    backtrace(warm, 2);
    // The log is opened before the handlers go in, so the first signal already finds a descriptor.
    reopenCrashFile(getSavePath());

    // An alternate stack lets the handler run after a stack overflow of the main thread. It
    // is a per-thread setting: a worker thread that made the manager must not keep it (the
    // thread's exit would release a stack it does not own).
    if (::gettid() == ::getpid()) {
        static char altStack[64 * 1024];
        stack_t ss{};
        ss.ss_sp = altStack;
        ss.ss_size = sizeof altStack;
        sigaltstack(&ss, nullptr);
    }

    struct sigaction sa {};
    sa.sa_handler = fatalSignalHandler;
    sigemptyset(&sa.sa_mask);
    // Only threads with an alternate stack of their own switch to it; on others the handler runs
    // on the normal stack. SA_NODEFER is left out, which the raise at the end of the handler
    // depends on.
    sa.sa_flags = SA_ONSTACK;
    for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
    // A peer closing a socket must not end the program.
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, nullptr);

    g_previousTerminate = std::set_terminate(terminateHandler);
}

// Opens the new file first and swaps it in atomically, so the handler reads either the old
// descriptor or the new one, and the old one is closed only after the swap. If the open fails, -1
// is stored and signal entries stop until a later call succeeds.
void ErrorLogManager::reopenCrashFile(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const int old = g_crashFd.exchange(fd);
    if (old >= 0) ::close(old);
}

QString ErrorLogManager::timeStamp() const {
    QDateTime now;
    {
        // The clock runs under mutex_, so it must not call back into the manager. Callers here
        // build their entry before taking the lock themselves.
        QMutexLocker lock(&mutex_);
        now = clock_ ? clock_() : QDateTime::currentDateTime();
    }
    return now.toString(QStringLiteral("yyyy/MM/dd  HH:mm:ss"));
}

QString ErrorLogManager::modelIdentifier() const {
    QFile f(QStringLiteral("/sys/class/dmi/id/product_name"));
    if (f.open(QIODevice::ReadOnly)) {
        const QString v = QString::fromUtf8(f.readAll()).trimmed();
        if (!v.isEmpty()) return v;
    }
    return QStringLiteral("Unknown");
}

// Prefers PRETTY_NAME, falls back to VERSION_ID, and returns an empty string when the file cannot
// be read or has neither.
QString ErrorLogManager::osVersion() const {
    QFile f(QStringLiteral("/etc/os-release"));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    QString pretty, version;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        auto valueOf = [&](const QString& prefix) {
            QString v = line.mid(prefix.size());
            // Strips one surrounding pair of double quotes: VERSION_ID="12" yields 12. The length
            // check keeps a lone quote from counting as both ends.
            if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))) v = v.mid(1, v.size() - 2);
            return v;
        };
        if (line.startsWith(QLatin1String("PRETTY_NAME="))) pretty = valueOf(QStringLiteral("PRETTY_NAME="));
        if (line.startsWith(QLatin1String("VERSION_ID="))) version = valueOf(QStringLiteral("VERSION_ID="));
    }
    return pretty.isEmpty() ? version : pretty;
}

// More than a getter: a missing log is created, and the crash descriptor is moved to it, because
// the old one would still write into the deleted file. Append mode keeps what another thread may
// have written since the check.
QString ErrorLogManager::getSavePath() {
    const QString dir = QDir(paths::documents()).filePath(QStringLiteral("Log"));
    const QString path = QDir(dir).filePath(QStringLiteral("appLog.txt"));
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(dir);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Append)) f.close();
        reopenCrashFile(path);
    }
    return path;
}

// The file is opened under the lock, so sendLog cannot rename it between open and write. There is
// no O_CREAT here: getSavePath has made the file, and if it is gone again the entry is dropped.
void ErrorLogManager::writeStr(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const QString path = getSavePath();
    QMutexLocker lock(&mutex_);
    // One open, one append, one close per entry; O_APPEND keeps concurrent writers whole.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    writeAll(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    ::close(fd);
}

QString ErrorLogManager::entryFor(const QString& text) const {
    return timeStamp() + QStringLiteral(" - ") + text + QLatin1Char('\n');
}

void ErrorLogManager::writeStatsLog(const QString& text) { writeStr(entryFor(text)); }

QString ErrorLogManager::headerText(const QString& userName, qint64 roomId) const {
    return QStringLiteral("用户昵称:%1, 房间:%2, 用户电脑版本:%3, 用户app版本:%4, 用户电脑类型:%5")
        .arg(userName)
        .arg(roomId)
        .arg(osVersion(), QStringLiteral(HV_VERSION), modelIdentifier());
}

// Besides logging the header it remembers user and room, which sendLog later passes along with the
// upload.
void ErrorLogManager::writeBaseInfo(const QString& userName, qint64 roomId) {
    const QString entry = entryFor(headerText(userName, roomId));
    sysLog(entry.trimmed());
    {
        QMutexLocker lock(&mutex_);
        roomId_ = QString::number(roomId);
        userName_ = userName;
    }
    writeStr(entry);
}

// Returns the current file only; parts set aside by sendLog are not included.
QString ErrorLogManager::getLog() {
    QFile f(getSavePath());
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

// Waiting parts are left alone. The crash descriptor was opened with O_APPEND, so its next write
// starts at the new end and leaves no gap of zeros.
void ErrorLogManager::clearLog() {
    const QString path = getSavePath();
    QMutexLocker lock(&mutex_);
    // Truncation keeps the crash handler's descriptor on the same file.
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.close();
}

// The size of one file, 0 when it does not exist. For a directory it does not add up the contents.
qint64 ErrorLogManager::folderSizeAtPath(const QString& path) const {
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

namespace {
const QString kPartSuffix = QStringLiteral(".part");
// What an earlier version kept for its next upload: the oldest part of all.
const QString kLegacySnapshotName = QStringLiteral("appLog.upload.txt");
// The all-zero stamp sorts before any part named after the current time.
const QString kLegacyPartName = QStringLiteral("appLog.0000000000000000-000000") + kPartSuffix;

// A part's refused uploads are counted in its name: "appLog.<ms>-<serial>[.t<n>].part".
const QRegularExpression& triesPattern() {
    static const QRegularExpression re(QStringLiteral("\\.t(\\d+)\\.part$"));
    return re;
}

int triesOf(const QString& name) {
    const QRegularExpressionMatch m = triesPattern().match(name);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// Replaces an existing counter or adds the first one: "appLog.A-B.part" with 1 becomes
// "appLog.A-B.t1.part", and that with 2 becomes "appLog.A-B.t2.part". The front stays the same, so
// the part keeps its place in the sort order.
QString withTries(const QString& name, int tries) {
    QString base = name;
    const QRegularExpressionMatch m = triesPattern().match(name);
    base.chop(m.hasMatch() ? m.capturedLength() : kPartSuffix.size());
    return base + QStringLiteral(".t%1").arg(tries) + kPartSuffix;
}
}  // namespace

// Made on first use. It takes mutex_, so callers release the lock first.
DispatchQueue& ErrorLogManager::uploads() {
    QMutexLocker lock(&mutex_);
    if (!uploads_) uploads_ = std::make_unique<DispatchQueue>(QStringLiteral("ErrorLogManager.upload"));
    return *uploads_;
}

// Sorting by name gives oldest first, thanks to the zero-padded stamps. The current log ends in
// .txt and does not match the filter.
QStringList ErrorLogManager::waitingParts() {
    const QDir dir = QFileInfo(getSavePath()).dir();
    QStringList out;
    for (const QString& p : dir.entryList({QStringLiteral("appLog.*") + kPartSuffix}, QDir::Files, QDir::Name))
        out << dir.filePath(p);
    return out;
}

void ErrorLogManager::sendLog() {
    const QString path = getSavePath();
    sysLog(path);
    QString name, room;
    {
        QMutexLocker lock(&mutex_);
        // Values not set in this run come from the stored defaults and are then kept in the
        // fields.
        if (userName_.isEmpty()) userName_ = UserDefaults::standard().stringForKey(QString::fromLatin1(RoomHandOffKeys::name));
        if (roomId_.isEmpty())
            roomId_ = QString::number(UserDefaults::standard().integerForKey(QString::fromLatin1(RoomHandOffKeys::roomId)));
        name = userName_;
        room = roomId_;
        // Entries are appended under this lock, so every one lands either in the part set
        // aside or in the fresh file; the crash handler's descriptor follows the fresh file.
        if (QFileInfo(path).size() > 0) {
            // Padding makes name order equal time order, and the serial separates parts made in
            // the same millisecond. At 1700000000000 ms with serial 1 the name is
            // "appLog.0001700000000000-000001.part".
            const QString part = QFileInfo(path).dir().filePath(
                QStringLiteral("appLog.%1-%2").arg(QDateTime::currentMSecsSinceEpoch(), 16, 10, QLatin1Char('0'))
                    .arg(++partSerial_, 6, 10, QLatin1Char('0')) + kPartSuffix);
            // A rename keeps the open crash descriptor on the same file, so a crash before the
            // reopen below still lands in the part. If the rename fails, the log simply goes on
            // growing in place.
            if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(part).constData()) == 0) {
                const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0) ::close(fd);
                reopenCrashFile(path);
            }
        }
    }
    uploads().async([this, name, room] {
        uploadName_ = name;
        uploadRoom_ = room;
        uploadWanted_ = true;
        // With an upload under way only the wish is noted; finishUpload starts the next round.
        // Several calls in that time merge into one.
        if (!uploading_) startUpload();
    });
}

// Must run on uploads() with no upload under way. Clearing the wish first means that a sendLog
// handled from now on asks for another round.
void ErrorLogManager::startUpload() {
    uploadWanted_ = false;
    const QDir dir = QFileInfo(getSavePath()).dir();
    if (QFileInfo::exists(dir.filePath(kLegacySnapshotName)))
        QFile::rename(dir.filePath(kLegacySnapshotName), dir.filePath(kLegacyPartName));
    // Parts waiting, oldest first: what earlier uploads left, then what was set aside since.
    QStringList parts = waitingParts();
    QList<qint64> sizes;
    qint64 waiting = 0;
    for (const QString& p : parts) {
        sizes << folderSizeAtPath(p);
        waiting += sizes.last();
    }
    if (waiting > kMaxUploadBytes) {
        // More than one upload carries: what stays is cut down in place (crash entries kept),
        // and the first part that stays says how much went, for this upload or a later one.
        const QList<logparts::Kept> kept = logparts::plan(parts, sizes, kMaxUploadBytes - kDropNoteBytes);
        qint64 stays = 0;
        for (const logparts::Kept& k : kept) stays += k.keptBytes();
        const QString note = QStringLiteral("日志待上传过多，丢弃较早的 %1 字节，崩溃记录保留").arg(waiting - stays);
        sysLog(note);
        QByteArray lead = entryFor(note).toUtf8();
        for (const logparts::Kept& k : kept) {
            const bool keeps = k.keptBytes() > 0;
            // The note goes into the first part that keeps any bytes; lead is cleared after that,
            // so it appears once.
            logparts::rewrite(k, keeps ? lead : QByteArray());
            if (keeps) lead.clear();
        }
        // The files have changed on disk, so names and sizes are read again before choosing.
        parts = waitingParts();
        sizes.clear();
        for (const QString& p : parts) sizes << folderSizeAtPath(p);
    }
    // The newest parts that one upload can carry go (all of them, unless a part could not be
    // cut down above); the older ones are dropped, so that a log server that takes nothing
    // never lets the folder grow past that.
    qsizetype first = parts.size();
    // Counts back from the newest part. With sizes 5, 4, 3 and a limit of 8 it takes 3, then 4
    // (total 7), and stops at 5, leaving first = 1: the oldest part is dropped.
    qint64 total = 0;
    while (first > 0 && total + sizes[first - 1] <= kMaxUploadBytes) total += sizes[--first];
    if (first > 0) sysLog(QStringLiteral("日志待上传过多，丢弃最早的 %1 段").arg(first));
    for (qsizetype i = 0; i < first; ++i) QFile::remove(parts[i]);
    uploadParts_.clear();
    QString text;
    if (total < kMinUploadBytes) {
        if (!parts.isEmpty()) sysLog(QStringLiteral("日志文件太小 fileSize=%1").arg(static_cast<double>(total), 0, 'f', 6));
        // Too little to be worth an upload: these parts are deleted, not saved up for a later
        // round.
        for (qsizetype i = first; i < parts.size(); ++i) QFile::remove(parts[i]);
        return;
    } else {
        sysLog(QStringLiteral("日志文件  fileSize=%1").arg(static_cast<double>(total), 0, 'f', 6));
        QByteArray bytes;
        bytes.reserve(total);
        for (qsizetype i = first; i < parts.size(); ++i) {
            QFile f(parts[i]);
            if (!f.open(QIODevice::ReadOnly)) continue;  // kept for the next upload
            bytes += f.readAll();
            uploadParts_ << parts[i];
        }
        if (uploadParts_.isEmpty()) return;
        text = QString::fromUtf8(bytes);
    }
    LogUploader* uploader;
    {
        QMutexLocker lock(&mutex_);
        uploader = uploader_;
    }
    if (!uploader) return;  // nobody to send it to: kept
    uploading_ = true;
    DispatchQueue* queue = &uploads();
    // The uploader must call back, because uploading_ stays set until then and later sendLog calls
    // only note their wish. The result is passed back to the queue, so finishUpload does not run
    // on whichever thread reports it.
    uploader->saveErrorLog(text, uploadName_, uploadRoom_, [this, queue](bool taken) {
        queue->async([this, taken] { finishUpload(taken); });
    });
}

// A refusal is not retried by itself: the parts wait for the next sendLog, unless one arrived
// during this upload.
void ErrorLogManager::finishUpload(bool taken) {
    uploading_ = false;
    const QStringList sent = std::exchange(uploadParts_, {});
    if (taken) {
        for (const QString& p : sent) QFile::remove(p);
    } else {
        sysLog(QStringLiteral("日志上传失败，留待下次上传"));
        for (const QString& p : sent) {
            const QFileInfo info(p);
            const int tries = triesOf(info.fileName()) + 1;
            if (tries >= kUploadTries) {
                // Given up, but for its crash entries: they wait for a log server that takes them.
                QByteArray crash;
                for (const logparts::CrashEntry& e : logparts::crashEntries(p)) crash += e.bytes;
                sysLog(QStringLiteral("日志上传失败%1次，放弃这一段").arg(tries));
                const qint64 size = info.size();
                // A part out of tries is deleted if it holds no crash entries or cannot be
                // rewritten. Otherwise it shrinks to those entries and is renamed below with its
                // count still rising, so each further refusal comes through here again.
                if (crash.isEmpty() || !logparts::rewrite(logparts::Kept{p, size, size, crash}, {})) {
                    QFile::remove(p);
                    continue;
                }
            }
            QFile::rename(p, info.dir().filePath(withTries(info.fileName(), tries)));
        }
    }
    if (uploadWanted_) startUpload();
}

// Reads the flags on the queue that writes them. Idle does not mean that everything was sent:
// parts may still wait after a refusal or when no uploader is set.
bool ErrorLogManager::uploadsIdle() {
    bool idle = true;
    uploads().sync([this, &idle] { idle = !uploading_ && !uploadWanted_; });
    return idle;
}

int ErrorLogManager::signal() const { return g_lastSignal.load(); }
// Setting a signal's number here also keeps fatalSignalHandler from writing an entry for that
// signal.
void ErrorLogManager::setSignal(int s) { g_lastSignal = s; }
QString ErrorLogManager::userName() const {
    QMutexLocker lock(&mutex_);
    return userName_;
}
void ErrorLogManager::setUserName(const QString& s) {
    QMutexLocker lock(&mutex_);
    userName_ = s;
}
QString ErrorLogManager::roomId() const {
    QMutexLocker lock(&mutex_);
    return roomId_;
}
void ErrorLogManager::setRoomId(const QString& s) {
    QMutexLocker lock(&mutex_);
    roomId_ = s;
}
// The pointer is not owned. startUpload copies it and calls it outside the lock, so the object
// must outlive an upload in progress even after it is replaced here.
void ErrorLogManager::setUploader(LogUploader* uploader) {
    QMutexLocker lock(&mutex_);
    uploader_ = uploader;
}
// An empty function brings back the system clock. Signal entries do not use this clock.
void ErrorLogManager::setClock(std::function<QDateTime()> clock) {
    QMutexLocker lock(&mutex_);
    clock_ = std::move(clock);
}
