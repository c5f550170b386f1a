/*
 * Exercises the process-wide error log from an entry being written to its upload, and what a crash
 * leaves behind. The fixture gives the shared manager a temporary home, a fixed clock and a
 * recording uploader. Tests then write or fill the log file and call sendLog. Uploads run on
 * another thread, so a test waits for them to end before it compares the recorded calls, the parts
 * still waiting and the fresh file. Crashes cannot be checked in the same process: CrashCapture
 * tests start this binary again with one CrashChild test selected, then read the exit status and
 * the log the child left.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <atomic>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/UserDefaults.h"
#include "services/ErrorLogManager.h"
#include "support/TestSupport.h"

namespace {

// Uploads run on the log's own thread: the calls are kept under a lock. The log server
// takes each one unless told otherwise; holdNext leaves the next one unanswered until
// release(), as a slow server does.
struct RecordingUploader : LogUploader {
    // The field bytes is the UTF-8 size of the whole text as it arrived, even when keep has
    // shortened what log records, so size limits can still be checked. The thread is the one that
    // made the call.
    struct Call { QString log, userName, roomId; QThread* thread; qint64 bytes; };
    void saveErrorLog(const QString& log, const QString& userName, const QString& roomId,
                      std::function<void(bool)> done) override {
        {
            QMutexLocker l(&m);
            calls_.push_back({keep ? keep(log) : log, userName, roomId, QThread::currentThread(), log.toUtf8().size()});
            if (holdNext) {
                holdNext = false;
                held_ = std::move(done);
                return;
            }
        }
        // Answers after the lock is gone: m is not recursive, so a callback that led straight to
        // another saveErrorLog on this thread would deadlock if it ran inside the block above. The
        // value of taken is read at this moment, so a held upload gets the value in force when
        // release() runs.
        done(taken);
    }
    // Returns a copy, so a test can look through the calls while the upload thread may still be
    // adding to them.
    std::vector<Call> calls() const {
        QMutexLocker l(&m);
        return calls_;
    }
    void clear() {
        QMutexLocker l(&m);
        calls_.clear();
    }
    // Moves the callback out under the lock and runs it without, for the same reason as in
    // saveErrorLog. The callback runs on the thread that calls release(), which is the test's own.
    // With nothing held this does nothing.
    void release() {
        std::function<void(bool)> done;
        {
            QMutexLocker l(&m);
            done = std::move(held_);
        }
        if (done) done(taken);
    }
    // Atomic because the test changes it while the upload thread may be reading it.
    std::atomic<bool> taken{true};
    bool holdNext = false;  // set before the upload starts
    // Runs on the upload thread with m held, so it must not call back into the uploader. It is a
    // plain member: set it while no upload is running.
    std::function<QString(const QString&)> keep;  // what of each log is recorded (all of it unless set)

private:
    mutable QMutex m;
    std::vector<Call> calls_;
    std::function<void(bool)> held_;
};

// The manager is a singleton shared by these tests, so SetUp resets the user name, room id and
// text that an earlier test may have left. It holds a bare pointer to uploader, which dies with
// the fixture; TearDown has to take that pointer back.
class ErrorLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary home comes before the rest, so that clearLog below acts on the log in this
        // folder.
        home = std::make_unique<hvtest::TempAppHome>();
        log().setClock([] { return QDateTime(QDate(2023, 5, 4), QTime(9, 7, 30)); });
        log().setUploader(&uploader);
        log().setUserName(QString());
        log().setRoomId(QString());
        log().clearLog();
    }
    void TearDown() override {
        // Waits before the uploader is taken away and destroyed, since a running upload would
        // still call it. A test that holds an upload must release it, or this fails after 20
        // seconds.
        EXPECT_TRUE(idle());
        log().setUploader(nullptr);
        log().setClock(nullptr);
    }
    static ErrorLogManager& log() { return ErrorLogManager::sharedManager(); }
    // Every upload asked for so far has ended.
    static bool idle() { return hvtest::waitUntil([] { return log().uploadsIdle(); }, 20000); }
    // Uses EXPECT because ASSERT needs a function that returns void. A file that cannot be opened
    // fails the test and reads as empty text.
    QString fileText() {
        QFile f(log().getSavePath());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QString::fromUtf8(f.readAll());
    }
    // Writes straight to the file to get an exact size; writeStatsLog would add a time stamp and a
    // newline. The text is one unbroken line of ASCII, so its characters and bytes count the same.
    // A failed ASSERT here leaves just this helper, not the test that called it.
    void fillTo(qint64 bytes) {
        QFile f(log().getSavePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(bytes, 'x'));
    }
    std::unique_ptr<hvtest::TempAppHome> home;
    RecordingUploader uploader;
};

TEST_F(ErrorLogTest, EntryFormatsWithFixedClock) {
    log().writeStatsLog(QStringLiteral("line one\nline two"));
    log().writeBaseInfo(QStringLiteral("张三"), 123456);
    const QString text = fileText();
    // The system version and computer type differ between machines, so the header is checked piece
    // by piece around them. Writing it also stores the name and the room number, the latter as
    // text, which the last checks read back.
    const QString expectedHeaderStart = QStringLiteral("2023/05/04  09:07:30 - 用户昵称:张三, 房间:123456, 用户电脑版本:");
    EXPECT_TRUE(text.startsWith(QStringLiteral("2023/05/04  09:07:30 - line one\nline two\n"))) << qPrintable(text);
    const qsizetype headerAt = text.indexOf(expectedHeaderStart);
    ASSERT_GE(headerAt, 0) << qPrintable(text);
    const QString header = text.mid(headerAt);
    EXPECT_TRUE(header.contains(QStringLiteral(", 用户app版本:") + QStringLiteral(HV_VERSION) + QStringLiteral(", 用户电脑类型:")));
    EXPECT_TRUE(header.endsWith(QLatin1Char('\n')));
    EXPECT_EQ(log().userName(), QStringLiteral("张三"));
    EXPECT_EQ(log().roomId(), QStringLiteral("123456"));
    EXPECT_EQ(log().timeStamp(), QStringLiteral("2023/05/04  09:07:30"));
}

TEST_F(ErrorLogTest, UploadThresholds) {
    struct Case { qint64 size; bool sent; bool whole; };
    // Both edges are covered from each side. 399 bytes are thrown away without an upload and 400
    // are sent; a text of exactly kMaxUploadBytes goes whole, and one byte more makes it lose its
    // oldest bytes.
    const Case cases[] = {
        {399, false, false},
        {400, true, true},
        {ErrorLogManager::kMaxUploadBytes, true, true},
        {ErrorLogManager::kMaxUploadBytes + 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        uploader.clear();
        fillTo(c.size);
        log().sendLog();
        // Checked before waiting for the upload: sendLog itself empties the file, so entries that
        // follow start in a fresh one.
        EXPECT_EQ(QFileInfo(log().getSavePath()).size(), 0) << "emptied at once";
        ASSERT_TRUE(idle());
        EXPECT_TRUE(log().waitingParts().isEmpty()) << "nothing kept once taken or too small";
        const auto calls = uploader.calls();
        ASSERT_EQ(calls.size(), c.sent ? 1u : 0u);
        if (!c.sent) continue;
        if (c.whole) {
            EXPECT_EQ(calls[0].log.size(), c.size);
        } else {
            // Cut to its newest bytes, and the upload says how many went.
            const QString note = QStringLiteral("2023/05/04  09:07:30 - 日志待上传过多，丢弃较早的 ");
            EXPECT_TRUE(calls[0].log.startsWith(note)) << calls[0].log.left(200).toStdString();
            EXPECT_LE(calls[0].bytes, ErrorLogManager::kMaxUploadBytes);
            // The lower bound shows that the cut takes no more than it must: less than
            // kDropNoteBytes of the upload's room may stay unused.
            EXPECT_GT(calls[0].bytes, ErrorLogManager::kMaxUploadBytes - ErrorLogManager::kDropNoteBytes);
        }
    }
}

TEST_F(ErrorLogTest, UploadCarriesHeaderIdentityOrTheHandOffDefaults) {
    UserDefaults::standard().setString(QStringLiteral("name"), QStringLiteral("王五"));
    UserDefaults::standard().setInteger(QStringLiteral("roomId"), 778899);
    fillTo(500);
    log().sendLog();
    ASSERT_TRUE(idle());
    ASSERT_EQ(uploader.calls().size(), 1u);
    EXPECT_EQ(uploader.calls()[0].userName, QStringLiteral("王五"));
    EXPECT_EQ(uploader.calls()[0].roomId, QStringLiteral("778899"));

    // From here the identity comes from the header and no longer from the defaults. fillTo
    // overwrites the header in the file, so the manager must remember the identity itself. Room 0
    // counts as a value: it is sent as "0" and does not fall back to 778899.
    log().writeBaseInfo(QStringLiteral("APP启动"), 0);
    fillTo(500);
    log().sendLog();
    ASSERT_TRUE(idle());
    ASSERT_EQ(uploader.calls().size(), 2u);
    EXPECT_EQ(uploader.calls()[1].userName, QStringLiteral("APP启动"));
    EXPECT_EQ(uploader.calls()[1].roomId, QStringLiteral("0"));
}

// Another thread logs all the time while the log is uploaded again and again: every entry
// reaches exactly one upload, or is still in the file.
TEST_F(ErrorLogTest, NoEntryWrittenDuringUploadsIsLost) {
    // The thread starts in its own initializer, so stop and written must be declared before it.
    // The destructor joins too: a failed ASSERT leaves the test early, and destroying a thread
    // that is still joinable would end the program. Calling finish twice is fine, as the second
    // call finds nothing to join.
    struct Writer {
        std::atomic<bool> stop{false};
        std::atomic<int> written{0};
        std::thread thread{[this] {
            for (int i = 0; !stop; ++i) {
                log().writeStatsLog(QStringLiteral("entry %1 ").arg(i) + QString(20, QLatin1Char('w')));
                // Counted after the entry is written, so once the thread is joined this is the
                // exact number of entries, numbered from 0 to written - 1.
                written = i + 1;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }};
        void finish() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
        ~Writer() { finish(); }
    } writer;
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        // Each round's text is big enough to be sent.
        ASSERT_TRUE(hvtest::waitUntil([&] { return log().folderSizeAtPath(log().getSavePath()) >= 600; }, 10000));
        log().sendLog();
    }
    writer.finish();
    const int written = writer.written;
    ASSERT_TRUE(idle());

    QString all;
    for (const auto& c : uploader.calls()) all += c.log;
    all += fileText();
    // One counter per entry number. The pattern has to match a whole line, so an entry torn
    // between an upload and the file matches nowhere and shows up as lost; one that was both sent
    // and left in the file is counted twice.
    QList<int> seen(written, 0);
    static const QRegularExpression entry(QStringLiteral("^2023/05/04  09:07:30 - entry (\\d+) w{20}$"),
                                          QRegularExpression::MultilineOption);
    for (auto it = entry.globalMatch(all); it.hasNext();) {
        const int i = it.next().captured(1).toInt();
        if (i >= 0 && i < seen.size()) ++seen[i];
    }
    int lost = 0, twice = 0;
    for (int n : seen) {
        if (n == 0) ++lost;
        if (n > 1) ++twice;
    }
    EXPECT_FALSE(uploader.calls().empty());
    EXPECT_EQ(lost, 0) << "of " << written << " entries";
    EXPECT_EQ(twice, 0);
}

// The log server did not take it: the text is kept and goes, ahead of what came since, with
// the next upload.
TEST_F(ErrorLogTest, AFailedUploadIsKeptAndSentWithTheNext) {
    const QString first = QStringLiteral("第一批") + QString(500, QLatin1Char('a'));
    const QString second = QStringLiteral("第二批") + QString(500, QLatin1Char('b'));
    uploader.taken = false;
    log().writeStatsLog(first);
    log().sendLog();
    ASSERT_TRUE(idle());
    ASSERT_EQ(uploader.calls().size(), 1u);
    EXPECT_FALSE(log().waitingParts().isEmpty());
    EXPECT_EQ(fileText(), QString()) << "the fresh log holds none of it";

    uploader.taken = true;
    log().writeStatsLog(second);
    log().sendLog();
    ASSERT_TRUE(idle());
    const auto calls = uploader.calls();
    ASSERT_EQ(calls.size(), 2u);
    // The two parts are joined with nothing between them: each entry already ends in a newline,
    // and each keeps its own time stamp.
    EXPECT_EQ(calls[1].log, QStringLiteral("2023/05/04  09:07:30 - ") + first + QStringLiteral("\n2023/05/04  09:07:30 - ") +
                                second + QStringLiteral("\n"));
    EXPECT_TRUE(log().waitingParts().isEmpty()) << "dropped once taken";
}

// A log server that takes nothing: each upload carries the newest parts that fit into one,
// oldest first, a part goes with kUploadTries uploads at most, and the folder never holds more
// than one upload's worth, however long it lasts. Once the server takes it, nothing waits.
TEST_F(ErrorLogTest, ALogServerThatTakesNothingKeepsTheNewestPartsForAFewTries) {
    static const QRegularExpression mark(QStringLiteral("<part (\\d+)>"));
    uploader.keep = [](const QString& log) {  // the parts' marks only: the texts are megabytes
        QStringList marks;
        for (auto it = mark.globalMatch(log); it.hasNext();) marks << it.next().captured(1);
        return marks.join(QLatin1Char(' '));
    };
    const QDir folder = QFileInfo(log().getSavePath()).dir();
    auto waitingBytes = [&] {
        qint64 n = 0;
        for (const QString& p : log().waitingParts()) n += QFileInfo(p).size();
        return n;
    };
    struct Case {
        const char* what;
        qint64 partBytes;
        int rounds;
    };
    // Many parts of 1 MB run into both the size limit and the limit on tries. Of the 4 MB parts
    // two fit, at about 8 MB, and a third makes about 12. The 1 kB parts stay far below the size
    // limit, so there the tries alone decide what goes.
    const Case cases[] = {
        {"parts of 1 MB, 25 rounds", 1 << 20, 25},
        {"parts of 4 MB: three are more than one upload", 4 << 20, 4},
        {"parts of 1 kB", 1000, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uploader.clear();
        uploader.taken = false;
        qint64 mostWaiting = 0;
        for (int round = 0; round < c.rounds; ++round) {
            {
                QFile f(log().getSavePath());
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(QStringLiteral("<part %1>").arg(round).toUtf8());
                f.write(QByteArray(c.partBytes - 16, 'x'));
            }
            log().sendLog();
            ASSERT_TRUE(idle());
            mostWaiting = std::max(mostWaiting, waitingBytes());
            const auto calls = uploader.calls();
            ASSERT_EQ(calls.size(), size_t(round) + 1);
            EXPECT_LE(calls.back().bytes, ErrorLogManager::kMaxUploadBytes);
            EXPECT_TRUE(calls.back().log.endsWith(QString::number(round))) << "the newest part goes: " << calls.back().log.toStdString();
        }
        // Each part went with at most kUploadTries uploads, in order, and the newest of them
        // that fit: none went after a newer one was left out.
        std::map<int, int> tries;
        for (const auto& call : uploader.calls()) {
            const QStringList marks = call.log.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (qsizetype i = 0; i < marks.size(); ++i) {
                ++tries[marks[i].toInt()];
                // The numbers in one upload must follow on without a gap: "3 4 5" passes, while "3
                // 5" would mean that an older part went although a newer one was left out.
                if (i > 0) EXPECT_EQ(marks[i].toInt(), marks[i - 1].toInt() + 1) << call.log.toStdString();
            }
        }
        for (const auto& [part, n] : tries) EXPECT_LE(n, ErrorLogManager::kUploadTries) << "part " << part;
        EXPECT_LE(mostWaiting, ErrorLogManager::kMaxUploadBytes);
        std::printf("[ figures  ] %s refused: at most %lld bytes waited in %s\n", c.what,
                    static_cast<long long>(mostWaiting), qPrintable(folder.path()));

        // Taken at last: what still waited goes with the next upload, and nothing is left.
        uploader.taken = true;
        // Taken before the last upload, because that one empties the list. The text added next
        // carries no mark, so the marks recorded must equal the number of files that were waiting.
        // It is 500 characters long to be above the least size that is sent.
        const QStringList left = log().waitingParts();
        log().writeStatsLog(QString(500, QLatin1Char('n')));
        log().sendLog();
        ASSERT_TRUE(idle());
        EXPECT_TRUE(log().waitingParts().isEmpty());
        EXPECT_EQ(uploader.calls().back().log.split(QLatin1Char(' '), Qt::SkipEmptyParts).size(), left.size());
    }
}

// Crash entries stay whatever else goes, a part too large alone is cut to its newest entries
// instead of costing the older parts that fit, and the upload that follows says how much went.
TEST_F(ErrorLogTest, WhatStaysOfALogTooLargeKeepsTheCrashEntriesAndTheOlderPartsThatFit) {
    const QString stamp = QStringLiteral("2023/05/04  09:07:30 - ");
    const QString signalEntry = stamp + QStringLiteral("SIGSEGV\n Stack=\n0   hv-client  0x1 main\n1   libc  0x2 start\n");
    const QString exceptionEntry =
        stamp + exceptionLogText(QStringLiteral("bad index"), QStringLiteral("std::out_of_range"), {QStringLiteral("0 a")}) +
        QStringLiteral("\n");
    // A part of about `bytes`: numbered filler entries of 100 bytes, with crash entries at its
    // start (after the first entry); its last entry names it.
    auto part = [&](const QString& name, qint64 bytes, const QStringList& crashes) {
        QFile f(log().getSavePath());
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Pads each entry to 99 bytes plus a newline. For "A filler 0 " the stamp takes 23 bytes
        // and the words 11, so 65 bytes of padding follow.
        auto filler = [&](qint64 i) {
            QByteArray line = (stamp + QStringLiteral("%1 filler %2 ").arg(name).arg(i)).toUtf8();
            line += QByteArray(99 - line.size(), 'f') + '\n';
            return line;
        };
        f.write(filler(0));
        for (const QString& c : crashes) f.write(c.toUtf8());
        QByteArray block;
        // Counts what is in the file and what is still in the block, so the size comes out right
        // wherever a block is flushed. For 2000 bytes the filler stops between 1800 and 1899, and
        // the last entry adds 36.
        for (qint64 i = 1; f.size() + block.size() < bytes - 200; ++i) {
            block += filler(i);
            if (block.size() > (1 << 20)) {
                f.write(block);
                block.clear();
            }
        }
        f.write(block);
        f.write((stamp + QStringLiteral("%1 last entry\n").arg(name)).toUtf8());
    };
    struct Step {
        QString name;
        qint64 bytes;
        QStringList crashes;
        bool taken;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        QStringList keeps;    // in the last upload, in this order
        QStringList misses;   // not in it
        bool dropNote;        // it says how much went
    };
    const qint64 MB = 1 << 20;
    // Each case ends with an upload that is taken, and that one is examined. In the fourth case
    // part A is refused three times, so its plain entries are missing from the fourth upload while
    // its crash entry still goes; no note is expected, since nothing was cut for size.
    const Case cases[] = {
        {"a refused part of 100 kB with a crash entry, then a part of 11 MB",
         {{"A", 100000, {signalEntry}, false}, {"B", 11 * MB, {}, true}},
         {"A filler 0 ", signalEntry, "A last entry", "B last entry"},
         {"B filler 0 "},
         true},
        {"one part of 11 MB with both kinds of crash entry at its start",
         {{"A", 11 * MB, {signalEntry, exceptionEntry}, true}},
         {signalEntry, exceptionEntry, "A last entry"},
         {"A filler 0 "},
         true},
        {"refused parts of 4 MB: the oldest, with the crash entry, no longer fits",
         {{"A", 4 * MB, {exceptionEntry}, false}, {"B", 4 * MB, {}, false}, {"C", 4 * MB, {}, true}},
         {exceptionEntry, "B filler 0 ", "B last entry", "C last entry"},
         {"A filler 0 ", "A last entry"},
         true},
        {"a part with a crash entry given up after its refused uploads",
         {{"A", 2000, {signalEntry}, false},
          {"B", 2000, {}, false},
          {"C", 2000, {}, false},
          {"D", 2000, {}, true}},
         {signalEntry, "B filler 0 ", "D last entry"},
         {"A filler 0 ", "A last entry"},
         false},
        {"parts that fit lose nothing",
         {{"A", 3 * MB, {signalEntry}, false}, {"B", 3 * MB, {}, true}},
         {"A filler 0 ", signalEntry, "A last entry", "B filler 0 ", "B last entry"},
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uploader.clear();
        qint64 written = 0;
        for (const Step& st : c.steps) {
            uploader.taken = st.taken;
            part(st.name, st.bytes, st.crashes);
            // Must be read before sendLog, which empties the file.
            written += log().folderSizeAtPath(log().getSavePath());
            log().sendLog();
            ASSERT_TRUE(idle());
        }
        EXPECT_TRUE(log().waitingParts().isEmpty()) << "taken at last";
        const auto calls = uploader.calls();
        ASSERT_EQ(calls.size(), c.steps.size());
        const QString last = calls.back().log;
        EXPECT_LE(calls.back().bytes, ErrorLogManager::kMaxUploadBytes);
        // The search for each text starts where the one before ended, so order is checked as well
        // as presence. A missing text leaves the position alone, and those after it are still
        // looked for.
        qsizetype at = 0;
        for (const QString& k : c.keeps) {
            const qsizetype found = last.indexOf(k, at);
            EXPECT_GE(found, 0) << "keeps, in order: " << k.toStdString();
            if (found >= 0) at = found + k.size();
        }
        for (const QString& m : c.misses) EXPECT_FALSE(last.contains(m)) << "dropped: " << m.toStdString();
        // Whole entries only: the text starts with one.
        EXPECT_TRUE(last.startsWith(stamp)) << last.left(120).toStdString();
        // Without the multiline option the ^ matches at the very start of the text alone, so the
        // note has to be the first entry.
        static const QRegularExpression note(QStringLiteral("^2023/05/04  09:07:30 - 日志待上传过多，丢弃较早的 (\\d+) 字节，崩溃记录保留\n"));
        const QRegularExpressionMatch m = note.match(last);
        EXPECT_EQ(m.hasMatch(), c.dropNote) << last.left(200).toStdString();
        if (m.hasMatch() && c.steps.size() <= 3) {
            // What went and what came make up what was written (the taken uploads before took nothing
            // here: every earlier step was refused).
            const qint64 noteBytes = m.captured(0).toUtf8().size();
            // The bytes the note reports plus the log text that was sent must equal what was
            // written. With 1000 bytes written and an upload of 700, 60 of them the note, 640 are
            // log text and the note must say 360.
            EXPECT_EQ(m.captured(1).toLongLong(), written - (calls.back().bytes - noteBytes));
        }
    }
}

// The caller goes on while the text is read and sent; entries written meanwhile go to the
// fresh log, and a second upload asked for meanwhile follows the first.
TEST_F(ErrorLogTest, UploadsRunOffTheCallersThread) {
    fillTo(ErrorLogManager::kMaxUploadBytes);  // ten megabytes to read and send
    uploader.holdNext = true;
    log().sendLog();
    // The call is recorded before its callback is held, so from here on the upload is known to be
    // under way and unanswered. The steps up to release() rely on that.
    ASSERT_TRUE(hvtest::waitUntil([&] { return uploader.calls().size() == 1; }, 20000)) << "the upload started";
    EXPECT_NE(uploader.calls()[0].thread, QThread::currentThread());
    log().writeStatsLog(QStringLiteral("while uploading") + QString(500, QLatin1Char('c')));
    EXPECT_TRUE(fileText().startsWith(QStringLiteral("2023/05/04  09:07:30 - while uploading")));
    log().sendLog();
    EXPECT_FALSE(log().uploadsIdle());
    EXPECT_EQ(uploader.calls().size(), 1u) << "one upload at a time";
    uploader.release();
    ASSERT_TRUE(idle());
    const auto calls = uploader.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].log.size(), ErrorLogManager::kMaxUploadBytes);
    EXPECT_TRUE(calls[1].log.startsWith(QStringLiteral("2023/05/04  09:07:30 - while uploading")));
}

TEST_F(ErrorLogTest, DeletedLogFolderIsRecreatedByTheNextEntry) {
    log().writeStatsLog(QStringLiteral("before"));
    // The next entry has to make the folder and the file again. The text expected below holds that
    // entry alone, as the earlier one went with the folder.
    ASSERT_TRUE(QDir(home->documents() + QStringLiteral("/Log")).removeRecursively());
    log().writeStatsLog(QStringLiteral("after"));
    EXPECT_EQ(fileText(), QStringLiteral("2023/05/04  09:07:30 - after\n"));
}

TEST_F(ErrorLogTest, ConcurrentAppendsStayWhole) {
    constexpr int kThreads = 8;
    constexpr int kEntries = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEntries; ++i)
                log().writeStatsLog(QStringLiteral("thread %1 entry %2 ").arg(t).arg(i) + QString(40, QLatin1Char('z')));
        });
    }
    for (auto& th : threads) th.join();
    const QStringList lines = fileText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The number of lines, 8000, shows that no entry was lost, split or merged. The pattern below
    // then catches entries that got mixed while the count still came out right.
    ASSERT_EQ(lines.size(), kThreads * kEntries);
    static const QRegularExpression whole(QStringLiteral("^2023/05/04  09:07:30 - thread \\d entry \\d+ z{40}$"));
    int bad = 0;
    for (const QString& l : lines)
        if (!whole.match(l).hasMatch()) ++bad;
    EXPECT_EQ(bad, 0);
}

TEST(ExceptionText, StackIsJsonWithBracketsAndQuotesBlanked) {
    const QString text = exceptionLogText(QStringLiteral("bad index"), QStringLiteral("std::out_of_range"),
                                          {QStringLiteral("0 app main"), QStringLiteral("1 libc start")});
    // The stack is an indented JSON array in which the opening bracket and the quotes have become
    // blanks. That is why each frame has five blanks before it, four of indent and one for the
    // quote, and one after it. The closing bracket stays.
    EXPECT_EQ(text, QStringLiteral("Exception reason--bad index\nException name--std::out_of_range\n"
                                   "Exception stack-- \n     0 app main ,\n     1 libc start \n]"));
}

// Crash capture is checked in a child process: this binary re-runs itself with a filter
// that selects one of the CrashChild tests, which only act when HV_CRASH_CHILD is set.
TEST(CrashChild, RaiseSegv) {
    // In an ordinary run the variable is not set and the test skips, so it does not take the whole
    // test program down.
    if (qgetenv("HV_CRASH_CHILD") != "segv") GTEST_SKIP() << "runs as a child of CrashCapture";
    ErrorLogManager::sharedManager().writeStatsLog(QStringLiteral("child ready"));
    std::raise(SIGSEGV);
}

TEST(CrashChild, RaiseSegvAfterAnUpload) {
    if (qgetenv("HV_CRASH_CHILD") != "segv-after-upload") GTEST_SKIP() << "runs as a child of CrashCapture";
    ErrorLogManager& log = ErrorLogManager::sharedManager();
    log.writeStatsLog(QStringLiteral("before the upload") + QString(500, QLatin1Char('x')));
    log.sendLog();  // no uploader: set aside and kept
    log.writeStatsLog(QStringLiteral("after the upload"));
    std::raise(SIGSEGV);
}

TEST(CrashChild, ThrowUncaught) {
    if (qgetenv("HV_CRASH_CHILD") != "throw") GTEST_SKIP() << "runs as a child of CrashCapture";
    ErrorLogManager::sharedManager();
    // Thrown on a thread of its own because GoogleTest by default catches what a test body throws.
    // An exception that leaves a thread's function goes to std::terminate instead.
    std::thread([] { throw std::runtime_error("boom in worker"); }).join();
}

TEST(CrashChild, BrokenPipe) {
    if (qgetenv("HV_CRASH_CHILD") != "pipe") GTEST_SKIP() << "runs as a child of CrashCapture";
    ErrorLogManager::sharedManager();
    // The default action for SIGPIPE ends the process, so the entry below gets written just when
    // the signal is ignored.
    std::raise(SIGPIPE);
    ErrorLogManager::sharedManager().writeStatsLog(QStringLiteral("survived SIGPIPE"));
}

// When the status is CrashExit, exitCode holds the number of the signal that ended the child,
// which the tests compare with SIGSEGV and SIGABRT.
struct ChildResult {
    QProcess::ExitStatus status;
    int exitCode;
    QString log;
};

// The child gets a documents folder of its own, so its log cannot mix with another's. That folder
// lives as long as home does, so the log is read before returning. If the file is missing the log
// is empty, and the checks for its entries fail.
ChildResult runChild(const char* mode, const char* filter) {
    hvtest::TempAppHome home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HV_CRASH_CHILD"), QString::fromLatin1(mode));
    env.insert(QStringLiteral("HV_DOCUMENTS_DIR"), home.documents());
    // Keeps AddressSanitizer from handling SIGSEGV and SIGABRT itself, which would change how the
    // child dies, and from turning leaks into a failing exit code.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("handle_segv=0:handle_abort=0:detect_leaks=0"));
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=") + QString::fromLatin1(filter)});
    EXPECT_TRUE(p.waitForFinished(30000));
    QFile f(home.documents() + QStringLiteral("/Log/appLog.txt"));
    f.open(QIODevice::ReadOnly);
    return {p.exitStatus(), p.exitCode(), QString::fromUtf8(f.readAll())};
}

TEST(CrashCapture, SegvWritesOneEntryWithStackAndTheChildDiesBySegv) {
    const ChildResult r = runChild("segv", "CrashChild.RaiseSegv");
    EXPECT_EQ(r.status, QProcess::CrashExit);
    EXPECT_EQ(r.exitCode, SIGSEGV);
    EXPECT_TRUE(r.log.contains(QStringLiteral("child ready\n")));
    EXPECT_EQ(r.log.count(QStringLiteral(" - SIGSEGV\n Stack=\n")), 1) << qPrintable(r.log);
    const QString stack = r.log.mid(r.log.indexOf(QStringLiteral(" Stack=\n")));
    // The first newline counted is the one after "Stack=", so three mean at least two lines of
    // frames.
    EXPECT_GE(stack.count(QLatin1Char('\n')), 3) << "several frames";
}

TEST(CrashCapture, ACrashAfterAnUploadIsWrittenToTheFreshLog) {
    const ChildResult r = runChild("segv-after-upload", "CrashChild.RaiseSegvAfterAnUpload");
    EXPECT_EQ(r.exitCode, SIGSEGV);
    // sendLog has set this text aside, so it is gone from appLog.txt. The crash entry must land in
    // the new file beside the later entry, not in the one that was set aside.
    EXPECT_FALSE(r.log.contains(QStringLiteral("before the upload")));
    EXPECT_TRUE(r.log.contains(QStringLiteral("after the upload\n")));
    EXPECT_EQ(r.log.count(QStringLiteral(" - SIGSEGV\n Stack=\n")), 1) << qPrintable(r.log);
}

TEST(CrashCapture, UncaughtExceptionIsLoggedThenAborts) {
    const ChildResult r = runChild("throw", "CrashChild.ThrowUncaught");
    EXPECT_EQ(r.status, QProcess::CrashExit);
    EXPECT_EQ(r.exitCode, SIGABRT);
    EXPECT_TRUE(r.log.contains(QStringLiteral("Exception reason--boom in worker\nException name--std::runtime_error\n"
                                              "Exception stack--")))
        << qPrintable(r.log);
    // Two entries come from one failure: the exception's reason, name and stack first, then the
    // SIGABRT raised by the abort that follows.
    EXPECT_TRUE(r.log.contains(QStringLiteral(" - SIGABRT\n Stack=\n")));
}

TEST(CrashCapture, SigpipeIsIgnored) {
    const ChildResult r = runChild("pipe", "CrashChild.BrokenPipe");
    EXPECT_EQ(r.status, QProcess::NormalExit);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.log.contains(QStringLiteral("survived SIGPIPE")));
    EXPECT_FALSE(r.log.contains(QStringLiteral("SIGPIPE\n Stack")));
}


TEST(CrashChild, CreatedOnAWorkerThread) {
    if (qgetenv("HV_CRASH_CHILD") != "worker") GTEST_SKIP() << "runs as a child of CrashCapture";
    // The first use of the manager in this test is on a thread that has ended by the time the next
    // line runs. The manager must not depend on that thread, either for later entries or when the
    // process exits, which is why the parent also checks for a normal exit with code 0.
    std::thread([] { ErrorLogManager::sharedManager().writeStatsLog(QStringLiteral("from a worker")); }).join();
    ErrorLogManager::sharedManager().writeStatsLog(QStringLiteral("worker gone"));
}

TEST(CrashCapture, AManagerMadeOnAWorkerThreadOutlivesIt) {
    const ChildResult r = runChild("worker", "CrashChild.CreatedOnAWorkerThread");
    EXPECT_EQ(r.status, QProcess::NormalExit);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.log.contains(QStringLiteral("from a worker\n")));
    EXPECT_TRUE(r.log.contains(QStringLiteral("worker gone\n")));
}

}  // namespace
