#pragma once

#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace kestrin {

// One section of a settings tab's grouped form: a header line, then its rows
// in a filled, rounded group with a thin line between rows.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    static constexpr int cornerRadius = 8;
    static constexpr int rowPaddingH = 12;
    static constexpr int rowPaddingV = 7;

    explicit SettingsSection(const QString& title, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    // Adds a row; the section owns it. A hidden row takes no room and no
    // line is drawn for it.
    void addRow(QWidget* row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int headerHeight() const;
    QRect groupRect() const;

    QString m_title;
    QVBoxLayout* m_rows = nullptr;
};

} // namespace kestrin
