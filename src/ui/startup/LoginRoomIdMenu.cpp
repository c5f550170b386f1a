/*
 * Implements a drop-down list of names with codes that reports the code of the chosen row. Loading
 * a type sets the rows, fits the menu's height to them, creates the scroll area and the border on
 * first use and rebuilds the cells. A click goes from the cell's button through its callback to a
 * queued ClickCellForRow(), which looks the row up in dataArray_ again and calls the owner.
 */
#include "ui/startup/LoginRoomIdMenu.h"

#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "ui/toolkit/Toolkit.h"

namespace {
const QColor kLabelColor = toolkit::rgb(104, 110, 118);
const QColor kHighlight = toolkit::rgb(0, 122, 255);

// A row is a JSON array with the name at index 0 and the code at index 1.
QString pairName(const QJsonValue& v) { return json::toString(json::toArray(v).at(0)); }
QString pairCode(const QJsonValue& v) { return json::toString(json::toArray(v).at(1)); }
}  // namespace

// ---------------------------------------------------------------- LoginRoomIdCell

LoginRoomIdCell::LoginRoomIdCell(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(frame);
    setUI();
}

void LoginRoomIdCell::setUI() {
    setAttribute(Qt::WA_Hover, true);
    text_ = new QLabel(this);
    text_->setFont(toolkit::systemFont(14));
    text_->setTextFormat(Qt::PlainText);
    text_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // Created after the label and sized to the whole cell, so it lies on top and takes a click
    // anywhere in the row.
    clickBtn_ = new QPushButton(this);
    clickBtn_->setFlat(true);
    clickBtn_->setFocusPolicy(Qt::TabFocus);
    clickBtn_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    connect(clickBtn_, &QPushButton::clicked, this, &LoginRoomIdCell::clickButton);
    setHighlighted(false);
    // Places the children now, since a hidden widget gets its resize event only when shown. The
    // handler ignores its argument, so null will do.
    resizeEvent(nullptr);
}

void LoginRoomIdCell::resizeEvent(QResizeEvent*) {
    // The label does not exist until setUI() has run.
    if (!text_) return;
    text_->setGeometry(10, (height() - 18) / 2, width() - 20, 18);
    clickBtn_->setGeometry(rect());
}

void LoginRoomIdCell::setContent(const QString& content) {
    content_ = content;
    text_->setText(content);
}

void LoginRoomIdCell::clickButton() {
    if (CellClick) CellClick(text_->text());
}

void LoginRoomIdCell::setHighlighted(bool on) {
    highlighted_ = on;
    QPalette pal = text_->palette();
    pal.setColor(QPalette::WindowText, on ? QColor(Qt::white) : kLabelColor);
    text_->setPalette(pal);
    update();
}

void LoginRoomIdCell::enterEvent(QEnterEvent*) { setHighlighted(true); }
void LoginRoomIdCell::leaveEvent(QEvent*) { setHighlighted(false); }

void LoginRoomIdCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), highlighted_ ? kHighlight : QColor(Qt::white));
}

// ---------------------------------------------------------------- LoginRoomIdMenu

LoginRoomIdMenu::LoginRoomIdMenu(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground, false);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(192, 192, 192, 128));
    setGraphicsEffect(shadow);
    toolkit::queueOnMain(this, [this] { update(); });
}

QJsonArray LoginRoomIdMenu::areaCodes() {
    QFile f(QStringLiteral(":/data/areaCodes.json"));
    // If the resource cannot be opened the list is simply empty.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return json::toArray(json::parseValue(f.readAll()));
}

void LoginRoomIdMenu::loadDataWithType(qint64 type) {
    loadDataWithTypeRows(type, type == kAreaCodes ? areaCodes() : QJsonArray());
}

void LoginRoomIdMenu::loadDataWithTypeRows(qint64 type, const QJsonArray& rows) {
    menuType_ = type;
    if (type == kAreaCodes) dataArray_ = rows;
    // Rows beyond kMaxHeight stay reachable by scrolling, though both scroll bars are hidden.
    const int h = std::min(numberOfRowsInTableView() * kRowHeight, kMaxHeight);
    const QRect cur = geometry();
    // The owner's origin is the point the list hangs from: in top-down coordinates the list
    // keeps that top edge and grows downwards.
    setGeometry(cur.x(), cur.y(), cur.width(), h);
    if (!tableViewContent_) {
        tableViewContent_ = new QScrollArea(this);
        tableViewContent_->setFrameShape(QFrame::NoFrame);
        tableViewContent_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tableViewContent_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tableViewContent_->setWidgetResizable(false);
        // Needs no parent here because setWidget() hands it to the scroll area.
        tableView_ = new QWidget;
        tableView_->setAutoFillBackground(true);
        QPalette pal = tableView_->palette();
        pal.setColor(QPalette::Window, Qt::white);
        tableView_->setPalette(pal);
        tableViewContent_->setWidget(tableView_);
    }
    tableViewContent_->setGeometry(0, 0, width(), h);
    if (!border_) border_ = new MenuBorder(this);
    border_->setGeometry(rect());
    // On the first load the scroll area is newer than the menu's other children, and raising the
    // border keeps its line above the cells in any case.
    border_->raise();
    reloadTable();
    show();
}

void LoginRoomIdMenu::reloadTable() {
    // The old cells are destroyed at once, so pointers obtained from cellForRow() do not survive a
    // reload.
    qDeleteAll(cells_);
    cells_.clear();
    const int w = tableViewContent_->width();
    tableView_->resize(w, numberOfRowsInTableView() * kRowHeight);
    for (int row = 0; row < numberOfRowsInTableView(); ++row) {
        auto* cell = new LoginRoomIdCell(QRect(0, row * kRowHeight, w, kRowHeight), tableView_);
        cell->setContent(rowText(row));
        cell->setCellClick([this, row](const QString&) {
            // Queued because the owner's handler may reload the menu, which deletes this cell; its
            // click signal must have returned by then.
            toolkit::queueOnMain(this, [this, row] { ClickCellForRow(row); });
        });
        // Children added to a parent that is already visible stay hidden until shown.
        cell->show();
        cells_ << cell;
    }
    tableViewContent_->verticalScrollBar()->setValue(0);
}

QString LoginRoomIdMenu::rowText(int row) const {
    const QJsonValue v = dataArray_.at(row);
    // A row of ["Name", "12"] reads Name(12).
    return QStringLiteral("%1(%2)").arg(pairName(v), pairCode(v));
}

LoginRoomIdCell* LoginRoomIdMenu::cellForRow(int row) const { return cells_.value(row, nullptr); }

void LoginRoomIdMenu::ClickCellForRow(int row) {
    if (!didSelectedcell) return;
    // The row is checked again, since the data may have changed between the click and this queued
    // call.
    if (menuType_ == kAreaCodes && row >= 0 && row < numberOfRowsInTableView())
        didSelectedcell(pairCode(dataArray_.at(row)));
}

void LoginRoomIdMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    toolkit::fillRoundedRect(p, QRectF(rect()), 4, Qt::white);
}

// The border lies over the rows, which fill the whole menu.
LoginRoomIdMenu::MenuBorder::MenuBorder(QWidget* parent) : QWidget(parent) {
    // The border covers the whole menu, so the mouse must pass through it to the cells.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_TranslucentBackground, true);
}

void LoginRoomIdMenu::MenuBorder::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A pen of width 1 is centred on its path. Moved in by half a pixel, the line on a 300 wide
    // menu runs from 0.5 to 299.5 and its stroke fills 0 to 300 without being clipped.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setPen(QPen(toolkit::rgb(222, 222, 222, 0.6), 1));
    p.drawPath(path);
}
