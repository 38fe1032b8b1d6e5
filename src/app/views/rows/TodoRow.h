#pragma once

#include "app/views/rows/OpenItemRow.h"

#include <functional>

class QAbstractButton;

namespace kestrin {

class AppViewModel;
class PaperTransition;

// One open todo: a check box in place of the accent bar, the title, the
// relative texts (in the overdue accent when overdue), the attendee and the
// hover actions. A click on the check box shows the completed look at once
// and reports the completion half a second later.
class TodoRow : public OpenItemRow {
    Q_OBJECT
public:
    static constexpr int reportDelayMs = 500;
    static constexpr int completingLookMs = 300;
    static constexpr qreal completingOpacity = 0.5;
    static constexpr int checkBoxSize = 16;

    // Reports a completion; returns whether it held. Run by the application
    // after the delay, so it must not depend on the row still being there.
    using CompletionReport = std::function<bool()>;

    TodoRow(const HLVItemDisplay& item, const QDateTime& now, CompletionReport onComplete, QWidget* parent = nullptr);

    // The report for the application model: completes the item and tells
    // whether it left the open lists.
    static CompletionReport modelCompletion(AppViewModel& model, const QString& id);

    bool isCompleting() const { return m_completing; }
    QAbstractButton* checkBox() const;
    QString checkSymbol() const;

    qreal rowOpacity() const override;
    QColor titleColor() const override;
    QColor relativeTextColor() const override;
    bool isTitleStruck() const override { return m_completing; }
    QStringList leadingSymbols() const override;

signals:
    // The completion was reported and did not hold: the row shows the open
    // todo again.
    void completionFailed(const QString& id);

protected:
    QList<LeadingMark> leadingMarks(ColorScheme scheme) const override;
    bool actionsAllowed() const override { return !m_completing; }
    qreal drawnOpacity() const override;
    void itemChanged() override;

private:
    void startCompletion();
    void restoreAfterFailedCompletion();

    CompletionReport m_onComplete;
    QAbstractButton* m_check = nullptr;
    PaperTransition* m_completingLook = nullptr;
    bool m_completing = false;
    QString m_completingId;
};

} // namespace kestrin
