#pragma once

#include <QWidget>

namespace kestrin {

// One row of an overlay section with the rule that separates it from the
// row above: the rule starts 11 px in and is left out for the first row of
// a list or day group. The rule and the row are 12 px apart, the spacing of
// the panel's list.
class OverlayRowEntry : public QWidget {
    Q_OBJECT
public:
    static constexpr int ruleInset = 11;
    static constexpr int ruleSpacing = 12;

    explicit OverlayRowEntry(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    bool hasRule() const { return m_rule; }
    void setRule(bool rule);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_content;
    bool m_rule = false;
};

} // namespace kestrin
