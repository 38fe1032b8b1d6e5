#pragma once

#include <QWidget>

namespace kestrin {

class AppViewModel;

// What the overlay panel shows until its full view is in place: the paper,
// the application's name, the pipeline's status line ("Ready" while idle)
// and how many items today holds.
class PanelPlaceholderView : public QWidget {
    Q_OBJECT
public:
    explicit PanelPlaceholderView(AppViewModel& model, QWidget* parent = nullptr);

    // The line under the name, as drawn.
    QString statusLine() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppViewModel& m_model;
};

} // namespace kestrin
