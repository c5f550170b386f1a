/*
 * Builds a settings row from one set of child widgets, and two setters turn it into a row of the
 * general or the about page by changing texts and showing or hiding parts. The cell doesn't store
 * its row number: a click on the row runs the block the page has set, and the page knows which row
 * it stands for. The login switch is the exception, as its click is handled here and goes straight
 * to HalvoManager. Hovering only changes the fill that paintEvent draws.
 */
#include "ui/settings/HomeSettingNormalCell.h"

#include <QPainter>

#include "foundation/UserDefaults.h"
#include "services/HalvoManager.h"
#include "ui/settings/BundleInfo.h"
#include "ui/settings/HomeSettingSwitch.h"

namespace {
const QString kStartAutoLogin = QStringLiteral("start.auto.login");

// The label's own palette is copied and one role changed, so its other colours stay as they were.
void setLabelColor(QLabel* label, const QColor& c) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, c);
    label->setPalette(p);
}
}  // namespace

HomeSettingNormalCell::HomeSettingNormalCell(QWidget* parent) : QWidget(parent) {
    // The row button lies under the switch area, so a click on the switch reaches the switch.
    selectButton_ = new QPushButton(this);
    selectButton_->setFlat(true);
    selectButton_->setFocusPolicy(Qt::NoFocus);
    selectButton_->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;}"));
    connect(selectButton_, &QPushButton::clicked, this, [this] { didClickSelectButton(); });

    textField_ = new QLabel(this);
    textField_->setTextFormat(Qt::PlainText);
    textField_->setFont(toolkit::systemFont(14));
    // The labels lie over the row button, so they must let mouse events through, or a click on the
    // text would not select the row.
    textField_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setLabelColor(textField_, toolkit::rgb(51, 51, 51));
    contentLabel_ = new QLabel(this);
    contentLabel_->setTextFormat(Qt::PlainText);
    contentLabel_->setFont(toolkit::systemFont(14));
    contentLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    contentLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setLabelColor(contentLabel_, toolkit::rgb(153, 153, 153));
    imageView_ = new QLabel(this);
    imageView_->setTextFormat(Qt::PlainText);
    imageView_->setText(QStringLiteral("›"));
    imageView_->setFont(toolkit::systemFont(20));
    imageView_->setAlignment(Qt::AlignCenter);
    imageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setLabelColor(imageView_, toolkit::rgb(153, 153, 153));
    switchView_ = new QWidget(this);
    switchView_->hide();
    resize(480, 50);
}

// The unit is picked by comparing with 1024 and its second and third power, then the byte count is
// divided once: 1536 is below 1048576 and gives 1.50 KB, and exactly 1024 already reads 1.00 KB.
QString HomeSettingNormalCell::cacheSizeText(float s) {
    const double d = double(s);
    if (s < 1024.0f) return QString::asprintf("%.2f B", d);
    if (s < 1048576.0f) return QString::asprintf("%.2f KB", d / 1024.0);
    if (s < 1073741824.0f) return QString::asprintf("%.2f MB", d / 1048576.0);
    return QString::asprintf("%.2f GB", d / 1073741824.0);
}

// Calling this again refreshes the values: row 1 asks for the folder size anew and row 0 reads the
// stored login setting. Other rows only get the repaint.
void HomeSettingNormalCell::setSettingNormalCellRow(int row) {
    update();  // the bordered look is drawn for every row
    if (row == 1) {
        switchView_->hide();
        imageView_->show();
        contentLabel_->show();
        textField_->setText(QStringLiteral("清楚缓存"));
        contentLabel_->setText(cacheSizeText(float(HalvoManager::getfolderSize())));
    } else if (row == 0) {
        // Built on the first use for row 0 and then kept, so later reloads don't connect the click
        // a second time.
        if (!switchButton_) {
            switchButton_ = new HomeSettingSwitch(switchView_);
            switchButton_->setGeometry(10, 15, 32, 20);
            switchButton_->setDisabledBorderColor(toolkit::rgb(0, 0, 0, 0.2));
            connect(switchButton_, &QAbstractButton::clicked, this, [this] { switchBtnClick(); });
        }
        // setChecked emits no clicked signal, so loading the stored value doesn't run
        // switchBtnClick.
        switchButton_->setChecked(UserDefaults::standard().boolForKey(kStartAutoLogin));
        switchView_->show();
        imageView_->hide();
        contentLabel_->hide();
        textField_->setText(QStringLiteral("开机自动启动"));
    }
}

void HomeSettingNormalCell::setSettingAboutCellRow(int row) {
    update();
    // Rows outside 0 to 2 keep the texts and parts they had.
    if (row < 0 || row > 2) return;
    switchView_->hide();
    imageView_->show();
    if (row == 0) {
        textField_->setText(QStringLiteral("当前版本"));
        contentLabel_->setText(bundleinfo::versionText());
        contentLabel_->show();
    } else {
        textField_->setText(row == 1 ? QStringLiteral("服务条款") : QStringLiteral("隐私政策"));
        contentLabel_->hide();
    }
}

void HomeSettingNormalCell::didClickSelectButton() { toolkit::call(SelectButtonClick); }

// Runs after the button has toggled, so isChecked is the state the user asks for. Putting the old
// value back doesn't lead here again, because clicked is connected and not toggled.
void HomeSettingNormalCell::switchBtnClick() {
    if (!switchButton_) return;
    // When the login item cannot be changed the switch goes back to what is stored.
    if (!HalvoManager::setStartAtLogin(switchButton_->isChecked()))
        switchButton_->setChecked(UserDefaults::standard().boolForKey(kStartAutoLogin));
}

void HomeSettingNormalCell::setBackground(const QColor& c) {
    if (background_ == c) return;
    background_ = c;
    update();
}

void HomeSettingNormalCell::enterEvent(QEnterEvent* e) {
    setBackground(toolkit::rgb(240, 240, 240));
    QWidget::enterEvent(e);
}

void HomeSettingNormalCell::leaveEvent(QEvent* e) {
    setBackground(Qt::white);
    QWidget::leaveEvent(e);
}

void HomeSettingNormalCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(toolkit::rgb(228, 229, 231), 1));
    p.setBrush(background_);
    // The half-pixel inset keeps the 1 pixel pen inside the widget: at 480 by 50 the outline runs
    // from 0.5 to 479.5 and 49.5, so its outer half isn't clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

// The title is placed from the left, the other parts from the right edge. At a width of 480 the
// value spans 226 to 442, the arrow 446 to 466 and the switch area 418 to 470; the last overlaps
// the other two, which row 0 therefore hides.
void HomeSettingNormalCell::resizeEvent(QResizeEvent* e) {
    const int w = width(), h = height();
    selectButton_->setGeometry(rect());
    textField_->setGeometry(20, 0, 200, h);
    imageView_->setGeometry(w - 34, 0, 20, h);
    contentLabel_->setGeometry(w - 254, 0, 216, h);
    switchView_->setGeometry(w - 62, 0, 52, h);
    QWidget::resizeEvent(e);
}
