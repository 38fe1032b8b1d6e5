/*
 * Keeps one process-wide runtime behind a mutex and puts a placeholder that fails every load into
 * the slot when it is read while empty.
 */
#include "platform/llm/LLMRuntime.h"

#include <QMutex>
#include <QMutexLocker>

namespace kestrin::llm {
namespace {

class UnavailableRuntime : public LLMRuntime {
public:
    void setCacheLimit(qint64) override {}
    std::shared_ptr<ModelContainer> loadContainer(const QString&, const QString&, const ProgressHandler&) override
    {
        throw LLMRuntimeError(QStringLiteral("no language-model runtime is installed"));
    }
};

QMutex g_mutex;
std::shared_ptr<LLMRuntime>& slot()
{
    static std::shared_ptr<LLMRuntime> runtime;
    return runtime;
}

} // namespace

std::shared_ptr<LLMRuntime> LLMRuntime::defaultRuntime()
{
    QMutexLocker lock(&g_mutex);
    // Also true after setDefaultRuntime(nullptr), so callers never receive null.
    if (!slot())
        slot() = std::make_shared<UnavailableRuntime>();
    // The copy is made under the lock and keeps its runtime alive after a replacement.
    return slot();
}

void LLMRuntime::setDefaultRuntime(std::shared_ptr<LLMRuntime> runtime)
{
    QMutexLocker lock(&g_mutex);
    slot() = std::move(runtime);
}

} // namespace kestrin::llm
