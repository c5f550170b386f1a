// One received chat line of a given size in the room's chat, offscreen: the time from its
// arrival until the table has measured and laid out its rows, and then five resizes of the
// chat (five layout passes over the same rows). A peer decides the size of the line. For
// comparison, the measuring and binding of a row holding the whole uncut line.
#include "foundation/UserDefaults.h"
#include "ui/room/HalvoLiveMessageLeftCell.h"
#include "ui/room/HalvoLiveRightMessagesView.h"
#include "ui/room/RoomChatMessage.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

namespace {

void spinUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 600000) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

QString lineOf(qint64 chars) {
    QString content(chars, QChar(u'长'));
    for (qint64 i = 60; i < chars; i += 61) content[i] = QLatin1Char(' ');
    return RoomChatMessage::chatLine(QString(), QStringLiteral("peer"), content, QStringLiteral("assistant"),
                                     QStringLiteral("peer-1"));
}

void BM_ReceiveLongLine(benchmark::State& state) {
    const QString text = lineOf(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        HalvoLiveRightMessagesView chat;
        chat.resize(340, 500);
        chat.show();
        spinUntil([&] { return chat.historyAnswerCount() > 0; });
        const int reloads = chat.msgTableView()->reloadCount();
        state.ResumeTiming();
        chat.addMessage(text);
        spinUntil([&] { return chat.msgTableView()->reloadCount() > reloads && !chat.msgTableView()->shownRows().isEmpty(); });
        state.PauseTiming();
        chat.closeRoom();
        state.ResumeTiming();
    }
}

void BM_RelayoutLongLine(benchmark::State& state) {
    const QString text = lineOf(state.range(0));
    HalvoLiveRightMessagesView chat;
    chat.resize(340, 500);
    chat.show();
    spinUntil([&] { return chat.historyAnswerCount() > 0; });
    for (int i = 0; i < 20; ++i) chat.addMessage(text);
    const int reloads = chat.msgTableView()->reloadCount();
    spinUntil([&] { return chat.msgTableView()->reloadCount() > reloads; });
    int step = 0;
    for (auto _ : state) {
        for (int k = 0; k < 5; ++k) {
            chat.resize(340 + (++step % 2) * 20, 500);
            QApplication::processEvents();
        }
    }
    chat.closeRoom();
}

// What a row of the uncut line costs: its height at the chat's width, then a row bound to it.
void BM_MeasureUncutLine(benchmark::State& state) {
    const QString content = RoomChatMessage::read(lineOf(state.range(0)))->value("content").toString();
    for (auto _ : state) {
        benchmark::DoNotOptimize(HalvoLiveMessageLeftCell::textHeight(content, 190));
        HalvoLiveMessageLeftCell cell;
        cell.resize(340, 60);
        cell.setCellWidth(340);
        cell.setMessage({{"type", "1"}, {"nickName", "peer"}, {"content", content}, {"role", "assistant"}});
    }
}

}  // namespace

BENCHMARK(BM_MeasureUncutLine)->Arg(100)->Arg(100000)->Arg(1000000)->Arg(3000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReceiveLongLine)->Arg(100)->Arg(100000)->Arg(3000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RelayoutLongLine)->Arg(100)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HV_DOCUMENTS_DIR", home.filePath("Documents").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    UserDefaults::setStoragePath(home.filePath("defaults.conf"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
