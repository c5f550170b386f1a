/*
 * Shows one row of the page list in the state its owner gives it. setSettingCellRow takes a row
 * number and a selected flag and sets the background, text colour, line, title and icon from them;
 * the flag is kept in selectedCell_, which the hover handlers consult before they touch the
 * background. A click on the button covering the row only runs cellClick, so the highlight changes
 * when the owner calls setSettingCellRow again.
 */
#include "ui/settings/HalvoSettingLeftCell.h"

#include <QPainter>

#include "foundation/ImageCatalogue.h"
#include "ui/settings/BundleInfo.h"

namespace {
const char* const kIcons[HalvoSettingLeftCell::kRowCount] = {
    "HomeSettingLeftVideo", "HomeSettingLeftAudio",  "HomeSettingLeftBeauty",
    "HomeSettingLeftTotal", "HomeSettingLeftNormal", "HomeSettingLeftAbout",
};
constexpr int kIconSize = 20;
}  // namespace

// Builds the row in its unselected look. It has no title or icon until setSettingCellRow is called
// with a valid row.
HalvoSettingLeftCell::HalvoSettingLeftCell(QWidget* parent) : QWidget(parent) {
    imageView_ = new QLabel(this);
    imageView_->setScaledContents(true);
    textField_ = new QLabel(this);
    textField_->setTextFormat(Qt::PlainText);
    textField_->setFont(toolkit::systemFont(14));
    textField_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    cellLine_ = new QWidget(this);
    cellLine_->setAutoFillBackground(true);
    QPalette lp = cellLine_->palette();
    lp.setColor(QPalette::Window, toolkit::rgb(0, 122, 255));
    cellLine_->setPalette(lp);
    cellLine_->hide();
    // The whole row is one flat, transparent button.
    cellButton_ = new QPushButton(this);
    cellButton_->setFlat(true);
    cellButton_->setFocusPolicy(Qt::TabFocus);
    cellButton_->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;}"));
    connect(cellButton_, &QPushButton::clicked, this, [this] { didClickCellButton(); });
    setTextColor(toolkit::rgb(51, 51, 51));
    resize(174, 44);
}

QString HalvoSettingLeftCell::rowText(int row) {
    static const char* const texts[kRowCount - 1] = {"视频", "音频", "美颜与虚拟背景", "统计", "通用"};
    if (row < 0 || row >= kRowCount) return {};
    // The last row, 5, is built from the running program's version and returns here, so texts
    // needs only the entries 0 to 4.
    if (row == kRowCount - 1) return QStringLiteral("关于%1(%2)").arg(bundleinfo::shortVersion(), bundleinfo::buildVersion());
    return QString::fromUtf8(texts[row]);
}

QString HalvoSettingLeftCell::rowIconName(int row, bool highlighted) {
    if (row < 0 || row >= kRowCount) return {};
    QString name = QString::fromLatin1(kIcons[row]);
    // The highlighted picture has the same name with "On" added: row 1 gives HomeSettingLeftAudio
    // or HomeSettingLeftAudioOn.
    if (highlighted) name += QStringLiteral("On");
    return name;
}

void HalvoSettingLeftCell::setSettingCellRow(int row, bool isSelect) {
    selectedCell_ = isSelect;
    if (isSelect) {
        setBackground(toolkit::rgb(240, 240, 240));
        setTextColor(toolkit::rgb(0, 122, 255));
        cellLine_->show();
    } else {
        setBackground(Qt::white);
        setTextColor(toolkit::rgb(51, 51, 51));
        cellLine_->hide();
    }
    if (row < 0 || row >= kRowCount) return;  // keeps its text and icon
    textField_->setText(rowText(row));
    iconName_ = rowIconName(row, isSelect);
    imageView_->setPixmap(images::pixmapNamed(iconName_, QSize(kIconSize, kIconSize), devicePixelRatioF()));
}

void HalvoSettingLeftCell::didClickCellButton() { toolkit::call(cellClick); }

QColor HalvoSettingLeftCell::textColor() const { return textField_->palette().color(QPalette::WindowText); }

void HalvoSettingLeftCell::setTextColor(const QColor& c) {
    QPalette p = textField_->palette();
    p.setColor(QPalette::WindowText, c);
    textField_->setPalette(p);
}

void HalvoSettingLeftCell::setBackground(const QColor& c) {
    // paintEvent fills the row from background_, so a changed colour needs an update; an unchanged
    // one skips the repaint.
    if (background_ == c) return;
    background_ = c;
    update();
}

void HalvoSettingLeftCell::enterEvent(QEnterEvent* e) {
    setCursor(Qt::PointingHandCursor);
    // Hovering uses the same grey as the selected look. A selected row is left alone here and in
    // leaveEvent, otherwise it would turn white when the pointer leaves.
    if (!selectedCell_) setBackground(toolkit::rgb(240, 240, 240));
    QWidget::enterEvent(e);
}

void HalvoSettingLeftCell::leaveEvent(QEvent* e) {
    setCursor(Qt::ArrowCursor);
    if (!selectedCell_) setBackground(Qt::white);
    QWidget::leaveEvent(e);
}

void HalvoSettingLeftCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
}

void HalvoSettingLeftCell::resizeEvent(QResizeEvent* e) {
    // At the initial 174 x 44 the icon sits at y = (44 - 20) / 2 = 12, the title runs from x 54
    // for 114, and the line takes the last 3 at x 171.
    const int h = height();
    imageView_->setGeometry(24, (h - kIconSize) / 2, kIconSize, kIconSize);
    textField_->setGeometry(54, 0, qMax(0, width() - 60), h);
    cellLine_->setGeometry(width() - 3, 0, 3, h);
    cellButton_->setGeometry(rect());
    // The button must stay above the labels and the line to receive clicks anywhere on the row.
    cellButton_->raise();
    QWidget::resizeEvent(e);
}
