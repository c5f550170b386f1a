#pragma once
// The chat row of another participant: avatar (a picture, or a gradient circle with a
// letter), the name with a role badge, and the text in a tinted bubble sized to the text.
// The chat view sets the width, then the message, then the row's height; the row lays
// itself out to that height.
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

#include "services/HalvoManager.h"

class HalvoLiveMessageLeftCell : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kIdentifier = "HalvoLiveMessageLeftCell";
    static constexpr double kTextFontSize = 14;

    // A circle filled with one two-colour gradient; a new gradient replaces the old one.
    class LetterBackground : public QWidget {
    public:
        explicit LetterBackground(QWidget* parent = nullptr) : QWidget(parent) {}
        void setGradient(const ColorGradientLayer& g) { gradient_ = g; hasGradient_ = true; update(); }
        const ColorGradientLayer& gradient() const { return gradient_; }
        int gradientLayerCount() const { return hasGradient_ ? 1 : 0; }
    protected:
        void paintEvent(QPaintEvent*) override;
    private:
        ColorGradientLayer gradient_;
        bool hasGradient_ = false;
    };

    // A rounded rectangle (corner radius 8) in the bubble colour, blue at opacity 0.1.
    class Bubble : public QWidget {
    public:
        explicit Bubble(QWidget* parent = nullptr) : QWidget(parent) {}
        static QColor color();
    protected:
        void paintEvent(QPaintEvent*) override;
    };

    // The wrapping, selectable, read-only label of a bubble.
    class BubbleText : public QTextEdit {
    public:
        explicit BubbleText(const QString& text, QWidget* parent = nullptr);
        QString text() const { return toPlainText(); }
    };

    explicit HalvoLiveMessageLeftCell(QWidget* parent = nullptr);

    double cellWidth() const { return cellWidth_; }
    void setCellWidth(double w) { cellWidth_ = w; }
    void setMessage(const QJsonObject& message);
    void reSetMessageView(const QString& text);

    QLabel* nickName() const { return nickName_; }
    QLabel* roleImage() const { return roleImage_; }
    LetterBackground* nameBgBiew() const { return nameBgBiew_; }
    QLabel* nameLabel() const { return nameLabel_; }
    Bubble* msgView() const { return msgView_; }
    Bubble* msgTestView() const { return msgTestView_; }
    BubbleText* msgTest() const { return msgTest_; }
    QLabel* imageView() const { return imageView_; }  // the avatar picture
    QLabel* textField() const { return textField_; }  // kept hidden
    QString roleImageName() const { return roleImageName_; }
    QString avatarImageName() const { return avatarImageName_; }  // "" when loaded from an address

    // Shared with the own-line row and the chat view's height rule.
    static QFont textFont();
    // Height of text wrapped at width (any character may break a line).
    static double textHeight(const QString& text, double width);
    // Width of text on one line (the widest of its lines).
    static double oneLineWidth(const QString& text);
    // The text fits the tight one-line bubble of a row cellWidth wide: narrower than
    // cellWidth - 150 and without a line break of its own.
    static bool fitsOneLine(const QString& text, double cellWidth);
    // What the bubble's place needs of a text, measured once per text (not per layout pass).
    struct TextMetrics {
        double oneLineWidth = 0;
        bool hasBreak = false;
        static TextMetrics of(const QString& text);
        bool fitsOneLine(double cellWidth) const { return !hasBreak && oneLineWidth + 6 < cellWidth - 150; }
    };
    // Fills view with the picture at url (on a service picture host: https, or http on
    // loopback), cached; a later call for the same view with another address wins. No
    // placeholder meanwhile.
    static void loadAvatar(QLabel* view, const QString& url);
    // A named picture drawn round into view.
    static void showRoundPicture(QLabel* view, const QPixmap& picture);
    // The avatar gradient background of every letter avatar.
    static void applyGradient(LetterBackground* bg, int index);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void placeBubble();
    void placeName();

    double cellWidth_ = 0;
    TextMetrics metrics_;
    int nameX_ = 89;
    int nameInset_ = 80;  // the name's width is the row width less this
    QString name_;        // the sender's name, shown elided to its place
    QString roleImageName_;
    QString avatarImageName_;
    QLabel* nickName_;
    QLabel* roleImage_;
    LetterBackground* nameBgBiew_;
    QLabel* nameLabel_;
    Bubble* msgView_;
    QPointer<Bubble> msgTestView_;
    QPointer<BubbleText> msgTest_;
    QLabel* imageView_;
    QLabel* textField_;
};
