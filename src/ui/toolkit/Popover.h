#pragma once
// A transient panel shown next to a control, closed by a click outside it, with an
// optional coloured background view behind its content (inset by 1 point).
#include <QColor>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace toolkit {
// Where a pop-up of the given size goes beside what opened it (anchor, in global
// coordinates): against the anchor's bottom edge (top edge with Qt::TopEdge), its left,
// centre or right lined up with the anchor's (align: Qt::AlignLeft, AlignHCenter,
// AlignRight); on the other side when it fits only there; then moved into bounds.
QRect popupRect(const QRect& anchor, const QSize& size, const QRect& bounds, Qt::Alignment align = Qt::AlignLeft,
                Qt::Edge edge = Qt::BottomEdge);
// The anchor widget's rectangle on the screen.
QRect globalRect(const QWidget* w);
}  // namespace toolkit

class Popover : public QWidget {
    Q_OBJECT
public:
    explicit Popover(QWidget* parent = nullptr);

    // The content; the popover keeps it and takes its size.
    void setContentView(QWidget* view);
    QWidget* contentView() const { return content_; }
    // Shows the popover centred under (or above, with Qt::TopEdge) the anchor, on the other
    // side when only that one has room, and inside the screen's available area.
    void showRelativeToWidget(QWidget* anchor, Qt::Edge edge = Qt::BottomEdge);

    // The background view, created on first use and inserted when the popover is about
    // to show for the first time.
    QWidget* backgroundView();
    void setBackgroundColor(const QColor& color);
    QColor backgroundColor();

Q_SIGNALS:
    void popoverWillShow();

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void popoverWillOpen();
    QPointer<QWidget> content_;
    QWidget* background_ = nullptr;
    QColor backgroundColor_;
};
