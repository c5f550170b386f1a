/*
 * Shows a frameless window with an update's version and notes, and makes the window as tall as the
 * notes need. setVersion() converts the notes, measures them and places the three parts from that
 * height. The button hands the click to the callback the owner has set; the window does not close
 * itself.
 */
#include "ui/startup/GetNewVersionWindow.h"

#include <QFontMetrics>
#include <QPainter>

#include "foundation/Json.h"
#include "ui/toolkit/Keyboard.h"
#include "ui/toolkit/Toolkit.h"

GetNewVersionWindow::GetNewVersionWindow(QWidget* parentWindow)
    : QWidget(parentWindow, Qt::Tool | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground, true);
    setWindowTitle(QString());

    progressLabel_ = new QLabel(this);
    progressLabel_->setTextFormat(Qt::PlainText);
    progressLabel_->setAlignment(Qt::AlignCenter);
    progressLabel_->setFont(toolkit::systemFont(18, true));
    QPalette lp = progressLabel_->palette();
    lp.setColor(QPalette::WindowText, toolkit::rgb(51, 51, 51));
    progressLabel_->setPalette(lp);

    versionInfo_ = new QTextEdit(this);
    versionInfo_->setReadOnly(true);
    versionInfo_->setAcceptRichText(false);
    versionInfo_->setFrameShape(QFrame::NoFrame);
    versionInfo_->setFont(toolkit::systemFont(13));
    versionInfo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    versionInfo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without a margin the text wraps at the full width that notesHeight() measures. Extra lines
    // would be cut off, as both scroll bars are off.
    versionInfo_->document()->setDocumentMargin(0);
    versionInfo_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: rgb(102, 102, 102); }"));

    clickButton_ = new QPushButton(QStringLiteral("立即更新"), this);
    clickButton_->setCursor(Qt::PointingHandCursor);
    clickButton_->setFont(toolkit::systemFont(14));
    clickButton_->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: rgb(0, 122, 255); color: white; border: none; border-radius: 4px; }"));
    connect(clickButton_, &QPushButton::clicked, this, &GetNewVersionWindow::didClickButton);
    toolkit::keyboard::setReturnButton(this, clickButton_);

    // An empty record gives the window a valid size and layout before the real one arrives.
    setVersion({});
}

QString GetNewVersionWindow::notesText(const QString& updateLog) {
    QString notes = updateLog;
    // Matches a backslash followed by the letter n; real line breaks pass unchanged.
    notes.replace(QStringLiteral("\\n"), QStringLiteral("\n\n"));
    return notes;
}

int GetNewVersionWindow::notesHeight(const QString& notes) {
    const QFontMetrics fm(toolkit::systemFont(13));
    // The huge height only leaves room to wrap. Font and width must match those of versionInfo_.
    return fm.boundingRect(QRect(0, 0, kNotesWidth, 1 << 20), Qt::TextWordWrap, notes).height();
}

void GetNewVersionWindow::setVersion(const QJsonObject& record) {
    progressLabel_->setText(QStringLiteral("发现新版本(%1)").arg(json::str(record, QStringLiteral("version"))));
    const QString notes = notesText(json::str(record, QStringLiteral("updateLog")));
    const int h = notesHeight(notes);
    versionInfo_->setPlainText(notes);
    // For h = 100 the window is 310 high: notes from 80 to 180, button from 230 to 270.
    resize(kWidth, h + kExtraHeight);
    progressLabel_->setGeometry(20, 30, kNotesWidth, 30);
    versionInfo_->setGeometry(20, 80, kNotesWidth, h);
    clickButton_->setGeometry((kWidth - 200) / 2, h + 130, 200, 40);
}

void GetNewVersionWindow::didClickButton() {
    // Calling an empty std::function would throw.
    if (ButtonBack) ButtonBack();
}

void GetNewVersionWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    toolkit::fillRoundedRect(p, QRectF(rect()), 10, Qt::white);
}
