// Renders the toolkit's controls in their states, each alert mode, the toasts and the
// base window into PNG files in the folder given as the first argument.
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QTimer>
#include <cstdio>

#include "foundation/ImageCatalogue.h"
#include "ui/toolkit/HalvoBaseWindow.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/Popover.h"
#include "ui/toolkit/PrivacyPolicyAlertWindow.h"
#include "ui/toolkit/QRTHUD.h"
#include "ui/toolkit/QXCollectionView.h"

#include <QScrollArea>
#include <QScrollBar>

namespace {
// Builds toolkit widgets by hand in fixed states and writes a picture of each group. The entry
// point sets this folder before any section runs, because the shared save helper reads it for
// every path. A section creates its widgets, shows them and passes them to that helper, which lets
// the event loop run before grabbing. Hover states come from synthetic enter events, and the grid
// section gets its content through a small delegate that supplies items, cells and headers.
QString outDir;

// Runs a nested event loop for the given time, so pending paints, timers and queued calls are
// handled while the calling section waits. A plain sleep would block them.
void settle(int ms = 50) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits 50 ms before grabbing, on top of any longer wait by the caller. A path that cannot be
// written is reported on stderr and the run goes on to the next picture; written paths go to
// stdout.
void save(QWidget* w, const QString& name) {
    settle();
    const QString path = QDir(outDir).filePath(name + QStringLiteral(".png"));
    if (!w->grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else std::printf("%s\n", qPrintable(path));
}

// Sends the event directly, so a hover state can be drawn without moving the real pointer, and
// several buttons can look hovered in one picture.
void enter(QWidget* w) {
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)));
    QCoreApplication::sendEvent(w, &e);
}

// The label belongs to the parent and is destroyed with it. Plain text format keeps Qt from
// guessing that a caption is rich text.
QLabel* caption(QWidget* parent, const QString& text, int x, int y) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(toolkit::systemFont(11));
    l->move(x, y);
    return l;
}

// Controls are placed by absolute coordinates, with x as a running cursor. In the first row it
// goes 20, 140, 260, 400, 510, so the last button, 90 wide, ends at 600 inside the 720 pixel
// panel. A new control has to fit into this arithmetic.
void buttons() {
    QWidget panel;
    panel.setAutoFillBackground(true);
    QPalette pal = panel.palette();
    pal.setColor(QPalette::Window, QColor(245, 246, 248));
    panel.setPalette(pal);
    panel.resize(720, 420);
    int x = 20;
    for (bool hover : {false, true}) {
        auto* b = new ColorButton(&panel);
        b->setGeometry(x, 30, 100, 32);
        b->setLayerCornerRadius(4);
        b->setButtonTitle(QStringLiteral("加入会议"));
        b->setButtonTitleColor(Qt::white);
        b->setButtonBackGroundColor(toolkit::rgb(0, 122, 255));
        b->setButtonMouseOnBackGroundColor(toolkit::rgb(51, 149, 255));
        b->setTitleY(5);
        // The reload follows the setters and comes before the hover event, so the button has its
        // full set of colours and title when the pointer state changes.
        b->reloadButton();
        if (hover) enter(b);
        caption(&panel, hover ? "ColorButton hover" : "ColorButton", x, 8);
        x += 120;
    }
    {
        auto* b = new ColorButton(&panel);
        b->setGeometry(x, 30, 120, 32);
        b->setLayerCornerRadius(4);
        b->setButtonTitle(QStringLiteral("邀请"));
        b->setButtonTitleColor(Qt::white);
        b->setButtonBackGroundColor(toolkit::rgb(0, 122, 255));
        b->setButtonImage(images::pixmapNamed(QStringLiteral("settingcopy"), QSize(16, 16), 2));
        b->setImageFrame(QRect(22, 8, 16, 16));
        b->setImageLeft(1);
        b->setTitleY(5);
        b->reloadButton();
        caption(&panel, "ColorButton image", x, 8);
        x += 140;
    }
    for (bool hover : {false, true}) {
        auto* b = new ColorButtonText(&panel);
        b->setGeometry(x, 30, 90, 28);
        b->setButtonTitle(QStringLiteral("全体静音"));
        b->setButtonTitleColor(toolkit::rgb(51, 51, 51));
        b->setButtonTitleMouseOnColor(toolkit::rgb(0, 122, 255));
        b->setButtonBackGroundColor(Qt::white);
        b->setButtonMouseOnBackGroundColor(toolkit::rgb(235, 243, 255));
        b->setTitleY(4);
        b->reloadButton();
        if (hover) enter(b);
        caption(&panel, hover ? "ColorButtonText hover" : "ColorButtonText", x, 8);
        x += 110;
    }
    // The cursor starts again for the second row: line buttons at 20 and 150, the next pair at 280
    // and 430, and the image button at 580.
    x = 20;
    for (bool hover : {false, true}) {
        auto* b = new ColorLineButton(&panel);
        b->setGeometry(x, 110, 100, 22);
        b->setButtonTitle(QStringLiteral("忘记密码"));
        b->setButtonTitleColor(toolkit::rgb(0, 122, 255));
        b->setIsSingleLine(true);
        b->setIsHandCursor(true);
        b->reloadButton();
        if (hover) enter(b);
        caption(&panel, hover ? "ColorLineButton hover" : "ColorLineButton", x, 88);
        x += 130;
    }
    for (bool hover : {false, true}) {
        auto* b = new HalvoMouseOnButton(&panel);
        b->setGeometry(x, 106, 90, 32);
        b->setText(QStringLiteral("离开会议"));
        b->setFont(toolkit::systemFont(13));
        b->setLayerCornerRadius(4);
        b->setButtonBackGroundColor(toolkit::rgb(247, 69, 69));
        b->setButtonMouseOnBackGroundColor(toolkit::rgb(247, 87, 87));
        // This button takes its caption through the ordinary setText and its text colour from the
        // palette, unlike the title setters used for the buttons above.
        QPalette bp = b->palette();
        bp.setColor(QPalette::ButtonText, Qt::white);
        b->setPalette(bp);
        b->reloadButton();
        if (hover) enter(b);
        caption(&panel, hover ? "HalvoMouseOnButton hover" : "HalvoMouseOnButton", x, 88);
        x += 150;
    }
    {
        auto* b = new ColorImageButton(&panel);
        b->setGeometry(x, 104, 36, 36);
        b->setButtonImage(images::iconNamed(QStringLiteral("HalvoBaseWindowClose")));
        b->setButtonMouseOnImage(images::iconNamed(QStringLiteral("HalvoBaseWindowCloseHover")));
        // The resting icon is set explicitly before the enter event, so the hover image has a
        // normal state to replace.
        b->setIcon(b->buttonImage());
        enter(b);
        caption(&panel, "ColorImageButton hover", x, 88);
    }
    // Fields.
    x = 20;
    // Three states of the same field: at rest, focused with text, and text with the button pressed
    // once. The first two sit side by side at x = 20 and 350; the third is created at 20, 190 and
    // then moved down to y = 270, since a third 311 pixel field would not fit in the row.
    for (int state = 0; state < 3; ++state) {
        auto* box = PassWordTextField::init(&panel);
        box->setGeometry(x, 190, 311, 42);
        box->setBorderRoundColor(false);
        box->hideTextField()->setPlaceholderText(QStringLiteral("请输入密码"));
        if (state == 1) {
            box->hideTextField()->setText(QStringLiteral("abc123"));
            box->setIsSelectTextField(true);
            // Called again because the selection changed after the first call, and the border has
            // to be worked out from the new state.
            box->setBorderRoundColor(false);
        }
        if (state == 2) {
            box->hideTextField()->setText(QStringLiteral("abc123"));
            box->didClickButton();
        }
        if (state < 2) caption(&panel, state == 0 ? "PassWordTextField rest" : "focused", x, 168);
        x += 330;
        if (state == 1) x = 20;
        if (state == 1) box->move(350, 190);
        if (state == 2) box->move(20, 270);
        if (state == 2) caption(&panel, "PassWordTextField shown", 20, 248)->raise();
    }
    {
        auto* f = new CustomTextField(&panel);
        f->setGeometry(350, 270, 311, 42);
        f->setPlaceholderText(QStringLiteral("请输入会议号"));
        f->setAutoFillBackground(true);
        caption(&panel, "CustomTextField", 350, 248);
    }
    {
        auto* l = new MouseOnLabel(&panel);
        // The text contains bold tags on purpose. The picture should show them as literal
        // characters, which proves that the label does not interpret markup.
        l->setText(QStringLiteral("<b>不是粗体</b> 纯文本标签"));
        l->move(20, 340);
        l->adjustSize();
        caption(&panel, "MouseOnLabel (plain text)", 20, 320);
    }
    // Shown only after every child exists. Children made earlier appear with the panel, while a
    // child added to a visible parent would need its own show call.
    panel.show();
    save(&panel, QStringLiteral("buttons"));
}

// Each entry pairs a file name with the call that puts the window into that mode. To add a mode,
// add an entry; the name becomes the PNG name, so a duplicate would overwrite the earlier picture.
void alerts() {
    struct Mode {
        const char* name;
        std::function<void(PrivacyPolicyAlertWindow*)> apply;
    } modes[] = {
        {"alert-default", [](PrivacyPolicyAlertWindow*) {}},
        {"alert-privacy", [](PrivacyPolicyAlertWindow* w) { w->setPrivacyPolicyAlert(); }},
        {"alert-title", [](PrivacyPolicyAlertWindow* w) { w->setAlertTitleSendName(QStringLiteral("标题文字"), QStringLiteral("好的")); }},
        {"alert-noclose-short", [](PrivacyPolicyAlertWindow* w) { w->noCloseAlertTitleSendName(QStringLiteral("会议号不存在"), QStringLiteral("确定")); }},
        {"alert-noclose-long", [](PrivacyPolicyAlertWindow* w) {
             w->noCloseAlertTitleSendName(QStringLiteral("当前网络不可用，请检查网络设置后重新加入会议房间，或者稍后再试一次。如果问题仍然存在，请联系管理员。"),
                                          QStringLiteral("确定"));
         }},
        {"alert-title-content", [](PrivacyPolicyAlertWindow* w) {
             w->AlertTitleContentSendName(QStringLiteral("更新提示"), QStringLiteral("发现新版本，是否前往更新？"), QStringLiteral("更新"));
         }},
        {"alert-black", [](PrivacyPolicyAlertWindow* w) { w->blackAlertTitleSendName(QStringLiteral("确定要结束会议吗？"), QStringLiteral("结束会议")); }},
        {"alert-record-close", [](PrivacyPolicyAlertWindow* w) { w->setRecordCloseAlert(); }},
        {"alert-live-close", [](PrivacyPolicyAlertWindow* w) { w->setLiveCloseAlert(); }},
        {"alert-clear", [](PrivacyPolicyAlertWindow* w) { w->setClearWindow(); }},
    };
    for (const Mode& m : modes) {
        // Every mode gets a new window, so nothing that one mode hides, moves or resizes carries
        // over into the next picture. The pointer owns the window and frees it at the end of the
        // pass.
        std::unique_ptr<PrivacyPolicyAlertWindow> w(PrivacyPolicyAlertWindow::init());
        m.apply(w.get());
        w->show();
        save(w.get(), QString::fromLatin1(m.name));
    }
}

void hudsAndWindows() {
    QWidget view;
    view.setAutoFillBackground(true);
    QPalette pal = view.palette();
    pal.setColor(QPalette::Window, QColor(230, 232, 236));
    view.setPalette(pal);
    view.resize(400, 300);
    view.show();
    QRTHUD::showTest(QStringLiteral("不能发送空白消息"), &view);
    // The wait gives the toast time to appear in the view, since the picture is taken of the view
    // itself and not of a separate window.
    settle(400);
    save(&view, QStringLiteral("toast"));
    QRTHUD::showLoading(QStringLiteral("请稍候"), &view);
    settle(400);
    save(&view, QStringLiteral("toast-loading"));
    // The loading toast is taken down before the second kind of loading display goes up, so the
    // two do not share a picture.
    QRTHUD::hide();
    QRTHUD2::showLoadingInView(&view);
    settle(400);
    save(&view, QStringLiteral("loading"));
    QRTHUD2::hide();

    std::unique_ptr<HalvoBaseWindow> base(HalvoBaseWindow::init());
    base->titleLabel()->setText(QStringLiteral("新的共享"));
    base->setContentSize(QSize(480, 300));
    base->show();
    save(base.get(), QStringLiteral("base-window"));

    QWidget host;
    host.resize(200, 120);
    host.move(300, 300);
    auto* b = new ImageAndDescribeButton(&host);
    b->setGeometry(85, 20, 30, 30);
    b->setIcon(images::iconNamed(QStringLiteral("homesettingwarning")));
    b->setTag(5);
    host.show();
    settle();
    enter(b);
    settle(100);
    // The tooltip is a widget of its own, reached through the button, so it is grabbed separately
    // from the host. If the hover has not produced one, the pointer is null and no tooltip picture
    // is written.
    if (b->textfiled()) save(b->textfiled(), QStringLiteral("tooltip"));

    QWidget anchor;
    anchor.resize(60, 30);
    anchor.show();
    Popover pop;
    auto* content = new QLabel(QStringLiteral("  弹出面板内容"));
    content->setTextFormat(Qt::PlainText);
    content->resize(200, 80);
    // The label paints no background of its own, so the dark colour given to the popover shows
    // behind the white text.
    content->setAttribute(Qt::WA_TranslucentBackground);
    pop.setContentView(content);
    pop.setBackgroundColor(QColor(36, 39, 43));
    QPalette cp = content->palette();
    cp.setColor(QPalette::WindowText, Qt::white);
    content->setPalette(cp);
    pop.showRelativeToWidget(&anchor);
    save(&pop, QStringLiteral("popover"));
    pop.hide();
}
// A grouped grid like the screen-share picker's: two titled groups of labelled cells.
class GalleryGridDelegate : public QXCollectionViewDelegate {
public:
    // The items list is filled in place and the groups are returned. Each range is a start and a
    // length: {0, 1} covers item 0 and {1, 6} covers items 1 to 6, together all seven. Ranges and
    // item arrays must be changed together with the loop.
    QList<QXGroupPtr> groupViewFromDataSource(QXCollectionView*, QVariantList& items) override {
        for (int i = 0; i < 7; ++i) items << i;
        return {QXCollectionViewGroup::groupWithTitleRangeItemArray(QStringLiteral("桌面"), {0, 1}, {0}),
                QXCollectionViewGroup::groupWithTitleRangeItemArray(QStringLiteral("窗口"), {1, 6}, {1, 2, 3, 4, 5, 6})};
    }
    QSizeF cellSizeForCollectionView(QXCollectionView*) override { return {142, 110}; }
    // Cells are made without text, because the item is known only when a cell is about to be
    // shown. That lets one cell serve different items.
    QWidget* reusableViewControllerForCollectionView(QXCollectionView*) override {
        auto* cell = new QLabel;
        cell->setTextFormat(Qt::PlainText);
        cell->setAlignment(Qt::AlignCenter);
        cell->setAutoFillBackground(true);
        QPalette pal = cell->palette();
        pal.setColor(QPalette::Window, QColor(228, 232, 240));
        cell->setPalette(pal);
        return cell;
    }
    // The cast relies on the factory above returning only QLabel objects; another cell type would
    // need a change here too. Item 0 gets the whole-screen label and item 3, for example, gets its
    // number in the window label.
    void collectionViewWillShowViewControllerForItem(QXCollectionView*, QWidget* c, const QVariant& item) override {
        static_cast<QLabel*>(c)->setText(item.toInt() == 0 ? QStringLiteral("整个屏幕")
                                                             : QStringLiteral("窗口 %1").arg(item.toInt()));
    }
    void collectionViewUpdateViewControllerAsSelectedForItem(QXCollectionView*, QWidget* c, const QVariant&) override {
        if (c) c->setStyleSheet(QStringLiteral("border: 2px solid #007AFF;"));
    }
    // Clearing the style sheet removes the selection border and returns the cell to its palette
    // look. The widget may be null, so it is tested first, as in the selecting callback.
    void collectionViewUpdateViewControllerAsDeselectedForItem(QXCollectionView*, QWidget* c, const QVariant&) override {
        if (c) c->setStyleSheet(QString());
    }
    qint64 groupHeaderHeightForCollectionView(QXCollectionView*) override { return 50; }
    QWidget* collectionViewHeaderForGroup(QXCollectionView*, QXCollectionViewGroup* g) override {
        auto* header = new QLabel(QStringLiteral("  ") + g->title());
        header->setTextFormat(Qt::PlainText);
        header->setFont(toolkit::systemFont(14, true));
        return header;
    }
};

void grid() {
    // Declared before the scroll area, so it is destroyed after it. The area takes ownership of
    // the grid view through setWidget, which means the view also goes before the delegate.
    GalleryGridDelegate delegate;
    QScrollArea area;
    area.setFrameShape(QFrame::NoFrame);
    area.resize(700, 420);
    auto* view = new QXCollectionView;
    view->setDelegate(&delegate);
    view->setBackgroundColor(Qt::white);
    view->setHeightInset(30);
    area.setWidget(view);
    // A scroll area leaves its widget's size alone unless told to resize it, so the view is given
    // the viewport size by hand before its cells are laid out.
    view->resize(area.viewport()->size());
    area.show();
    // Loading comes after the delegate, the inset and the size are set, since the groups and cell
    // sizes are asked from the delegate. The wait that follows lets the cells appear before one is
    // selected.
    view->reloadDataWithItemsEmptyCaches(true);
    settle(200);
    view->selectItemAtIndex(2);
    save(&area, QStringLiteral("grid"));
    // The view outlives this line and is destroyed with the area, so the delegate is detached
    // first and receives no calls during teardown.
    view->setDelegate(nullptr);
}
}  // namespace

int main(int argc, char** argv) {
    // Must come before any widget or pixmap is created, because Qt requires the application object
    // for both.
    QApplication app(argc, argv);
    // Without an argument the pictures go to the current folder. The argument is decoded with the
    // local 8-bit encoding, so folder names outside ASCII work.
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(outDir);
    // Set before the sections run, so widgets that are not given a font of their own pick up this
    // size.
    QApplication::setFont(toolkit::systemFont(13));
    buttons();
    alerts();
    hudsAndWindows();
    grid();
    return 0;
}
