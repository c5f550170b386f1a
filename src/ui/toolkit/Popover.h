#pragma once
// A transient panel shown next to a control, closed by a click outside it, with an
// optional coloured background view behind its content (inset by 1 point).
#include <QColor>
#include <QPointer>
#include <QWidget>

class Popover : public QWidget {
    Q_OBJECT
public:
    explicit Popover(QWidget* parent = nullptr);

    // The content; the popover keeps it and takes its size.
    void setContentView(QWidget* view);
    QWidget* contentView() const { return content_; }
    // Shows the popover centred under (or above, with Qt::TopEdge) the anchor.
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
