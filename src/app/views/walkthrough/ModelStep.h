#pragma once

#include "app/views/walkthrough/StepPage.h"

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace kestrin {

class AppViewModel;

// The walkthrough's language-model step: the model's download or load with
// its progress, and which engine turns speech into text. It follows the
// model's state for as long as the walkthrough lives.
class ModelStep : public QObject {
    Q_OBJECT
public:
    ModelStep(AppViewModel& viewModel, QWidget& window);

    void build(StepPage& page);
    // Continue once the model is ready; after a failure, Retry or going on
    // without it; Load Model when it was unloaded while the step waited.
    void addNavigation(const AddNavigationButton& add, const std::function<void()>& toReady,
                       const std::function<void()>& withoutModel);
    // Gets the language model on its way: a load when its files are complete
    // on disk, else a download, unless one already runs.
    void startModelDownload();

    QString statusText() const;
    // A failed download's or load's message, in full; empty otherwise.
    QString errorText() const;
    QProgressBar* progressBar() const { return m_progress; }
    QProgressBar* spinner() const { return m_spinner; }
    // The page on screen is going.
    void forgetPage();

signals:
    // The model's state moved: the step's buttons change.
    void stateChanged();

private:
    void refresh();
    QCoro::Task<> runModelDownload();

    AppViewModel& m_viewModel;
    QWidget& m_window;
    bool m_modelWasReady = false;
    bool m_modelUnloaded = false;
    QPointer<QLabel> m_body;
    QPointer<QLabel> m_status;
    QPointer<QLabel> m_error;
    QPointer<QProgressBar> m_progress;
    QPointer<QProgressBar> m_spinner;
};

} // namespace kestrin
