#pragma once

// What the forms' tests share: paper behind a form for pictures, and texts
// printed readably when a check fails.
#include "app/views/paper/PaperTheme.h"

#include <QPainter>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace kestrin::test {

// Paper behind a form, for pictures.
class Sheet : public QWidget {
public:
    Sheet(QWidget* content, ColorScheme scheme)
    {
        PaperTheme::pinColorScheme(this, scheme);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 10, 14, 10);
        layout->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), PaperTheme::background(PaperTheme::colorScheme(this)));
    }
};

} // namespace kestrin::test
