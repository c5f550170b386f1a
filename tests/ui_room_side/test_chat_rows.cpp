// The chat message format, the chat rows of other participants and of the local user.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QLabel>
#include <QTimeZone>

#include "SideTestUtil.h"
#include "ui/room/HalvoLiveMessageLeftCell.h"
#include "ui/room/HalvoLiveMessageRightCell.h"
#include "ui/room/RoomChatMessage.h"

namespace {

// Builds a received message as an object. The type defaults to the string "1", a chat text; pass
// "2" for a join notice. It is a QJsonValue because a type may arrive as a string or a number.
QJsonObject line(const QString& role, const QString& name, const QString& avatar, const QString& content,
                 const QJsonValue& type = QStringLiteral("1")) {
    return {{"type", type}, {"avatar", avatar}, {"nickName", name}, {"content", content}, {"role", role},
            {"userId", "u1"}};
}

TEST(RoomChatMessage, WritesTheSixKeysInOrderEscaped) {
    // The arguments are avatar, name, content, role and user id. The result is compared as text,
    // so key order counts: QJsonObject keeps its keys sorted and would write avatar first, which
    // means the line cannot come from serializing one directly.
    const QString text = RoomChatMessage::chatLine(QString(), QStringLiteral("名\"字\\"), QStringLiteral("a\nb\t\"c\""),
                                                   QStringLiteral("anchor"), QStringLiteral("42"));
    // In the raw literals \n and \" are a backslash and a character, the escaped form that goes
    // over the wire, not a line feed or a bare quote.
    EXPECT_EQ(text, QStringLiteral(R"({"type":"1","avatar":"","nickName":"名\"字\\","content":"a\nb\t\"c\"",)"
                                   R"("role":"anchor","userId":"42"})"));
    // Read back unchanged.
    const auto back = RoomChatMessage::read(text);
    // ASSERT and not EXPECT, because the optional is dereferenced right below.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(RoomChatMessage::text(*back, "nickName"), QStringLiteral("名\"字\\"));
    EXPECT_EQ(RoomChatMessage::text(*back, "content"), QStringLiteral("a\nb\t\"c\""));
    EXPECT_EQ(RoomChatMessage::type(*back), 1);

    // A notice differs from a chat line in its type "2" and its fixed content; joinRole(false)
    // supplies "assistant".
    const QString notice = RoomChatMessage::joinNotice(QStringLiteral("http://x"), QStringLiteral("n"),
                                                       RoomChatMessage::joinRole(false), QStringLiteral("7"));
    EXPECT_EQ(notice, QStringLiteral(R"({"type":"2","avatar":"http://x","nickName":"n","content":"光临直播间",)"
                                     R"("role":"assistant","userId":"7"})"));
}

TEST(RoomChatMessage, ReadsOnlyObjectsOfMoreThanOneKey) {
    struct Case {
        const char* text;
        bool accepted;
        qint64 type;
    };
    // The type may be a string, a number, null or absent, and the last two read as 0. The other
    // known keys must hold a string or null when present. {"type":"2"} is well formed but has a
    // single key, so it is refused.
    const Case cases[] = {
        {R"({"type":"1","content":"x"})", true, 1},
        {R"({"type":1,"content":"x"})", true, 1},
        {R"({"type":null,"content":"x"})", true, 0},
        {R"({"content":"x","role":"anchor"})", true, 0},
        {R"({"type":"1","nickName":null,"content":"x"})", true, 1},
        {R"({"type":"2"})", false, 0},
        {R"(["type","1"])", false, 0},
        // Keys of another kind refuse the whole message.
        {R"({"type":"1","content":5})", false, 0},
        {R"({"type":"1","content":"x","userId":12})", false, 0},
        {R"({"type":"1","nickName":["a"],"content":"x"})", false, 0},
        {R"({"type":{},"content":"x"})", false, 0},
        {R"({"type":true,"content":"x"})", false, 0},
        {"not json", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        const auto m = RoomChatMessage::read(QString::fromUtf8(c.text));
        EXPECT_EQ(m.has_value(), c.accepted) << c.text;
        // The type is compared for accepted messages only; the 0 in the refused rows is a filler
        // that nothing reads.
        if (m) {
            EXPECT_EQ(RoomChatMessage::type(*m), c.type) << c.text;
        }
    }
    // Null and missing values read as empty text; numbers as their digits.
    const QJsonObject o{{"nickName", QJsonValue::Null}, {"userId", 12}};
    EXPECT_EQ(RoomChatMessage::text(o, "nickName"), QString());
    EXPECT_EQ(RoomChatMessage::text(o, "avatar"), QString());
    // text() is laxer than read(): the table above refuses a message whose userId is the number
    // 12, while text() on an object that holds it gives "12".
    EXPECT_EQ(RoomChatMessage::text(o, "userId"), QStringLiteral("12"));
}

TEST(RoomChatMessage, RolesAndNames) {
    // The first flag wins over the second: both set gives anchor, the second alone admin, neither
    // assistant.
    EXPECT_EQ(RoomChatMessage::senderRole(true, true), QStringLiteral("anchor"));
    EXPECT_EQ(RoomChatMessage::senderRole(false, true), QStringLiteral("admin"));
    EXPECT_EQ(RoomChatMessage::senderRole(false, false), QStringLiteral("assistant"));
    // A role outside the three known ones, such as "guest" or the empty one, gets the viewer's
    // suffix, so an unknown role never shows as a higher one.
    const std::pair<const char*, const char*> roles[] = {
        {"anchor", "甲【主播】"}, {"admin", "甲【管理】"}, {"assistant", "甲【参会】"}, {"guest", "甲【观众】"}, {"", "甲【观众】"}};
    for (const auto& [role, shown] : roles)
        EXPECT_EQ(RoomChatMessage::decoratedName(QStringLiteral("甲"), QString::fromUtf8(role)), QString::fromUtf8(shown))
            << role;
    EXPECT_EQ(RoomChatMessage::joinLine({{"type", "2"}, {"nickName", "乙"}, {"role", "assistant"}}),
              QStringLiteral("欢迎 乙【参会】 加入房间"));
    // A missing name leaves the suffix standing alone, and a null role counts as a viewer.
    EXPECT_EQ(RoomChatMessage::joinLine({{"type", "2"}, {"role", QJsonValue::Null}}), QStringLiteral("欢迎 【观众】 加入房间"));
}

// What a row shows of a peer's text and name: no control or hidden format characters, line
// breaks collapsed to at most five lines, a name on one line; both cut at their limits with
// a mark.
TEST(RoomChatMessage, APeersTextAndNameAreShownBounded) {
    const QString mark(QChar(RoomChatMessage::kCutMark));
    // Made from a QChar because a zero inside a plain string literal would end the text there.
    const QString nul(QChar(0));
    struct Case {
        const char* what;
        QString in, content, name;
    };
    // Worked through: in the seven-line text the first four breaks stay and the later ones become
    // blanks, so the fifth line reads "5 6 7". Of the escape sequence only the escape character
    // goes and "[0m" remains, while U+0085 counts as a line break. Four million characters shrink
    // to 100 and the mark. Line feeds alone give an empty text without a mark, but 20000 of them
    // before an "x" give the mark alone: the "x" is not reached, and the mark says that something
    // was left out.
    const Case cases[] = {
        {"plain", "你好", "你好", "你好"},
        {"only line feeds", QString(10000, QLatin1Char('\n')), "", ""},
        {"runs of breaks and blanks", "a\r\n \n\u2028b  \n\tc", "a\nb\nc", "a b c"},
        {"five lines at most", "1\n2\n3\n4\n5\n6\n7", "1\n2\n3\n4\n5 6 7", "1 2 3 4 5 6 7"},
        {"control characters", "a" + nul + "b\u0007c\u001b[0m\u007f\u0085d", "abc[0m\nd", "abc[0m d"},
        {"tab", "a\tb", "a b", "a b"},
        // Format characters that reorder or hide the text beside them; the joiners of an
        // emoji sequence stay.
        {"a right-to-left override", "\u202egpj.exe", "gpj.exe", "gpj.exe"},
        {"isolates, marks and invisible ones", "\u2066a\u2069\u200fb\u200b\u2060c\ufeff\u00ad", "abc", "abc"},
        {"tag characters", QStringLiteral("x") + QString::fromUcs4(U"\U000E0041\U000E0042") + "y", "xy", "xy"},
        {"an emoji with joiners", "\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F468\u200D\U0001F469\u200D\U0001F467",
         "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        {"a text of megabytes", QString(4 * 1024 * 1024, QChar(u'字')), QString(100, QChar(u'字')) + mark,
         QString(100, QChar(u'字')) + mark},
        {"breaks before the words", QString(20000, QLatin1Char('\n')) + "x", mark, mark},
    };
    // Both rules run on the same input. In these cases their results differ only where a break is
    // kept in the content and becomes a blank in the name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RoomChatMessage::shownContent(c.in), c.content);
        EXPECT_EQ(RoomChatMessage::shownNickName(c.in), c.name);
    }
    // A row takes both rules, and drops the key only this client sets.
    const QJsonObject row = RoomChatMessage::bounded(
        {{"content", "a\n\n\nb"}, {"nickName", "x\ny"}, {"role", "anchor"}, {RoomChatMessage::kNotSentKey, "l"}});
    EXPECT_EQ(row.value("content").toString(), QStringLiteral("a\nb"));
    EXPECT_EQ(row.value("nickName").toString(), QStringLiteral("x y"));
    EXPECT_FALSE(row.contains(RoomChatMessage::kNotSentKey));
}

TEST(RoomChatMessage, TimeTextsForTodayYesterdayAndEarlier) {
    // The present moment is passed in, so the result does not depend on the day the test runs.
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
    // Taken as local time; timeText has to format in the same zone for the hours to come back
    // unchanged.
    auto ms = [](QDate d, QTime t) { return QDateTime(d, t).toMSecsSinceEpoch(); };
    EXPECT_EQ(RoomChatMessage::timeText(ms(QDate(2026, 3, 10), QTime(9, 0, 10)), now), QStringLiteral("今天 09:00"));
    // Only 12 hours and one minute before now, yet yesterday: the calendar date decides, not the
    // hours passed. The case above also shows that the seconds are dropped.
    EXPECT_EQ(RoomChatMessage::timeText(ms(QDate(2026, 3, 9), QTime(23, 59)), now), QStringLiteral("昨天 23:59"));
    EXPECT_EQ(RoomChatMessage::timeText(ms(QDate(2026, 3, 8), QTime(7, 5)), now), QStringLiteral("2026年03月08日 07:05"));
}

// --- the other participants' row ---------------------------------------------------------------

struct LeftCase {
    const char* role;
    const char* name;
    QString avatar;
    bool badge;
    const char* badgeImage;
    // The letter circle and the picture view exclude each other; the test expects exactly one of
    // them not hidden.
    bool letterShown;
    const char* letter;
    const char* picture;  // named picture, "" when a letter or a loaded picture
    // 89 beside a badge and 55 without one, so the name moves left by 34 into the free place.
    int nameX;
};

TEST(HalvoLiveMessageLeftCell, RoleAndAvatarChooseBadgeLetterAndPicture) {
    // Ten characters are too few to count as a picture address, so such a row falls back to a
    // letter or a named picture just as with no avatar.
    const QString shortAddress(10, QLatin1Char('h'));
    const QString longAddress = QStringLiteral("https://127.0.0.1:1/a.png");  // never fetched: not loopback http
    // A long address wins for each role and leaves both letter and named picture empty. Otherwise
    // anchor and assistant show the first character of the name, or 主 and 助 when the name is
    // empty, while admin and the rest show a named picture. Only the three known roles have a
    // badge.
    const LeftCase cases[] = {
        {"anchor", "张三", shortAddress, true, "LiveMessageAnchor", true, "张", "", 89},
        {"anchor", "", QString(), true, "LiveMessageAnchor", true, "主", "", 89},
        // The letter is one whole character: an emoji with its skin tone, a character outside
        // the basic plane.
        {"anchor", "👍🏽小明", shortAddress, true, "LiveMessageAnchor", true, "👍🏽", "", 89},
        {"assistant", "𠀋先生", QString(), true, "LiveMessageAssistant", true, "𠀋", "", 89},
        {"assistant", "", QString(), true, "LiveMessageAssistant", true, "助", "", 89},
        {"assistant", "李", longAddress, true, "LiveMessageAssistant", false, "", "", 89},
        {"admin", "王", shortAddress, true, "LiveMessageAdmin", false, "", "adminHeader", 89},
        {"admin", "王", longAddress, true, "LiveMessageAdmin", false, "", "", 89},
        {"viewer", "赵", QString(), false, "", false, "", "defountHeader", 55},
        {"", "赵", longAddress, false, "", false, "", "", 55},
    };
    for (const LeftCase& c : cases) {
        HalvoLiveMessageLeftCell cell;
        // Size and cell width come before setMessage, which places the row's parts from them.
        cell.resize(340, 60);
        cell.setCellWidth(340);
        cell.setMessage(line(QString::fromUtf8(c.role), QString::fromUtf8(c.name), c.avatar, QStringLiteral("hi")));
        const std::string what = std::string(c.role) + "/" + c.name + "/" + c.avatar.toStdString();
        // isHidden() and not isVisible(): the cell is never shown, so isVisible() would be false
        // for all its parts, while isHidden() tells which ones were hidden on purpose.
        EXPECT_EQ(!cell.roleImage()->isHidden(), c.badge) << what;
        EXPECT_EQ(cell.roleImageName(), QString::fromUtf8(c.badgeImage)) << what;
        EXPECT_EQ(!cell.nameBgBiew()->isHidden(), c.letterShown) << what;
        EXPECT_EQ(!cell.imageView()->isHidden(), !c.letterShown) << what;
        if (c.letterShown) {
            EXPECT_EQ(cell.nameLabel()->text(), QString::fromUtf8(c.letter)) << what;
        }
        EXPECT_EQ(cell.avatarImageName(), QString::fromUtf8(c.picture)) << what;
        EXPECT_EQ(cell.nickName()->x(), c.nameX) << what;
        EXPECT_EQ(cell.nickName()->text(), QString::fromUtf8(c.name)) << what;
        // The message text is shown by msgTest; these two stay hidden whatever the role.
        EXPECT_TRUE(cell.textField()->isHidden());
        EXPECT_TRUE(cell.msgView()->isHidden());
    }
}

TEST(HalvoLiveMessageLeftCell, BubbleIsTightUpToTheOneLineLimitThenFullWidth) {
    HalvoLiveMessageLeftCell cell;
    cell.resize(340, 60);
    cell.setCellWidth(340);
    // The longest run of "m" whose width + 6 stays under 340 - 150.
    QString text;
    while (HalvoLiveMessageLeftCell::oneLineWidth(text + QLatin1Char('m')) + 6 < 190) text += QLatin1Char('m');
    cell.setMessage(line("anchor", "a", QString(), text));
    const double w = HalvoLiveMessageLeftCell::oneLineWidth(text);
    // The bubble is the text plus 6 spare pixels and 10 on either side, hence int(w) + 26. It sits
    // at the bottom of the 60 high row, at y = 26, and the 18 high label lies 8 from its bottom
    // edge.
    EXPECT_EQ(cell.msgTestView()->geometry(), QRect(55, 60 - 34, int(w) + 26, 34));
    EXPECT_EQ(cell.msgTest()->geometry(), QRect(10, 34 - 8 - 18, int(w) + 6, 18));
    sidetest::shot(&cell, QStringLiteral("left-row-tight"));

    // One character more: the bubble takes cellWidth - 130 and the row's height less 26.
    const QString longer = text + QLatin1Char('m');
    // The 42 is made of 26 above the bubble and 8 above and below the label. A row is at least 60
    // high. The widths go together likewise: 340 - 130 = 210 for the bubble and 20 less, 190, for
    // the label, which is also the width the text is measured at.
    const int h = int(std::max(60.0, HalvoLiveMessageLeftCell::textHeight(longer, 190) + 42));
    cell.resize(340, h);
    cell.setMessage(line("anchor", "a", QString(), longer));
    EXPECT_EQ(cell.msgTestView()->geometry(), QRect(55, 26, 210, h - 26));
    EXPECT_EQ(cell.msgTest()->geometry(), QRect(10, 8, 190, h - 42));
    // A short text with a line break of its own takes the tall bubble too.
    const QString twoLines = QStringLiteral("上\n下");
    const int h2 = int(HalvoLiveMessageLeftCell::textHeight(twoLines, 190) + 42);
    cell.resize(340, h2);
    cell.setMessage(line("anchor", "a", QString(), twoLines));
    EXPECT_EQ(cell.msgTestView()->geometry(), QRect(55, 26, 210, h2 - 26));
    EXPECT_EQ(cell.msgTest()->height(), h2 - 42);
    // A wrapping text: the label gets the measured height and is selectable, not editable.
    const QString para(120, QChar(0x4E2D));
    // The measured height is fractional. Row, label and bubble all cut it to an int in the same
    // way, so the bubble comes out as int(H) + 42 - 26 = int(H) + 16.
    const double H = HalvoLiveMessageLeftCell::textHeight(para, 190);
    cell.resize(340, int(H) + 42);
    cell.setMessage(line("assistant", "b", QString(), para));
    EXPECT_EQ(cell.msgTest()->height(), int(H));
    EXPECT_EQ(cell.msgTestView()->height(), int(H) + 16);
    EXPECT_TRUE(cell.msgTest()->isReadOnly());
    EXPECT_TRUE(cell.msgTest()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(cell.msgTest()->text(), para);
    sidetest::shot(&cell, QStringLiteral("left-row-wrapped"));
}

TEST(HalvoLiveMessageLeftCell, RebindingKeepsOneBubbleAndOneGradientAndOtherTypesSetOnlyTheName) {
    HalvoLiveMessageLeftCell cell;
    cell.resize(340, 60);
    cell.setCellWidth(340);
    // A list reuses its cells, so twenty messages into one cell must update the existing parts. A
    // bubble or gradient added on each call would show in the two counts below.
    for (int i = 0; i < 20; ++i) cell.setMessage(line("anchor", QStringLiteral("n%1").arg(i), QString(), QString::number(i)));
    EXPECT_EQ(sidetest::countChildren<HalvoLiveMessageLeftCell::Bubble>(&cell), 2);  // msgView + the one text bubble
    EXPECT_EQ(cell.nameBgBiew()->gradientLayerCount(), 1);
    EXPECT_EQ(cell.nameBgBiew()->gradient().colors.value(0), QColor(54, 150, 255));
    EXPECT_EQ(cell.msgTest()->text(), QStringLiteral("19"));

    // A join notice in the row: the name changes, the bubble and avatar stay as they were.
    cell.setMessage(line("viewer", QStringLiteral("新"), QString(), QStringLiteral("光临直播间"), QStringLiteral("2")));
    EXPECT_EQ(cell.nickName()->text(), QStringLiteral("新"));
    EXPECT_EQ(cell.msgTest()->text(), QStringLiteral("19"));
    // The notice's role is "viewer", which in a chat text would move the name to 55 and hide the
    // badge. Still 89 here means that type 2 does not touch them.
    EXPECT_EQ(cell.nickName()->x(), 89);
    EXPECT_FALSE(cell.roleImage()->isHidden());
}

// A name wider than its place, in either row, ends in a mark within it; a short one is whole.
TEST(HalvoLiveMessageLeftCell, ANameWiderThanItsPlaceEndsInAMark) {
    // As many characters as kNameLimit allows, far wider than the label in a row of 340.
    const QString wide(RoomChatMessage::kNameLimit, QChar(u'名'));
    // Shared by both kinds of row; bind hides which cell takes the message. The label pointer is
    // fetched once, so the row has to keep the same label from one message to the next.
    auto check = [&](QWidget& row, QLabel* name, auto&& bind) {
        row.resize(340, 60);
        bind(wide);
        // U+2026 is the ellipsis. The two checks after it measure the text with the label's own
        // font, first against the label and then against the right edge of the row.
        EXPECT_TRUE(name->text().endsWith(QChar(0x2026)));
        EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->width());
        EXPECT_LE(name->geometry().x() + name->fontMetrics().horizontalAdvance(name->text()), row.width());
        // No new message is bound after this resize; whatever the row shows now must still fit its
        // label.
        row.resize(600, 60);  // more room: more of the name
        EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->width());
        // A short name after the long one must come back whole, with no ellipsis left from the
        // earlier fit.
        bind(QStringLiteral("短名"));
        EXPECT_EQ(name->text(), QStringLiteral("短名"));
    };
    HalvoLiveMessageLeftCell left;
    left.setCellWidth(340);
    check(left, left.nickName(), [&](const QString& n) { left.setMessage(line("assistant", n, QString(), "x")); });
    HalvoLiveMessageRightCell right;
    right.setCellWidth(340);
    check(right, right.nickName(), [&](const QString& n) { right.setMessage(line("assistant", n, QString(), "x")); });
}

// --- the own row -------------------------------------------------------------------------------

TEST(HalvoLiveMessageRightCell, AvatarRules) {
    struct Case {
        const char* role;
        const char* name;
        QString avatar;
        bool letterShown;
        const char* letter;
        const char* picture;
    };
    // Length alone decides what counts as an address: ten "x" still give the letter, eleven hide
    // it although they are no address at all. The family emoji is three people held together by
    // two joiners and has to come out as one letter; taking the first code point would leave only
    // the man.
    const Case cases[] = {
        {"anchor", "", QString(10, QLatin1Char('x')), true, "主", ""},
        {"assistant", "", QString(), true, "助", ""},
        {"assistant", "刘备", QString(), true, "刘", ""},
        {"anchor", "👨‍👩‍👧一家", QString(), true, "👨‍👩‍👧", ""},
        {"anchor", "a", QString(11, QLatin1Char('x')), false, "", ""},
        {"admin", "a", QString(), false, "", "adminHeader"},
        {"other", "a", QString(), false, "", "defountHeader"},
        {"other", "a", QStringLiteral("https://127.0.0.1:1/x.png"), false, "", ""},
    };
    for (const Case& c : cases) {
        HalvoLiveMessageRightCell cell;
        cell.resize(340, 60);
        cell.setCellWidth(340);
        cell.setMessage(line(QString::fromUtf8(c.role), QString::fromUtf8(c.name), c.avatar, QStringLiteral("x")));
        const std::string what = std::string(c.role) + "/" + c.avatar.toStdString();
        EXPECT_EQ(!cell.nameBgBiew()->isHidden(), c.letterShown) << what;
        EXPECT_EQ(!cell.imageView()->isHidden(), !c.letterShown) << what;
        if (c.letterShown) {
            EXPECT_EQ(cell.nameLabel()->text(), QString::fromUtf8(c.letter)) << what;
        }
        EXPECT_EQ(cell.avatarImageName(), QString::fromUtf8(c.picture)) << what;
        // The own row also puts the text into textField but keeps that field hidden.
        EXPECT_EQ(cell.textField()->text(), QStringLiteral("x"));
        EXPECT_TRUE(cell.textField()->isHidden());
    }
}

TEST(HalvoLiveMessageRightCell, BubbleEndsLeftOfTheBadgeOrTakesTheFullWidth) {
    HalvoLiveMessageRightCell cell;
    cell.resize(340, 60);
    cell.setCellWidth(340);
    cell.setMessage(line("anchor", "我", QString(), QStringLiteral("短消息")));
    // Measured with the left cell's function, so both rows must use the same font and rule for the
    // width of a line.
    const double w = HalvoLiveMessageLeftCell::oneLineWidth(QStringLiteral("短消息"));
    // The bubble is as wide as in the left row but is placed from its right end: 29 is the 26 of
    // padding plus a gap of 3 before the badge.
    EXPECT_EQ(cell.msgTestView()->geometry(), QRect(cell.badgeX() - int(w) - 29, 26, int(w) + 26, 34));
    // QRect::right() is x + width - 1, so the 1 is added back to get the true edge.
    EXPECT_EQ(cell.msgTestView()->geometry().right() + 1, cell.badgeX() - 3);
    sidetest::shot(&cell, QStringLiteral("right-row-short"));

    const QString para(150, QLatin1Char('w'));
    // The same height rule as in the left row: the text measured at 190 wide plus 42, and at least
    // 60.
    const int h = int(std::max(60.0, HalvoLiveMessageLeftCell::textHeight(para, 190) + 42));
    cell.resize(340, h);
    // Bound five times so that the count below also shows that no bubble is added per message.
    for (int i = 0; i < 5; ++i) cell.setMessage(line("anchor", "我", QString(), para));
    // The full-width bubble is 210 wide as on the left but starts at 77, so it ends at 287 and
    // leaves 53 for the badge and avatar side.
    EXPECT_EQ(cell.msgTestView()->geometry(), QRect(77, 26, 210, h - 26));
    EXPECT_EQ(cell.msgTest()->geometry(), QRect(10, 8, 190, h - 42));
    EXPECT_EQ(sidetest::countChildren<HalvoLiveMessageLeftCell::Bubble>(&cell), 2);
    sidetest::shot(&cell, QStringLiteral("right-row-wrapped"));
}

}  // namespace
