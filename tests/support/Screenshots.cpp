#include "support/Screenshots.h"

#include <QCoreApplication>
#include <QDir>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

namespace kestrin::test {

QString screensDir()
{
    // Run outside CTest, a test leaves its pictures beside the executable
    // rather than in whatever folder it was started from.
    QString base = qEnvironmentVariable("KESTRIN_BINARY_DIR");
    if (base.isEmpty())
        base = QCoreApplication::applicationDirPath();
    const QString dir = base + QStringLiteral("/screens");
    QDir().mkpath(dir);
    return dir;
}

bool saveScreenshots(QWidget& widget, const QString& name)
{
    widget.ensurePolished();
    if (widget.layout())
        widget.layout()->activate();
    bool ok = true;
    for (const int scale : {1, 2}) {
        QPixmap pixmap(widget.size() * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        widget.render(&pixmap, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        const QString path = QStringLiteral("%1/%2@%3x.png").arg(screensDir(), name).arg(scale);
        ok = pixmap.save(path) && ok;
    }
    return ok;
}

} // namespace kestrin::test
