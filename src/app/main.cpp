// Kestrin's entry point. Until the application shell exists it opens the item
// database and reports what it holds.
#include "core/foundation/Logging.h"
#include "core/storage/AppDatabase.h"
#include "core/storage/ItemRepository.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrin"));
    QCoreApplication::setApplicationName(QStringLiteral("Kestrin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRIN_VERSION));

    try {
        const kestrin::ItemRepository repository(kestrin::AppDatabase::makeDefault());
        const size_t active = repository.fetchAll().size();
        kestrin::printLine(QStringLiteral("Kestrin %1: %2 active item(s)")
                               .arg(QCoreApplication::applicationVersion())
                               .arg(active));
    } catch (const kestrin::KestrinError& error) {
        kestrin::printLine(QStringLiteral("Failed to initialize database: ") + error.description());
        return 1;
    }
    return 0;
}
