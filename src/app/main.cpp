// Kestrin's entry point. Until the application shell exists it starts the
// application model (the item database, the lists, the purge of expired
// items) and reports what today holds, without any window.
#include "app/model/AppViewModel.h"
#include "core/foundation/Logging.h"
#include "platform/llm/engineruntime/LlamaEngineRuntime.h"
#include "platform/llm/fetching/FetchingRuntime.h"
#include "platform/whisper/engineadapter/CpuWhisperEngine.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrin"));
    QCoreApplication::setApplicationName(QStringLiteral("Kestrin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRIN_VERSION));

    // The on-device engines: model files are fetched into the cache folders on
    // first use, then run on the CPU.
    kestrin::llm::installFetchingRuntime();
    kestrin::llm::registerLlamaEngine();
    kestrin::whisper::registerCpuWhisperEngine();

    const kestrin::AppViewModel model;
    // A database that does not open has already been reported by the model.
    if (!model.hasRepository())
        return 1;
    const qsizetype upcoming
        = model.upcomingEvents().size() + model.upcomingTodos().size() + model.upcomingReminders().size();
    kestrin::printLine(QStringLiteral("Kestrin %1: %2 item(s) today, %3 upcoming")
                           .arg(QCoreApplication::applicationVersion())
                           .arg(model.todayItems().size())
                           .arg(upcoming));
    return 0;
}
