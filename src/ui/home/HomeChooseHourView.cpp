/*
 * Shows a drop-down of text rows and reports which one was clicked. The owner places the list,
 * gives it a width and, for start times, a date, then calls loadData, which picks the texts, sets
 * the height and has reloadTable build one cell per text. A click travels from the cell's button
 * through CellButtonClick to didSelectedcell. nowIndex_ links loading and reporting: it is the
 * offset of the first row shown, added back to a row's position when its index is reported.
 */
#include "ui/home/HomeChooseHourView.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include "foundation/Dispatch.h"
#include "ui/home/HomeCalendarViewController.h"

namespace {
const QColor kRowText = toolkit::rgb(104, 110, 118);
const QColor kRowHover = toolkit::rgb(248, 248, 248);
const QColor kListBorder = toolkit::rgb(222, 222, 222, 0.8);
}  // namespace

// --- row ---------------------------------------------------------------------------------------

HomeChooseHourCell::HomeChooseHourCell(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(frame);
    setUI();
}

void HomeChooseHourCell::setUI() {
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    QFont f = toolkit::systemFont(14);
    f.setWeight(QFont::Light);
    text_->setFont(f);
    QPalette pal = text_->palette();
    pal.setColor(QPalette::WindowText, kRowText);
    text_->setPalette(pal);
    text_->setAttribute(Qt::WA_TransparentForMouseEvents);
    cellBtn_ = new QPushButton(this);
    cellBtn_->setFlat(true);
    cellBtn_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    cellBtn_->setFocusPolicy(Qt::TabFocus);
    connect(cellBtn_, &QPushButton::clicked, this, [this] { buttonClick(); });
    // Qt holds back resize events while a widget is hidden, so the children are placed by hand
    // here. The handler ignores its argument, so null will do.
    resizeEvent(nullptr);
}

void HomeChooseHourCell::resizeEvent(QResizeEvent*) {
    text_->setGeometry(10, (height() - 18) / 2, width() - 20, 18);
    cellBtn_->setGeometry(rect());
}

void HomeChooseHourCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
}

void HomeChooseHourCell::mouseEntered() {
    background_ = kRowHover;
    update();
}

void HomeChooseHourCell::mouseExited() {
    background_ = Qt::white;
    update();
}

// The button covers the whole row, but Qt counts a child as inside its parent, so the hover colour
// stays while the pointer is over the button.
void HomeChooseHourCell::enterEvent(QEnterEvent* e) {
    QWidget::enterEvent(e);
    mouseEntered();
}

void HomeChooseHourCell::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    mouseExited();
}

// --- list --------------------------------------------------------------------------------------

HomeChooseHourView::HomeChooseHourView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground, false);
    setBaseShadowColor();
}

void HomeChooseHourView::setBaseShadowColor() {
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(toolkit::rgb(211, 211, 211, 0.5));
    shadow->setBlurRadius(4 * 2);
    shadow->setOffset(0, 0);
    setGraphicsEffect(shadow);
    QPointer<HomeChooseHourView> self(this);
    runOnMain([self] {
        if (self) self->update();
    });
}

void HomeChooseHourView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Moved in by half a pixel on each side, the 1-pixel border lies fully inside the widget
    // instead of being cut at its edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.fillPath(path, Qt::white);
    p.setPen(QPen(kListBorder, 1));
    p.drawPath(path);
}

// A row's position is the count of half hours since midnight: 0 gives "00:00", 29 gives "14:30"
// and 47 gives "23:30". loadData computes nowIndex_ on the same scale.
QStringList HomeChooseHourView::startTimes() {
    QStringList rows;
    for (int i = 0; i < 48; ++i)
        rows << QStringLiteral("%1:%2").arg(i / 2, 2, 10, QLatin1Char('0')).arg(i % 2 ? QStringLiteral("30") : QStringLiteral("00"));
    return rows;
}

QStringList HomeChooseHourView::durations() {
    QStringList rows;
    for (int i = 1; i <= 12; ++i) rows << QStringLiteral("%1分钟").arg(i * 30);
    return rows;
}

void HomeChooseHourView::loadData(qint64 kind) {
    viewType_ = kind;
    nowIndex_ = 0;
    if (kind == 1) {
        dataArray_ = startTimes();
        const QDateTime now = home::formNow();
        if (selectDate_.isValid() && selectDate_.date() == now.date()) {
            const QTime t = now.time();
            // The current half hour and the one after it are left out. At 14:10 this is 28 + 0 + 2
            // = 30, so the list starts at "15:00"; at 14:40 it is 31, for "15:30". From 23:00 on
            // it is 48 or 49, so the removal is capped at the 48 rows and the list ends up empty.
            nowIndex_ = 2 * t.hour() + (t.minute() >= 30 ? 1 : 0) + 2;
            dataArray_.remove(0, std::min<qsizetype>(nowIndex_, dataArray_.size()));
        }
    } else {
        dataArray_ = durations();
    }
    // Twelve durations would need 12 * 30 = 360 pixels, so the list stops at 280 and scrolls. An
    // empty list gets height 0.
    const int h = std::min<int>(kRowHeight * int(dataArray_.size()), kMaxHeight);
    setGeometry(x(), y(), width(), h);
    if (!tableViewContent_) {
        tableViewContent_ = new QScrollArea(this);
        tableViewContent_->setFrameShape(QFrame::NoFrame);
        tableViewContent_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tableViewContent_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        tableViewContent_->setWidgetResizable(false);
        tableViewContent_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border-radius: 4px; }"));
        tableView_ = new QWidget;
        tableView_->setAutoFillBackground(true);
        QPalette pal = tableView_->palette();
        pal.setColor(QPalette::Window, Qt::white);
        tableView_->setPalette(pal);
        tableViewContent_->setWidget(tableView_);
        tableViewContent_->viewport()->setAutoFillBackground(false);
    }
    tableViewContent_->setGeometry(0, 0, width(), h);
    reloadTable();
}

void HomeChooseHourView::reloadTable() {
    for (const auto& r : rows_)
        if (r) {
            // The row's own click may be what led here.
            r->hide();
            r->deleteLater();
        }
    rows_.clear();
    const int w = width();
    // The scroll area does not resize its content, so the table must get its full height here for
    // the scroll range to reach the last row.
    tableView_->resize(w, kRowHeight * int(dataArray_.size()));
    for (int r = 0; r < dataArray_.size(); ++r) {
        auto* cell = new HomeChooseHourCell(QRect(0, r * kRowHeight, w, kRowHeight), tableView_);
        const QString text = dataArray_[r];
        cell->setContent(text);
        // With nowIndex_ at 31 the top row reports 31, the place of "15:30" in startTimes().
        // Durations have nowIndex_ 0, so position and index agree.
        const qint64 index = r + nowIndex_;
        cell->CellButtonClick = [this, index, text] {
            if (didSelectedcell) didSelectedcell(index, text);
        };
        cell->show();
        rows_.push_back(cell);
    }
    tableViewContent_->verticalScrollBar()->setValue(0);
}

HomeChooseHourCell* HomeChooseHourView::cellAtRow(int row) const {
    return row >= 0 && row < rows_.size() ? rows_[row].data() : nullptr;
}
