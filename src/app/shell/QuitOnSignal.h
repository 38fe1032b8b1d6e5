#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace kestrin {

// SIGTERM and SIGINT end the application the way "Quit" does: the signal
// handler only writes a byte into a pipe, and the event loop, reading it,
// quits, so that whatever runs on the main thread (a database write) finishes
// first and the normal tear-down follows. One instance per process.
class QuitOnSignal : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

    // The signal that asked to quit, 0 before one came.
    int receivedSignal() const { return m_received; }

signals:
    void quitRequested(int signalNumber);

private:
    void readSignal();

    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_received = 0;
};

} // namespace kestrin
