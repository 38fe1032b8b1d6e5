#pragma once

#include <QString>
#include <QWidget>

namespace kestrin {

// The label above a day's upcoming events ("Tomorrow", "Friday", "Next
// Week", ...): small medium-weight text in tertiary ink, 11 px in; 2 px
// above it for the first group, 8 px for the others.
class DayGroupLabel : public QWidget {
    Q_OBJECT
public:
    static constexpr int leadingPadding = 11;
    static constexpr int firstTopPadding = 2;
    static constexpr int otherTopPadding = 8;
    static constexpr int bottomPadding = 2;

    explicit DayGroupLabel(QWidget* parent = nullptr);

    QString text() const { return m_text; }
    bool isFirst() const { return m_first; }
    void set(const QString& text, bool first);

    static QFont labelFont();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    bool m_first = true;
};

} // namespace kestrin
