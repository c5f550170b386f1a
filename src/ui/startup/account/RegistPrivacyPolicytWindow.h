#pragma once
// The consent dialog of the registration form: a small frameless child window with the
// wording, links to the privacy policy and the terms of service, "取消" and "同意". Its
// buttons only call their closures; the form closes it.
#include <QWidget>
#include <functional>

class QLabel;
class ColorButton;
class ColorLineButton;

class RegistPrivacyPolicytWindow : public QWidget {
    Q_OBJECT
public:
    using Block = std::function<void()>;
    static constexpr int kWidth = 382;
    static constexpr int kHeight = 144;

    // parentWindow: the window it stays above (may be null).
    explicit RegistPrivacyPolicytWindow(QWidget* parentWindow = nullptr);
    static RegistPrivacyPolicytWindow* init(QWidget* parentWindow = nullptr) {
        return new RegistPrivacyPolicytWindow(parentWindow);
    }

    Block SendSuccessClick;  // "同意"
    Block BackButtonClick;   // "取消"
    void setSendSuccessClick(Block b) { SendSuccessClick = std::move(b); }
    void setBackButtonClick(Block b) { BackButtonClick = std::move(b); }

    // Shows and styles the two links.
    void setPrivacyPolicyAlert();

    void didClickSendButtonButton();
    void didClickBackButtonButton();
    void didClickPrivacyPolicyButton();
    void didClickPrivacyUserButton();

    QLabel* content() const { return content_; }
    QLabel* andText() const { return andText_; }
    ColorButton* closeButton() const { return closeButton_; }
    ColorButton* sendButton() const { return sendButton_; }
    ColorLineButton* lineButton() const { return lineButton_; }
    ColorLineButton* ffButton() const { return ffButton_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QLabel* content_ = nullptr;
    QLabel* andText_ = nullptr;
    ColorButton* closeButton_ = nullptr;
    ColorButton* sendButton_ = nullptr;
    ColorLineButton* lineButton_ = nullptr;
    ColorLineButton* ffButton_ = nullptr;
};
