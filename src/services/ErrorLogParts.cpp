#include "services/ErrorLogParts.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace logparts {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr qsizetype kStampBytes = 23;  // "yyyy/MM/dd  HH:mm:ss - "
}  // namespace

bool startsEntry(const QByteArray& line) {
    if (line.size() < kStampBytes) return false;
    static const char shape[] = "dddd/dd/dd  dd:dd:dd - ";
    for (qsizetype i = 0; i < kStampBytes; ++i) {
        const char want = shape[i];
        if (want == 'd' ? !isDigit(line[i]) : line[i] != want) return false;
    }
    return true;
}

bool isCrashEntry(const QByteArray& firstLine, const QByteArray& secondLine) {
    if (firstLine.mid(kStampBytes).startsWith("Exception reason--")) return true;
    QByteArray second = secondLine;
    while (second.endsWith('\n') || second.endsWith('\r')) second.chop(1);
    return second == " Stack=";
}

QList<CrashEntry> crashEntries(const QString& path) {
    QList<CrashEntry> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return out;
    CrashEntry current;
    QByteArray first;
    bool inEntry = false, decided = false, crash = false;
    auto finish = [&] {
        if (inEntry && (decided ? crash : isCrashEntry(first, {}))) out << current;
        inEntry = false;
    };
    qint64 pos = 0;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        if (line.isEmpty()) break;
        if (startsEntry(line)) {
            finish();
            inEntry = true;
            decided = false;
            current = CrashEntry{pos, line};
            first = line;
        } else if (inEntry) {
            if (!decided) {
                decided = true;
                crash = isCrashEntry(first, line);
            }
            if (crash) current.bytes += line;
        }
        pos += line.size();
    }
    finish();
    return out;
}

qint64 tailStart(const QString& path, qint64 size, qint64 bytes) {
    qint64 from = size - bytes;
    if (from <= 0) return 0;
    if (bytes <= 0) return size;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(from - 1)) return size;
    char before = 0;
    f.getChar(&before);
    qint64 pos = from;
    qint64 firstLine = -1;
    if (before != '\n') {
        const QByteArray partial = f.readLine();  // the rest of a line cut in the middle
        pos += partial.size();
    }
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        if (line.isEmpty()) break;
        if (firstLine < 0) firstLine = pos;
        if (startsEntry(line)) return pos;
        pos += line.size();
    }
    if (firstLine >= 0) return firstLine;
    // One line longer than the tail: cut it, but not inside a character.
    if (!f.seek(from)) return size;
    char c = 0;
    while (from < size && f.getChar(&c) && (static_cast<unsigned char>(c) & 0xC0) == 0x80) ++from;
    return from;
}

QList<Kept> plan(const QStringList& paths, const QList<qint64>& sizes, qint64 budget) {
    const qsizetype n = paths.size();
    QList<Kept> out;
    qint64 total = 0;
    for (qsizetype i = 0; i < n; ++i) {
        out << Kept{paths[i], sizes[i], 0, {}};
        total += sizes[i];
    }
    if (total <= budget) return out;

    // Whole parts from the newest back while they fit; one too large alone is cut later.
    QList<bool> whole(n, false), big(n, false);
    qint64 wholeBytes = 0;
    qsizetype lo = 0;  // older parts are dropped but for their crash entries
    for (qsizetype i = n - 1; i >= 0; --i) {
        if (sizes[i] > budget) {
            big[i] = true;
            continue;
        }
        if (wholeBytes + sizes[i] > budget) {
            lo = i + 1;
            break;
        }
        whole[i] = true;
        wholeBytes += sizes[i];
    }

    // The crash entries of every part not kept whole go first: the oldest whole parts make room.
    QList<QList<CrashEntry>> crash(n);
    QList<bool> scanned(n, false);
    auto crashBytesOf = [&](qsizetype i) {
        if (!scanned[i]) {
            crash[i] = crashEntries(paths[i]);
            scanned[i] = true;
        }
        qint64 b = 0;
        for (const CrashEntry& e : crash[i]) b += e.bytes.size();
        return b;
    };
    qint64 crashBytes = 0;
    for (qsizetype i = 0; i < n; ++i)
        if (!whole[i]) crashBytes += crashBytesOf(i);
    for (qsizetype i = 0; i < n && crashBytes + wholeBytes > budget; ++i) {
        if (!whole[i]) continue;
        whole[i] = false;
        wholeBytes -= sizes[i];
        crashBytes += crashBytesOf(i);
        lo = std::max(lo, i + 1);
    }
    // More crash entries than one upload carries: the newest of them.
    QList<QList<bool>> keepCrash(n);
    qint64 crashRoom = budget - wholeBytes;
    for (qsizetype i = n - 1; i >= 0; --i) {
        keepCrash[i] = QList<bool>(crash[i].size(), false);
        if (whole[i]) continue;
        for (qsizetype j = crash[i].size() - 1; j >= 0; --j) {
            if (crash[i][j].bytes.size() > crashRoom) continue;
            keepCrash[i][j] = true;
            crashRoom -= crash[i][j].bytes.size();
        }
    }

    // What is left goes to the newest bytes of the parts too large alone, the newest first.
    qint64 room = crashRoom;
    for (qsizetype i = n - 1; i >= 0; --i) {
        Kept& k = out[i];
        if (whole[i]) continue;
        k.tailFrom = k.size;
        if (big[i] && i >= lo && room > 0) {
            k.tailFrom = tailStart(k.path, k.size, std::min(room, k.size));
            room -= k.size - k.tailFrom;
        }
        for (qsizetype j = 0; j < crash[i].size(); ++j) {
            const CrashEntry& e = crash[i][j];
            if (!keepCrash[i][j] || e.offset >= k.tailFrom) continue;  // an entry in the tail is there anyway
            // An entry the cut went through stays whole; the tail begins after it.
            const qint64 end = std::min(k.size, e.offset + static_cast<qint64>(e.bytes.size()));
            if (end > k.tailFrom) {
                room += end - k.tailFrom;
                k.tailFrom = end;
            }
            k.crash += e.bytes;
        }
    }
    return out;
}

bool rewrite(const Kept& k, const QByteArray& lead) {
    if (k.whole() && lead.isEmpty()) return true;
    QByteArray text = lead + k.crash;
    if (k.tailFrom < k.size) {
        QFile f(k.path);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(k.tailFrom)) return false;
        text += f.readAll();
    }
    if (text.isEmpty()) return QFile::remove(k.path);
    QSaveFile out(k.path);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size()) return false;
    return out.commit();
}

}  // namespace logparts
