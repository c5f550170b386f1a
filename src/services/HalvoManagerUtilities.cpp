/*
 * Gathers small stand-alone helpers: text checks and clipping, a list of used phone numbers,
 * gradient colours, media cache housekeeping, JPEG encoding and JSON array parsing.
 * getColorLayerWithIndex fills a ColorGradientLayer, and gradientFor later turns such a layer into
 * a Qt gradient for a concrete rectangle. The size and clean-up methods both walk the folders
 * named by cacheFolderNames, so what is counted is also what gets deleted. Bad input generally
 * yields an empty or zero result rather than an error.
 */
#include "services/HalvoManager.h"

#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "foundation/SysLog.h"
#include "foundation/UserDefaults.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImageWriter>
#include <QRegularExpression>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

// Start and end points are fractions of the rectangle, so one layer fits any size: with left 10,
// width 200 and startPoint.x 0.5 the gradient starts at x = 110.
QLinearGradient ColorGradientLayer::gradientFor(const QRectF& rect) const {
    QLinearGradient g(rect.left() + startPoint.x() * rect.width(), rect.top() + startPoint.y() * rect.height(),
                      rect.left() + endPoint.x() * rect.width(), rect.top() + endPoint.y() * rect.height());
    // Colours and locations pair up by index; surplus entries in the longer list are ignored.
    for (int i = 0; i < colors.size() && i < locations.size(); ++i) g.setColorAt(locations[i], colors[i]);
    return g;
}

bool HalvoManager::valiMobile(const QString& text) {
    QString s = text;
    // Only plain spaces are dropped, so a number grouped 3-4-4 passes, while hyphens or a country
    // prefix fail the length test.
    s.remove(QLatin1Char(' '));
    // This also rules out a trailing newline, which "$" in the pattern would let through.
    if (s.size() != 11) return false;
    static const QRegularExpression re(QStringLiteral("^((13[0-9])|(14[0-9])|(15[0-9])|(16[0-9])|(17[0-9])|(18[0-9])|(19[0-9]))\\d{8}$"));
    return re.match(s).hasMatch();
}

// Counts from Sunday = 1 to Saturday = 7, so 2 gives 星期一. QDate::dayOfWeek starts at Monday = 1
// and must be converted first.
QString HalvoManager::getWeekName(int weekday) {
    static const char* names[] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
    if (weekday < 1 || weekday > 7) return QString();
    return QString::fromUtf8(names[weekday - 1]);
}

void HalvoManager::savePhoneNumNow(const QString& number) {
    UserDefaults& d = UserDefaults::standard();
    QStringList phones = d.stringArrayForKey(QStringLiteral("user.phones"));
    // Removing before prepending keeps each number once, latest first: saving B into [A, B, C]
    // gives [B, A, C].
    phones.removeAll(number);
    phones.prepend(number);
    d.setStringArray(QStringLiteral("user.phones"), phones);
    d.synchronize();
}

void HalvoManager::savePhoneNum(const QString& number) {
    // The number is captured by value because the block may run after the caller's string is gone.
    runOnMain([number] { savePhoneNumNow(number); });
}

QString HalvoManager::clipEmojiStringByLimit(const QString& text, unsigned limit) {
    // Anything outside these blocks (emoji and other symbols) makes the text count in
    // user-visible characters rather than UTF-16 units.
    auto allowed = [](char16_t u) {
        // Surrogates (0xD800 to 0xDFFF) lie outside these ranges, so an emoji beyond the 16-bit
        // plane switches the counting mode. So do accented letters such as é (0x00E9).
        return (u >= 0x0020 && u <= 0x007E) || (u >= 0x00A0 && u <= 0x00BE) || (u >= 0x2E80 && u <= 0xA4CF) ||
               (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFFEF) ||
               (u >= 0x0080 && u <= 0x009F) || (u >= 0x2000 && u <= 0x201F) || u == u'\r' || u == u'\n';
    };
    bool hit = false;
    for (QChar c : text) {
        if (!allowed(c.unicode())) {
            hit = true;
            break;
        }
    }
    if (!hit) {
        if (static_cast<unsigned>(text.size()) <= limit) return text;
        return text.left(static_cast<qsizetype>(limit));
    }
    // Cutting at grapheme boundaries never splits a surrogate pair or a combined character:
    // "ab😀cd" with limit 3 gives "ab😀", which is four UTF-16 units.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    unsigned count = 0;
    qsizetype pos = 0;
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) return text;  // the whole text fits
        pos = next;
        ++count;
    }
    // Reached with pos at the end when the text has exactly limit characters; a limit of 0 leaves
    // pos at 0 and gives an empty string.
    if (pos >= text.size()) return text;
    return text.left(pos);
}

ColorGradientLayer HalvoManager::getColorLayerWithIndex(int index) {
    // Each row holds two RGB triples, start colour then end colour: row 0 runs from (54, 150, 255)
    // to (0, 122, 255). An index outside 0 to 9 leaves the layer as constructed.
    static const int table[10][6] = {
        {54, 150, 255, 0, 122, 255},  {255, 146, 78, 227, 111, 40}, {255, 99, 99, 221, 56, 48},
        {32, 226, 230, 15, 198, 206}, {255, 210, 75, 237, 181, 14}, {164, 125, 255, 138, 89, 255},
        {89, 208, 75, 48, 193, 33},   {186, 216, 32, 165, 190, 0},  {255, 173, 152, 248, 122, 90},
        {10, 215, 158, 9, 175, 129},
    };
    ColorGradientLayer layer;
    if (index >= 0 && index < 10) {
        const int* r = table[index];
        layer.colors = {QColor(r[0], r[1], r[2]), QColor(r[3], r[4], r[5])};
    }
    return layer;
}

QStringList HalvoManager::cacheFolderNames() {
    return {QStringLiteral("HalvoImage"), QStringLiteral("HalvoSound"), QStringLiteral("HalvoFile")};
}

qint64 HalvoManager::fileSizeAtPath2(const QString& file) {
    const QFileInfo info(file);
    return info.exists() ? info.size() : 0;
}

qint64 HalvoManager::fileSizeAtPath(const QString& folder) {
    if (!QFileInfo(folder).isDir()) return 0;
    qint64 total = 0;
    // Hidden is needed for dot files to be counted; links to directories are not descended into.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink()) continue;  // count what lives in the folder, not what it points at
        total += info.size();
    }
    sysLog(QString::number(total));
    return total;
}

qint64 HalvoManager::getfolderSize() {
    const QDir docs(paths::documents());
    qint64 total = 0;
    for (const QString& name : cacheFolderNames()) {
        const QString path = docs.filePath(name);
        // A missing folder would add 0 anyway; the test keeps its name out of the log.
        if (QFileInfo(path).isDir()) {
            sysLog(name);
            total += fileSizeAtPath(path);
        }
    }
    sysLog(QStringLiteral("folderTotleSize=%1").arg(total));
    return total;
}

// Removes the folders themselves, not just their contents, so code that writes to the cache has to
// create them again.
void HalvoManager::clearfolder() {
    const QDir docs(paths::documents());
    for (const QString& name : cacheFolderNames()) {
        QDir dir(docs.filePath(name));
        if (dir.exists()) {
            sysLog(name);
            dir.removeRecursively();
        }
    }
}

QByteArray HalvoManager::compressedImageDataWithImgRate(const QImage& image, double rate) {
    if (image.isNull()) return QByteArray();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // Tested before clamping because NaN passes through std::clamp and has no valid rounding. A
    // rate of 0.5 gives quality 50, 1.7 gives 100, NaN or infinity gives 80.
    const double r = std::isfinite(rate) ? std::clamp(rate, 0.0, 1.0) : 0.8;
    writer.setQuality(static_cast<int>(std::lround(r * 100.0)));
    // JPEG has no alpha: flatten onto white rather than black.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        // The inner scope ends the painter before the writer reads the image.
        QPainter p(&flat);
        p.drawImage(0, 0, image);
    }
    if (!writer.write(flat)) return QByteArray();
    return out;
}

QJsonArray HalvoManager::convertArrayDictWithJSONString(const QString& text) {
    // Two characters or fewer can hold no filled array: "" and "[]" stop here without parsing.
    // Longer text that is malformed, or is not an array, also ends as an empty result.
    if (text.size() <= 2) {
        sysLog(QStringLiteral("MediaInfo=nil"));
        return {};
    }
    const QJsonValue v = json::parseValue(text.toUtf8());
    if (v.isArray() && !v.toArray().isEmpty()) return v.toArray();
    return {};
}
