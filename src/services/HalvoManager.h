#pragma once
// The application-wide manager: shared state of the logged-in user and the joined room,
// and the utilities every window uses. This file holds the window-free utilities.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QLinearGradient>
#include <QPointF>
#include <QString>
#include <QVector>

// The avatar background: a two-colour gradient in unit coordinates, sized by its user.
struct ColorGradientLayer {
    QVector<QColor> colors;              // empty for an unknown index
    QVector<qreal> locations{0.0, 1.0};
    QPointF startPoint{0.15, 0.15};
    QPointF endPoint{0.85, 0.85};
    // The gradient over a rectangle, for painting.
    QLinearGradient gradientFor(const QRectF& rect) const;
};

class HalvoManager {
public:
    static bool valiMobile(const QString& text);
    static QString getWeekName(int weekday);  // 1 Sunday ... 7 Saturday
    // Puts the number first in the login history "user.phones" (on the main queue).
    static void savePhoneNum(const QString& number);
    static void savePhoneNumNow(const QString& number);  // the same, on the calling thread
    static QString clipEmojiStringByLimit(const QString& text, unsigned limit);
    static ColorGradientLayer getColorLayerWithIndex(int index);

    // Cache folders "HalvoImage", "HalvoSound", "HalvoFile" under the documents folder.
    static qint64 getfolderSize();
    static qint64 fileSizeAtPath(const QString& folder);
    static qint64 fileSizeAtPath2(const QString& file);
    static void clearfolder();
    static QStringList cacheFolderNames();

    // JPEG bytes of a picture at a compression factor in 0..1 (1 = best quality).
    static QByteArray compressedImageDataWithImgRate(const QImage& image, double rate);
    // getStats text to its entries; anything but a non-empty JSON array gives an empty array.
    static QJsonArray convertArrayDictWithJSONString(const QString& text);
};
