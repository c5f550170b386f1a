#pragma once
// The update window: the new version, its release notes and the one button "立即更新".
// It is a child window of the start-up window and cannot be moved or closed otherwise.
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>
#include <functional>

class GetNewVersionWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kNotesWidth = 280;
    static constexpr int kExtraHeight = 210;

    explicit GetNewVersionWindow(QWidget* parentWindow = nullptr);
    static GetNewVersionWindow* init(QWidget* parentWindow = nullptr) { return new GetNewVersionWindow(parentWindow); }

    // {"version", "updateLog"}: fills the headline and the notes and sizes the window.
    void setVersion(const QJsonObject& record);
    void setButtonBack(std::function<void()> block) { ButtonBack = std::move(block); }
    void didClickButton();

    // The notes as shown: every backslash-n pair becomes two line breaks.
    static QString notesText(const QString& updateLog);
    // The notes' height at the notes width in the 13-point system font.
    static int notesHeight(const QString& notes);

    QPushButton* clickButton() const { return clickButton_; }
    QLabel* progressLabel() const { return progressLabel_; }
    QTextEdit* versionInfo() const { return versionInfo_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QPushButton* clickButton_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    std::function<void()> ButtonBack;
    QTextEdit* versionInfo_ = nullptr;
};
