#pragma once
// What of the log's waiting parts stays when they hold more than one upload can carry: crash
// entries first, then whole parts from the newest back while they fit, then the newest bytes
// of a part too large to fit alone with what remains. Older parts that do not fit are dropped,
// but for their crash entries.
#include <QByteArray>
#include <QList>
#include <QString>

namespace logparts {

// The start of an entry: "yyyy/MM/dd  HH:mm:ss - " at the start of a line.
bool startsEntry(const QByteArray& line);
// An entry whose first line is this and whose second line is that (empty when it has none)
// is an uncaught exception's or a fatal signal's.
bool isCrashEntry(const QByteArray& firstLine, const QByteArray& secondLine);

// The crash entries of a file, in order, whole; read line by line, so a large file is never
// held at once.
struct CrashEntry {
    qint64 offset = 0;
    QByteArray bytes;
};
QList<CrashEntry> crashEntries(const QString& path);

// Where the newest `bytes` of a file begin: at the first entry (or else line) that starts at
// or after size - bytes, never inside a UTF-8 sequence.
qint64 tailStart(const QString& path, qint64 size, qint64 bytes);

struct Kept {
    QString path;
    qint64 size = 0;
    qint64 tailFrom = 0;    // the bytes from here on stay; size: none of them
    QByteArray crash;       // the crash entries before tailFrom that stay
    bool whole() const { return tailFrom == 0 && crash.isEmpty(); }
    qint64 keptBytes() const { return crash.size() + (size - tailFrom); }
};

// The parts oldest first, each with its size; at most `budget` bytes stay.
QList<Kept> plan(const QStringList& paths, const QList<qint64>& sizes, qint64 budget);

// Rewrites a part to what stays of it (removes it when nothing does), with `lead` in front.
// False when it could not be rewritten (it is then left as it was).
bool rewrite(const Kept& k, const QByteArray& lead);

}  // namespace logparts
