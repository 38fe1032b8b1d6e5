#pragma once

#include "app/views/paper/PaperTheme.h"

#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace kestrin {

// A run of text on one of the overlay's cards, painted in a paper colour of
// the scheme it is drawn in. It wraps at word boundaries onto at most
// `maxLines` lines (0: as many as the text needs), cutting the last one with
// an ellipsis; its height follows its width.
class CardLabel : public QWidget {
    Q_OBJECT
public:
    using Color = std::function<QColor(ColorScheme)>;

    CardLabel(const QString& text, const QFont& font, Color color, int maxLines = 1, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void setColor(Color color);
    int maxLines() const { return m_maxLines; }
    // The colour the text is drawn in now.
    QColor currentColor() const;
    // The lines as drawn at `width` (the widget's own width when -1).
    QStringList visibleLines(int width = -1) const;

    bool hasHeightForWidth() const override { return m_maxLines != 1; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int lineHeight() const;

    QString m_text;
    QFont m_font;
    Color m_color;
    int m_maxLines;
};

} // namespace kestrin
