#pragma once
// Shows the manager's alerts in the toolkit's general alert window.
#include "services/HalvoManager.h"

class ToolkitAlertPresenter : public AlertPresenter {
public:
    QWidget* present(Style style, const QString& message, const QString& buttonTitle, QWidget* parent,
                     const QPoint& origin, std::function<void()> onCancel, std::function<void()> onConfirm) override;
    void dismiss(QWidget* alert) override;
    QString detailText(QWidget* alert) const override;
};
