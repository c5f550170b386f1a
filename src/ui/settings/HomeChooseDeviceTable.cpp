/*
 * Fills a drop-down with texts and reports the one clicked. loadData keeps the texts and the list
 * type, fits the height to the frame the owner has set, makes the scroll area on first use and has
 * rebuildRows replace the row widgets. A row's button runs its closure, which passes the type and
 * text to DidSelectedCell. The click does not move the highlight; the owner does that with
 * setSelectRow, which works before or after loading because both paths colour the rows through
 * colorForRow.
 */
#include "ui/settings/HomeChooseDeviceTable.h"

#include "foundation/Dispatch.h"
#include "foundation/SysLog.h"
#include "ui/toolkit/Toolkit.h"

#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace {
const QColor kChosen = toolkit::rgb(0, 122, 255);
const QColor kNormal = toolkit::rgb(104, 110, 118);
const QColor kHover = toolkit::rgb(248, 248, 248);
}  // namespace

// ---- row ----

HomeChooseDeviceCell::HomeChooseDeviceCell(const QRect& frame, QWidget* parent)
    : QWidget(parent), text_(new QLabel(this)), cellBtn_(new QPushButton(this)) {
    setGeometry(frame);
    text_->setTextFormat(Qt::PlainText);  // device names come from outside
    text_->setFont(toolkit::systemFont(14));
    // The label lets the mouse through, so it cannot take a click meant for the row's button.
    text_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextColor(kNormal);
    cellBtn_->setFlat(true);
    cellBtn_->setFocusPolicy(Qt::TabFocus);
    cellBtn_->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    connect(cellBtn_, &QPushButton::clicked, this, [this] { toolkit::call(CellButtonClick); });
    // Qt holds back the resize event of a widget that is not yet shown, so the children are laid
    // out directly. The handler ignores its argument, which is why null will do.
    resizeEvent(nullptr);
}

void HomeChooseDeviceCell::setContent(const QString& text) { text_->setText(text); }
QString HomeChooseDeviceCell::content() const { return text_->text(); }

void HomeChooseDeviceCell::setTextColor(const QColor& c) {
    textColor_ = c;
    QPalette p = text_->palette();
    p.setColor(QPalette::WindowText, c);
    text_->setPalette(p);
}

void HomeChooseDeviceCell::enterEvent(QEnterEvent* e) {
    hovered_ = true;
    update();
    QWidget::enterEvent(e);
}

void HomeChooseDeviceCell::leaveEvent(QEvent* e) {
    hovered_ = false;
    update();
    QWidget::leaveEvent(e);
}

void HomeChooseDeviceCell::resizeEvent(QResizeEvent*) {
    // In a row 30 high the 18 high label sits at y 6, with 10 free on either side. The qMax keeps
    // the width from going negative in a row narrower than 20.
    text_->setGeometry(10, (height() - 18) / 2, qMax(0, width() - 20), 18);
    cellBtn_->setGeometry(rect());
}

void HomeChooseDeviceCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), hovered_ ? kHover : QColor(Qt::white));
}

// ---- list ----

HomeChooseDeviceTable::HomeChooseDeviceTable(QWidget* parent) : QWidget(parent) {}

void HomeChooseDeviceTable::setSelectRow(qint64 row) {
    selectRow_ = row;
    // Before the first loadData there are no rows to recolour; selectRow_ is kept and rebuildRows
    // applies it.
    for (int r = 0; r < rows_.size(); ++r) rows_[r]->setTextColor(colorForRow(r));
}

QColor HomeChooseDeviceTable::colorForRow(int r) const {
    // selectRow_ counts from 1 and r from 0, so selectRow_ 3 colours r = 2. A value past the end
    // of the list matches no row.
    return (selectRow_ > 0 && selectRow_ == r + 1) ? kChosen : kNormal;
}

void HomeChooseDeviceTable::setBaseShadowColor() {
    shadow_ = true;
    auto* effect = new QGraphicsDropShadowEffect(this);
    QColor grey = QColor(Qt::lightGray);
    grey.setAlphaF(0.5f);
    effect->setColor(grey);
    effect->setBlurRadius(8);  // a blur radius of 4 on each side
    effect->setOffset(0, 0);
    setGraphicsEffect(effect);
    // The QPointer covers the table being deleted before the closure runs.
    QPointer<HomeChooseDeviceTable> self(this);
    runOnMain([self] {
        if (self) self->update();
    });
}

void HomeChooseDeviceTable::loadData(int viewType, const QStringList& data) {
    viewType_ = viewType;
    dataArray_ = data;

    // The top edge stays; the list hangs down 30 a row, at most to its superview's bottom.
    const QRect g = geometry();
    const int top = g.top();
    const int room = parentWidget() ? parentWidget()->height() - top : top;
    const int want = kRowHeight * int(dataArray_.size());
    // With a superview 400 high and the top at 340 there is room for 60: five texts want 150 and
    // get 60, one text gets its 30. A top edge below the superview's bottom makes room negative,
    // and the height becomes 0.
    const int h = qMax(0, room > want ? want : room);
    setGeometry(g.x(), top, g.width(), h);

    if (!tableViewContent_) {
        tableViewContent_ = new QScrollArea(this);
        tableViewContent_->setFrameShape(QFrame::NoFrame);
        tableViewContent_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tableViewContent_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The content keeps the full height rebuildRows gives it instead of being squeezed into
        // the visible part. The scroll bars are hidden, but the wheel still scrolls to the
        // remaining rows.
        tableViewContent_->setWidgetResizable(false);
        tableView_ = new QWidget;
        tableView_->setAutoFillBackground(true);
        QPalette p = tableView_->palette();
        p.setColor(QPalette::Window, Qt::white);
        tableView_->setPalette(p);
        // The scroll area takes ownership of tableView_, so both are made once and reused by later
        // loads.
        tableViewContent_->setWidget(tableView_);
        tableViewContent_->show();
    }
    tableViewContent_->setGeometry(0, 0, g.width(), h);
    rebuildRows();
    update();
}

void HomeChooseDeviceTable::rebuildRows() {
    // The old rows are deleted at once, so a pointer from cellForRow is not valid after the next
    // loadData.
    qDeleteAll(rows_);
    rows_.clear();
    const int w = geometry().width();
    tableView_->resize(w, kRowHeight * int(dataArray_.size()));
    for (int r = 0; r < dataArray_.size(); ++r) {
        auto* cell = new HomeChooseDeviceCell(QRect(0, r * kRowHeight, w, kRowHeight), tableView_);
        cell->setContent(dataArray_[r]);
        cell->setTextColor(colorForRow(r));
        const QString text = dataArray_[r];
        // The closure keeps its own copy of the text but reads viewType_ and DidSelectedCell at
        // the click, so a callback set after loading still works. Rows with equal texts report the
        // same thing; the row number is not passed on.
        cell->setCellButtonClick([this, text] {
            if (DidSelectedCell) DidSelectedCell(viewType_, text);
        });
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        cell->show();
        rows_.append(cell);
    }
}

// Here r counts from 0, unlike selectRow.
HomeChooseDeviceCell* HomeChooseDeviceTable::cellForRow(int r) const {
    return (r >= 0 && r < rows_.size()) ? rows_[r] : nullptr;
}

void HomeChooseDeviceTable::paintEvent(QPaintEvent*) {
    // Without the shadow look the table paints nothing itself; tableView_ and the rows bring their
    // own white.
    if (!shadow_) return;
    QPainter p(this);
    toolkit::fillRoundedRect(p, QRectF(rect()), 4, Qt::white);
}
