#pragma once

#include <QString>
#include <QWidget>

namespace kestrin {

// The line under a row's title that names the person of the item: a small
// person symbol and the name as stored. Names that stand for the speaker or
// for nobody ("me", "null", ...) draw nothing and take no space.
class AttendeeLabel : public QWidget {
    Q_OBJECT
public:
    static constexpr int leadingPadding = 11;
    static constexpr int spacing = 3;
    static constexpr int symbolSize = 8;

    explicit AttendeeLabel(const QString& name, QWidget* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    // Whether the name is worth showing: not a placeholder word once lower-
    // cased and trimmed of spaces and tabs (line breaks are kept).
    static bool isRelevant(const QString& name);
    bool isRelevant() const { return isRelevant(m_name); }
    // The name as it is drawn at the current width (cut to one line).
    QString visibleText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
};

} // namespace kestrin
