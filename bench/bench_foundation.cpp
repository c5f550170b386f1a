// Costs of the shared layer on hot paths: JSON reading of a reply and a log append.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "foundation/Json.h"
#include "services/ErrorLogManager.h"

// Times two shared-layer operations separately: parsing a small JSON reply and reading its fields,
// and appending one line to the shared log, which is pointed at a temporary directory.
static void BM_ReadReply(benchmark::State& state) {
    const QByteArray body = R"({"code":"200","message":"ok","data":{"roomId":123456,"nickName":"张三","isAnchor":true,
        "list":[1,2,3,4,5,6,7,8,9,10]}})";
    for (auto _ : state) {
        // Parsing is inside the loop, so each iteration pays for the whole body, list included,
        // plus the lookups.
        const QJsonObject o = json::parseObject(body);
        benchmark::DoNotOptimize(json::code(o));
        const QJsonObject d = json::object(o, QStringLiteral("data"));
        benchmark::DoNotOptimize(json::integer(d, QStringLiteral("roomId")));
        benchmark::DoNotOptimize(json::str(d, QStringLiteral("nickName")));
    }
}
BENCHMARK(BM_ReadReply);

static void BM_LogAppend(benchmark::State& state) {
    QTemporaryDir dir;
    // Set before sharedManager() is called, while the directory object lives to the end of the
    // function.
    qputenv("HV_DOCUMENTS_DIR", dir.path().toLocal8Bit());
    ErrorLogManager& log = ErrorLogManager::sharedManager();
    const QString line = QStringLiteral("WEBRTC_SEND_START ok audio=1 video=1");
    for (auto _ : state) log.writeStatsLog(line);
    // Clearing runs once after the loop and is not timed.
    log.clearLog();
}
BENCHMARK(BM_LogAppend);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
