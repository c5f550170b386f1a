// The area-code drop-down of the three panels that have a phone row.
#include <QTest>
#include <gtest/gtest.h>

#include "AccountTestSupport.h"
#include "ui/startup/account/AccountSupport.h"
#include "ui/startup/account/ForgotPasswordFirstView.h"
#include "ui/startup/account/LoginRegistFirstView.h"
#include "ui/startup/account/StartUpLoginBaseView.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"

#include "ui/startup/LoginRoomIdMenu.h"

using namespace accounttest;

namespace {

// One panel as the drop-down sees it.
struct PhonePanel {
    // Owns the panel. The plain pointers and the closures below refer to parts of it and are good
    // only while it lives.
    std::unique_ptr<QWidget> view;
    // Asked for each time, since the menu does not exist until the list is first opened; a pointer
    // taken when the panel is made would be null.
    std::function<LoginRoomIdMenu*()> menu;
    QWidget* row;
    PasswordShowButton* arrow;
    QLineEdit* codeField;
    std::function<void()> toggle;
    std::function<void()> close;  // the owner's or the panel's way of hiding it
};

class AreaCodeMenuTest : public PanelTest {
protected:
    // Builds the panels side by side on the one host. Moving an entry into the vector moves the
    // unique_ptr, not the widget, so the pointers taken from the panel stay valid.
    std::vector<std::pair<const char*, PhonePanel>> panels() {
        std::vector<std::pair<const char*, PhonePanel>> out;
        {
            auto* v = StartUpLoginBaseView::init(host_.get());
            // This panel is closed by its own arrow action: the same call opens the list and, when
            // it is open, hides it. The other two have a separate method for closing.
            out.emplace_back("login", PhonePanel{std::unique_ptr<QWidget>(v), [v] { return v->phoneHeaderMenu(); },
                                                 v->phoneNumberView(), v->phoneNumberHeaderButton(),
                                                 v->phoneNumberHeader(), [v] { v->didClickPhoneNumberHeaderButton(); },
                                                 [v] { v->didClickPhoneNumberHeaderButton(); }});
        }
        {
            auto* v = LoginRegistFirstView::init(host_.get());
            out.emplace_back("registration",
                             PhonePanel{std::unique_ptr<QWidget>(v), [v] { return v->phoneHeaderMenu(); },
                                        v->phoneNumberView(), v->phoneNumberHeaderArrow(), v->phoneNumberHeader(),
                                        [v] { v->phoneNumberHeaderButton(); }, [v] { v->closeRoomIdMenu(); }});
        }
        {
            auto* v = ForgotPasswordFirstView::init(host_.get());
            out.emplace_back("recovery", PhonePanel{std::unique_ptr<QWidget>(v), [v] { return v->phoneHeaderMenu(); },
                                                    v->phoneNumberView(), v->phoneNumberHeaderArrow(),
                                                    v->phoneNumberHeader(), [v] { v->phoneNumberHeaderButton(); },
                                                    [v] { v->controlAction(); }});
        }
        return out;
    }
};

TEST_F(AreaCodeMenuTest, TheArrowOpensTheListUnderThePhoneRowAndAChoiceShowsOnlyTheCode) {
    // Each entry is an array whose element 1 is the code. At least two entries are needed because
    // row 1 is chosen below.
    const QJsonArray codes = LoginRoomIdMenu::areaCodes();
    ASSERT_GE(codes.size(), 2);
    // The loop keeps the returned vector, and with it the panels, alive until its last round.
    for (auto& [name, p] : panels()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(p.menu(), nullptr);  // made on first use
        EXPECT_FALSE(p.arrow->isSelect());
        QTest::mouseClick(p.arrow, Qt::LeftButton);
        LoginRoomIdMenu* menu = p.menu();
        ASSERT_NE(menu, nullptr);
        // The host is not shown in this test, so isVisible() would be false throughout; isHidden()
        // tells whether the list itself was shown or hidden.
        EXPECT_FALSE(menu->isHidden());
        EXPECT_EQ(menu->parentWidget(), p.view.get());
        // The list hangs directly below the row at the row's width, 30 for each code up to 300: 4
        // codes give 120, 12 codes give 300.
        EXPECT_EQ(menu->geometry(), QRect(p.row->x(), p.row->y() + p.row->height(), p.row->width(),
                                          std::min(int(codes.size()) * 30, 300)));
        EXPECT_TRUE(p.arrow->isSelect());

        // Choosing a row: its code alone goes into the area-code field; the list closes.
        menu->ClickCellForRow(1);
        // A wait, not a direct check, so the list may close from the event loop after the choice.
        ASSERT_TRUE(hvtest::waitUntil([&] { return menu->isHidden(); }, 10000));
        EXPECT_EQ(p.codeField->text(), codes.at(1).toArray().at(1).toString());
        EXPECT_FALSE(p.arrow->isSelect());

        // Open again (the same menu), then the panel's close.
        p.toggle();
        // Reopening must reuse the menu and not build another, which also keeps the pointer held
        // here valid.
        EXPECT_EQ(p.menu(), menu);
        EXPECT_FALSE(menu->isHidden());
        EXPECT_TRUE(p.arrow->isSelect());
        // Wrapped in std::string because comparing two const char* would compare addresses.
        if (std::string(name) == "login") shot(p.view.get(), QStringLiteral("login-area-codes"));
        p.close();
        EXPECT_TRUE(menu->isHidden());
        EXPECT_FALSE(p.arrow->isSelect());
    }
}

}  // namespace
