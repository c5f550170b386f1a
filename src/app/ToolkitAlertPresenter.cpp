/*
 * Makes a new alert window for each request and returns it as the handle for dismiss() and
 * detailText(). The window deletes itself once closed, so a caller that keeps the handle must
 * notice its end, for instance with a QPointer.
 */
#include "app/ToolkitAlertPresenter.h"

#include "ui/toolkit/Placement.h"
#include "ui/toolkit/PrivacyPolicyAlertWindow.h"

QWidget* ToolkitAlertPresenter::present(Style style, const QString& message, const QString& buttonTitle,
                                        QWidget* parent, const QPoint& origin, std::function<void()> onCancel,
                                        std::function<void()> onConfirm) {
    // A child window of its parent: it stays above it and goes with it.
    auto* alert = new PrivacyPolicyAlertWindow(parent);
    // Without a parent there is no window to stay above, so the alert is kept on top of all.
    alert->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | (parent ? Qt::WindowFlags() : Qt::WindowStaysOnTopHint));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->SendSuccessClick = std::move(onConfirm);
    alert->BackButtonClick = std::move(onCancel);
    if (style == Style::Light)
        alert->noCloseAlertTitleSendName(message, buttonTitle);
    else
        alert->blackAlertTitleSendName(message, buttonTitle);
    toolkit::placeWithinAvailableArea(alert, origin);
    alert->show();
    alert->raise();
    return alert;
}

void ToolkitAlertPresenter::dismiss(QWidget* alert) {
    if (alert) alert->close();
}

QString ToolkitAlertPresenter::detailText(QWidget* alert) const {
    auto* w = qobject_cast<PrivacyPolicyAlertWindow*>(alert);
    // A null or foreign widget fails the cast and yields an empty text.
    return w && w->detail() ? w->detail()->text() : QString();
}
