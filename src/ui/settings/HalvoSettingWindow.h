#pragma once
// The one settings window: a list of six pages on the left and the chosen page to its right.
// Pages are made the first time they are chosen and kept; the pages that run something
// (camera preview, device tests, statistics) are stopped whenever they are hidden and when
// the window closes, so at most one of them works at a time.
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>

#include "services/HalvoManager.h"
#include "ui/settings/SettingPageView.h"

class HalvoSettingLeftCell;
class HomeSettingStatisticsView;
class HomeSettingNormalView;
class HomeSettingAboutView;

class HalvoSettingWindow : public QWidget, public SettingWindowController {
    Q_OBJECT
public:
    enum Tab { Video = 0, Audio = 1, Beauty = 2, Statistics = 3, Normal = 4, About = 5, TabCount = 6 };

    explicit HalvoSettingWindow(QWidget* parent = nullptr);
    ~HalvoSettingWindow() override;

    // SettingWindowController
    QWidget* window() override { return this; }
    void reSetView(int tab) override;

    // Runs the page switch on the main queue, after the current event.
    void clickViewType(int tab);
    // Stops the shown page when it is one that runs something; the page stays unhidden.
    void closeView();

    void showVideoView() { showPage(Video); }
    void showAudioView() { showPage(Audio); }
    void showBeautyView() { showPage(Beauty); }
    void showStatisticsView() { showPage(Statistics); }
    void showNormalView() { showPage(Normal); }
    void showAboutView() { showPage(About); }

    int leftSelectCell() const { return leftSelectCell_; }
    QWidget* leftListTableView() const { return leftList_; }
    HalvoSettingLeftCell* leftCell(int row) const;
    // The page of a tab, or null until it was first chosen.
    SettingPageView* page(int tab) const;
    HomeSettingStatisticsView* settingStatisticsView() const;
    HomeSettingNormalView* settingNormalView() const;
    HomeSettingAboutView* settingAboutView() const;

    // Makes a page for a tab; the default makes the page classes. Tests give stand-ins.
    using PageFactory = std::function<SettingPageView*(int tab)>;
    void setPageFactory(PageFactory factory) { pageFactory_ = std::move(factory); }
    static SettingPageView* makeDefaultPage(int tab);

    static constexpr int kListWidth = 174;
    static constexpr int kRowHeight = 44;
    static constexpr int kPageX = 185;
    static constexpr int kTitleHeight = 38;
    static constexpr int kWidth = 820, kHeight = 600;  // the designed size of its body

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    static bool runsSomething(int tab) { return tab >= Video && tab <= Statistics; }
    void reloadLeftList();
    void switchToPage(int tab);
    void showPage(int tab);
    void rowClicked(int row);

    PageFactory pageFactory_;
    QWidget* body_;
    QWidget* leftList_;
    std::array<HalvoSettingLeftCell*, TabCount> cells_{};
    std::array<QPointer<SettingPageView>, TabCount> pages_{};
    int leftSelectCell_ = 0;
};
