#pragma once

// A window with the hotkey recorder above a text field, shown: where a key
// press would type when the recorder does not take it. Shared by the
// recorder's test programs.

#include "app/views/settings/ShortcutRecorderView.h"

#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace kestrin::test {

struct RecorderWindow {
    std::unique_ptr<QWidget> window;
    ShortcutRecorderView* recorder = nullptr;
    QLineEdit* field = nullptr;
};

inline RecorderWindow showRecorderWindow()
{
    RecorderWindow made{std::make_unique<QWidget>()};
    auto* layout = new QVBoxLayout(made.window.get());
    made.recorder = new ShortcutRecorderView(made.window.get());
    made.field = new QLineEdit(made.window.get());
    layout->addWidget(made.recorder);
    layout->addWidget(made.field);
    made.window->resize(440, 120);
    made.window->show();
    return made;
}

} // namespace kestrin::test
