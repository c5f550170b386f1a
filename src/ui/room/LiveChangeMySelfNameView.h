#pragma once
// The rename dialog: a field with the current name, "确定" hands the typed text to the owner
// (unchecked; the server decides), "取消" asks the owner to close it. It never removes itself.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "ui/toolkit/HoverButtons.h"

class LiveChangeMySelfNameView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 330;
    static constexpr int kHeight = 250;

    explicit LiveChangeMySelfNameView(QWidget* parent = nullptr);

    void setButtonColor();
    void changeNickName(const QString& name);
    void didClickSendButtonButton();
    void didClickBackButtonButton();
    void didClickBgkButtonButton();

    QString nickName() const { return nickName_; }
    QLineEdit* content() const { return content_; }
    ColorButtonText* joinBtn() const { return joinBtn_; }
    ColorButton* closeBtn() const { return closeBtn_; }
    QPushButton* bgButton() const { return bgButton_; }
    QLabel* titleLabel() const { return title_; }

    std::function<void(const QString&)> SendSuccessClick;
    void setSendSuccessClick(std::function<void(const QString&)> b) { SendSuccessClick = std::move(b); }
    std::function<void()> BackButtonClick;
    void setBackButtonClick(std::function<void()> b) { BackButtonClick = std::move(b); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString nickName_;
    QPushButton* bgButton_;
    QLabel* title_;
    QLineEdit* content_;
    ColorButtonText* joinBtn_;
    ColorButton* closeBtn_;
};
