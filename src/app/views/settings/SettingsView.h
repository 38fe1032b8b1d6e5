#pragma once

#include "app/views/settings/CalendarSettingsView.h"

#include <QString>
#include <QWidget>

#include <memory>

class QTabWidget;

namespace kestrin {

class AppViewModel;
class GeneralSettingsView;
class ModelSettingsView;
class UpdateChecker;

// The settings window: a fixed 480 by 400 window with the tabs General,
// Models and Calendar. The Models tab's symbol turns to a warning while the
// models a voice command needs are not usable, the Calendar tab's while the
// model reports a sync problem, so that the user sees from any tab where
// attention is needed. Uses the desktop's palette, not the panel's paper.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int windowWidth = 480;
    static constexpr int windowHeight = 400;
    static constexpr int tabIconSize = 16;

    // `updateChecker`, for the General tab, is not null.
    SettingsView(AppViewModel& model, std::unique_ptr<UpdateChecker> updateChecker, QWidget* parent = nullptr);
    ~SettingsView() override;

    QTabWidget* tabs() const { return m_tabs; }
    GeneralSettingsView* generalTab() const { return m_general; }
    ModelSettingsView* modelsTab() const { return m_models; }
    CalendarSettingsView* calendarTab() const { return m_calendar; }

    // The tab's label and symbol as shown now.
    QString tabText(int index) const;
    QString tabSymbol(int index) const;

    // The derived markers: the negation of the model's modelsReady, and
    // whether any sync warning (even an empty one) is set.
    bool modelsNeedAttention() const;
    bool calendarNeedsAttention() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateTabSymbols();

    AppViewModel& m_model;
    QTabWidget* m_tabs = nullptr;
    GeneralSettingsView* m_general = nullptr;
    ModelSettingsView* m_models = nullptr;
    CalendarSettingsView* m_calendar = nullptr;
    QStringList m_symbols;
    QColor m_symbolColor;
};

} // namespace kestrin
