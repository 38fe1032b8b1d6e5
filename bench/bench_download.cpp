// Throughput and memory of a large model download: a 200 MB file fetched
// from a loopback server running in its own thread, streamed to disk, with
// and without the SHA-256 check. Peak resident memory is reported before and
// after, so a download that held the file in memory would show up as growth
// of about 200 MB. Also the time to read a listing of 40,000 files, which
// must stay well under a second (its repeats are found in linear time).
#include "../tests/platform/hub/LoopbackHttpServer.h"

#include "platform/hub/ModelHubClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

constexpr qint64 kFileBytes = 200LL * 1000 * 1000;
constexpr qint64 kBlockBytes = 1 << 20;

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

const QByteArray& block()
{
    static const QByteArray data = [] {
        QByteArray b(kBlockBytes, Qt::Uninitialized);
        for (qint64 i = 0; i < kBlockBytes; ++i)
            b[i] = char((i * 131 + (i >> 11)) & 0xff);
        return b;
    }();
    return data;
}

QByteArray slice(qint64 offset, qint64 length)
{
    QByteArray out;
    out.reserve(length);
    while (length > 0) {
        const qint64 at = offset % kBlockBytes;
        const qint64 n = std::min(length, kBlockBytes - at);
        out.append(block().constData() + at, n);
        offset += n;
        length -= n;
    }
    return out;
}

QString contentSha256()
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (qint64 at = 0; at < kFileBytes; at += kBlockBytes)
        hash.addData(slice(at, std::min(kBlockBytes, kFileBytes - at)));
    return QString::fromLatin1(hash.result().toHex());
}

// A repository of one large file, listed with or without its checksum.
void serveLargeRepository(kestrin::test::LoopbackHttpServer& server, const QString& repository, bool withChecksum)
{
    using Server = kestrin::test::LoopbackHttpServer;
    QJsonObject entry{{"type", "file"}, {"path", "model.safetensors"}, {"size", kFileBytes}};
    if (withChecksum) {
        static const QString sha = contentSha256();
        entry.insert("lfs", QJsonObject{{"oid", sha}, {"size", kFileBytes}});
    }
    Server::Route info;
    info.body = QJsonDocument(QJsonObject{{"sha", Server::commit},
                                          {"siblings", QJsonArray{QJsonObject{{"rfilename", "model.safetensors"}}}}})
                    .toJson();
    server.setRoute("/api/models/" + repository + "/revision/main", info);
    Server::Route tree;
    tree.body = QJsonDocument(QJsonArray{entry}).toJson();
    server.setRoute("/api/models/" + repository + "/tree/" + Server::commit, tree);
    Server::Route file;
    file.size = kFileBytes;
    file.generate = slice;
    server.setRoute(Server::resolvePath(repository, "model.safetensors"), file);
}

void BM_Download200MB(benchmark::State& state)
{
    const bool withChecksum = state.range(0) != 0;
    kestrin::test::LoopbackHttpServer server;
    serveLargeRepository(server, "bench/large", withChecksum);
    kestrin::hub::ModelHubClient client(server.endpoint());
    QTemporaryDir temp;

    const double rssBefore = peakRssMiB();
    for (auto _ : state) {
        const QString target = temp.filePath("model");
        client.snapshot("bench/large", "main", target);
        state.PauseTiming();
        QDir(target).removeRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
    state.counters["peak_rss_before_MiB"] = rssBefore;
    state.counters["peak_rss_after_MiB"] = peakRssMiB();
}
BENCHMARK(BM_Download200MB)->Arg(0)->Arg(1)->ArgName("checksum")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A repository listing 40,000 files, each named in the revision's list and
// in the tree listing.
void BM_ListFiles40000(benchmark::State& state)
{
    using Server = kestrin::test::LoopbackHttpServer;
    constexpr int kFiles = 40000;
    const QString repository = QStringLiteral("bench/many");
    Server server;
    QJsonArray siblings;
    QJsonArray tree;
    for (int i = 0; i < kFiles; ++i) {
        const QString path = QStringLiteral("shards/part-%1.bin").arg(i, 5, 10, QLatin1Char('0'));
        siblings.append(QJsonObject{{"rfilename", path}});
        tree.append(QJsonObject{{"type", "file"}, {"path", path}, {"size", 1000 + i}});
    }
    Server::Route info;
    info.body = QJsonDocument(QJsonObject{{"sha", Server::commit}, {"siblings", siblings}}).toJson(QJsonDocument::Compact);
    server.setRoute("/api/models/" + repository + "/revision/main", info);
    Server::Route listing;
    listing.body = QJsonDocument(tree).toJson(QJsonDocument::Compact);
    server.setRoute("/api/models/" + repository + "/tree/" + Server::commit, listing);
    kestrin::hub::ModelHubClient client(server.endpoint());
    for (auto _ : state) {
        const auto files = client.listFiles(repository, "main");
        if (files.size() != kFiles)
            state.SkipWithError("wrong number of files listed");
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ListFiles40000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    block();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
