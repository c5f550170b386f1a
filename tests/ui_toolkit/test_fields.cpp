/*
 * Tests the hover views, the text fields with their cells, the password box and the label that
 * paints from a stored picture. A field leaves its text insets, caret colour and editing callback
 * to a cell object, so those checks go through cell(). The password box holds a masked and a
 * readable line edit and shows one at a time; its eye button swaps them and carries the text
 * across. Its focus and hover borders change on a later turn of the event loop, so tests call
 * drain() before reading them, while direct calls take effect at once. The picture label is
 * compared with a plain QLabel given the same changes.
 */
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "ToolkitTestUtil.h"
#include "support/TestSupport.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"

using namespace tk;

TEST(MouseOnViews, BlocksAndLabelCursor) {
    MouseOnView view;
    MouseOnLabel label;
    QStringList calls;
    view.mouseEntered = [&] { calls << "view-in"; };
    view.mouseExited = [&] { calls << "view-out"; };
    label.mouseEntered = [&] { calls << QStringLiteral("label-in:%1").arg(label.cursor().shape()); };
    label.mouseExited = [&] { calls << "label-out"; };
    enter(&view);
    leave(&view);
    enter(&label);
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
    leave(&label);
    EXPECT_EQ(label.cursor().shape(), Qt::ArrowCursor);
    // The label's block runs before its cursor changes.
    EXPECT_EQ(calls, QStringList({"view-in", "view-out", QStringLiteral("label-in:%1").arg(int(Qt::ArrowCursor)),
                                  "label-out"}));
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
}

TEST(TextFields, HeightIsForcedAndCellsInsetTheText) {
    CustomTextField plain;
    // Asks for 100 and gets 42; the next field asks for 10 through resize() and gets 42 too, so
    // both ways of sizing are covered in both directions.
    plain.setGeometry(0, 0, 200, 100);
    EXPECT_EQ(plain.height(), 42);
    CustomPasswordTextField secure;
    secure.resize(200, 10);
    EXPECT_EQ(secure.height(), 42);
    EXPECT_EQ(secure.echoMode(), QLineEdit::Password);

    struct Case {
        const TextFieldCellBase* cell;
        // Insets taken from both sides: 8 and 12 turn 200 by 42 into (8, 12, 184, 18), and 5 and 5
        // turn it into (5, 5, 190, 32).
        int dx, dy;
    };
    VerticallyCenteredTextFieldCell centred;
    JoinInteractionTextField join;
    for (const Case& c : {Case{plain.cell(), 8, 12}, Case{secure.cell(), 8, 12}, Case{join.cell(), 8, 12},
                          Case{&centred, 5, 5}}) {
        EXPECT_EQ(c.cell->titleRectForBounds(QRect(0, 0, 200, 42)), QRect(c.dx, c.dy, 200 - 2 * c.dx, 42 - 2 * c.dy));
    }
    // A 42-high field edits in a rectangle 18 high.
    EXPECT_EQ(plain.cell()->titleRectForBounds(plain.rect()).height(), 18);
}

TEST(TextFields, EditingBeginsCallsTheCellBlockFirst) {
    CustomTextField field;
    JoinInteractionTextField join;
    int clicks = 0, joinClicks = 0;
    field.cell()->TextFieldCellClick = [&] { ++clicks; };
    join.cell()->TextFieldCellClick = [&] { ++joinClicks; };
    int in = 0;
    field.mouseEntered = [&] { ++in; };
    focusIn(&field);
    focusIn(&join);
    enter(&field);
    // Still 1 after the hover above, so entering a field does not count as starting to edit it.
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(joinClicks, 1);
    EXPECT_EQ(in, 1);
}

// Builds a password box in its light style for each test, and deletes it afterwards because init()
// is given no parent to own it.
class PasswordFieldFixture : public ::testing::Test {
protected:
    void SetUp() override {
        box = PassWordTextField::init();
        box->setGeometry(0, 0, 311, 42);
        box->setBorderRoundColor(false);
        // Stores the border as it is when the block runs, not afterwards, so a test can tell that
        // the border changed first.
        box->TextFieldSelected = [this] { selectedBorder << box->borderColor(); };
    }
    void TearDown() override { delete box; }
    PassWordTextField* box = nullptr;
    QList<QColor> selectedBorder;
};

TEST_F(PasswordFieldFixture, StartsSecureWithRestBorder) {
    EXPECT_FALSE(box->isShowTextField());
    // Both line edits exist from the start; being masked or readable is a matter of which one is
    // hidden.
    EXPECT_TRUE(box->showTextField()->isHidden());
    EXPECT_FALSE(box->hideTextField()->isHidden());
    EXPECT_EQ(box->borderColor(), QColor(228, 229, 231));
    EXPECT_EQ(box->eyeImageName(), QStringLiteral("StartUpBlackOpenPassword"));
    EXPECT_EQ(box->hideTextField()->palette().color(QPalette::Text), QColor(51, 51, 51));
}

TEST_F(PasswordFieldFixture, FocusSetsFlagBorderThenBlockAndSurvivesExit) {
    focusIn(box->hideTextField());
    EXPECT_FALSE(box->isSelectTextField());  // queued on the main loop
    drain();
    EXPECT_TRUE(box->isSelectTextField());
    // A single entry, already blue: the block ran once, and after the border had changed.
    EXPECT_EQ(selectedBorder, QList<QColor>({QColor(0, 122, 255)}));
    // While the field is selected, leaving with the pointer must not bring the rest border back.
    leave(box);
    drain();
    EXPECT_EQ(box->borderColor(), QColor(0, 122, 255));
    box->setBorderRoundColor(false);  // focused: the focus border, not the rest border
    EXPECT_EQ(box->borderColor(), QColor(0, 122, 255));
    // Clears the flag and restores the rest border directly, so no drain() is needed before the
    // checks.
    box->hideTextBorderRound();
    EXPECT_FALSE(box->isSelectTextField());
    EXPECT_EQ(box->borderColor(), QColor(228, 229, 231));
}

TEST_F(PasswordFieldFixture, HoverBordersAreQueued) {
    enter(box);
    // Unchanged until the queue runs; reading the border without drain() would see the old colour.
    EXPECT_EQ(box->borderColor(), QColor(228, 229, 231));
    drain();
    EXPECT_EQ(box->borderColor(), QColor(0, 122, 255));
    leave(box);
    drain();
    EXPECT_EQ(box->borderColor(), QColor(228, 229, 231));
}

TEST_F(PasswordFieldFixture, EyeSwapsFieldsKeepingTextAndCursor) {
    box->hideTextField()->setText(QStringLiteral("secret1"));
    // A position inside the text, neither start nor end, so a cursor reset by the swap would be
    // noticed.
    box->hideTextField()->setCursorPosition(3);
    box->didClickButton();
    EXPECT_TRUE(box->isShowTextField());
    EXPECT_FALSE(box->showTextField()->isHidden());
    EXPECT_TRUE(box->hideTextField()->isHidden());
    EXPECT_EQ(box->showTextField()->text(), QStringLiteral("secret1"));
    EXPECT_EQ(box->showTextField()->cursorPosition(), 3);
    EXPECT_EQ(box->text(), QStringLiteral("secret1"));
    EXPECT_EQ(box->eyeImageName(), QStringLiteral("StartUpBlackClosePassword"));
    EXPECT_EQ(box->borderColor(), QColor(0, 122, 255));  // whatever the focus state

    // Edits the readable field, so the second swap has to copy in the other direction and not
    // bring back the old masked text.
    box->showTextField()->setText(QStringLiteral("secret12"));
    box->didClickButton();
    EXPECT_FALSE(box->isShowTextField());
    EXPECT_EQ(box->hideTextField()->text(), QStringLiteral("secret12"));
    EXPECT_EQ(box->text(), QStringLiteral("secret12"));
    EXPECT_EQ(box->eyeImageName(), QStringLiteral("StartUpBlackOpenPassword"));
}

TEST_F(PasswordFieldFixture, EyeWhileFocusedEndsEditing) {
    focusIn(box->hideTextField());
    drain();
    ASSERT_TRUE(box->isSelectTextField());
    QTest::mouseClick(box->hideButton(), Qt::LeftButton);
    EXPECT_TRUE(box->isShowTextField());
    // The flag is cleared while the border stays blue. Because the flag is off, the next exit may
    // reset the border, which it would not do for a selected field.
    EXPECT_FALSE(box->isSelectTextField());
    EXPECT_EQ(box->borderColor(), QColor(0, 122, 255));  // until the next exit
    leave(box);
    drain();
    EXPECT_EQ(box->borderColor(), QColor(228, 229, 231));
}

TEST_F(PasswordFieldFixture, StylesAndEyePictures) {
    struct Case {
        bool dark;
        // In this table 1 picks the Open picture, and 0 and 2 pick Close; the style decides
        // between the Black and White sets.
        qint64 kind;
        const char* image;
    } cases[] = {{false, 1, "StartUpBlackOpenPassword"},  {false, 2, "StartUpBlackClosePassword"},
                 {false, 0, "StartUpBlackClosePassword"}, {true, 1, "StartUpWhiteOpenPassword"},
                 {true, 2, "StartUpWhiteClosePassword"}};
    for (const Case& c : cases) {
        box->setBorderRoundColor(c.dark);
        box->setHidePasswordButton(c.kind);
        EXPECT_EQ(box->eyeImageName(), QString::fromLatin1(c.image));
        EXPECT_EQ(box->hideButton()->layerLook().cornerRadius, 12.5);
    }
    box->setBorderRoundColor(true);
    EXPECT_EQ(box->borderColor(), QColor(240, 240, 240));
    EXPECT_EQ(box->showTextField()->palette().color(QPalette::Text), QColor(Qt::white));
    EXPECT_EQ(box->hideTextField()->cell()->insertionColor(), QColor(Qt::white));
    // Returns to the rest border of the current style: 240 grey in the dark one, not the light
    // style's 228, 229, 231.
    box->hideTextBorderRound();
    EXPECT_EQ(box->borderColor(), QColor(240, 240, 240));
    box->clearTextFeild();
    EXPECT_EQ(box->text(), QString());
}

TEST(TextFields, InsertionPointTakesTheCellColour) {
    QWidget window;
    window.resize(240, 60);
    auto* field = new CustomTextField(&window);
    field->setGeometry(0, 0, 240, 42);
    QPalette pal = field->palette();
    // Black text on a white base leaves the caret as the one source of strongly red pixels.
    pal.setColor(QPalette::Text, Qt::black);
    pal.setColor(QPalette::Base, Qt::white);
    field->setPalette(pal);
    field->cell()->setInsertionColor(QColor(255, 0, 0));
    field->setText(QStringLiteral("abc"));
    window.show();
    QApplication::setActiveWindow(&window);
    field->setFocus();
    // Without focus there is no caret to draw, so the test is skipped where the platform gives
    // none.
    if (!hvtest::waitUntil([&] { return field->hasFocus(); }, 2000)) GTEST_SKIP() << "no keyboard focus here";
    // The caret has to be in its visible state when the picture is taken, or the count below would
    // find nothing.
    ASSERT_TRUE(field->isCaretShown());
    const QImage img = field->grab().toImage();
    int red = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            red += c.red() > 200 && c.green() < 60 && c.blue() < 60 ? 1 : 0;
        }
    EXPECT_GT(red, 5);
    // Drawing the caret in another colour must leave the content alone.
    EXPECT_EQ(field->text(), QStringLiteral("abc"));
}

// A label over video paints the picture it made of itself until what it shows changes, and
// shows what a label shows.
TEST(PictureLabels, PaintFromTheirPictureUntilTheirContentChanges) {
    QWidget window;
    window.resize(200, 60);
    auto* label = new PictureLabel(&window);
    auto* plain = new QLabel(&window);
    // The cast gives both list entries the type QLabel*, which the braced list needs.
    for (QLabel* l : {static_cast<QLabel*>(label), plain}) {
        QPalette white = l->palette();
        white.setColor(QPalette::WindowText, Qt::white);
        l->setPalette(white);
        l->setText(QStringLiteral("张三"));
        l->resize(80, 20);
    }
    label->move(0, 0);
    plain->move(100, 0);
    window.show();
    // Alike but for the edges of letters, smoothed over transparency first.
    const auto same = [&] {
        // Both pictures are brought to one pixel format before comparing. A channel may differ by
        // up to 48, and alpha is not compared.
        const QImage a = label->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage b = plain->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        if (a.size() != b.size()) return false;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                if (std::abs(qRed(p) - qRed(q)) > 48 || std::abs(qGreen(p) - qGreen(q)) > 48 ||
                    std::abs(qBlue(p) - qBlue(q)) > 48)
                    return false;
            }
        return true;
    };
    // Has to run before the counter is read, since its grab makes sure the label has painted and
    // so made its first picture.
    EXPECT_TRUE(same());
    const int made = label->picturesMade();
    // repaint() paints at once instead of queueing, so all five paints are over before the count
    // is checked.
    for (int i = 0; i < 5; ++i) label->repaint();
    EXPECT_EQ(label->picturesMade(), made) << "repainted from its picture";

    // The changes build on each other, and each goes to both labels so that they stay comparable.
    struct Change {
        const char* what;
        std::function<void(QLabel*)> apply;
    };
    const Change changes[] = {
        {"text", [](QLabel* l) { l->setText(QStringLiteral("李四四")); }},
        {"size", [](QLabel* l) { l->resize(60, 20); }},
        {"font", [](QLabel* l) { l->setFont(QFont(l->font().family(), 18)); }},
        {"palette", [](QLabel* l) {
             QPalette p = l->palette();
             p.setColor(QPalette::WindowText, Qt::yellow);
             l->setPalette(p);
         }},
    };
    for (const Change& c : changes) {
        const int before = label->picturesMade();
        c.apply(label);
        c.apply(plain);
        EXPECT_TRUE(same()) << c.what;
        // Exactly one more: the change drops the old picture, and the grab in same() makes a
        // single new one.
        EXPECT_EQ(label->picturesMade(), before + 1) << c.what;
    }
    // The background is painted into the picture too.
    label->setText(QString());
    label->setBackground(QColor(0, 0, 0, 255), 4);
    const QImage withBack = label->grab().toImage();
    // black() is the CMYK black part, 255 for pure black. The text is empty and the point is at
    // the top centre, away from the corners, so the pixel is background alone.
    EXPECT_EQ(withBack.pixelColor(withBack.width() / 2, 2).black(), 255);
}
