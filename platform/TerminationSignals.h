#pragma once

#include <QObject>

class QSocketNotifier;

namespace veltrano {

// SIGTERM and SIGINT delivered into the event loop: the handler only writes the signal's number
// into a pipe, which the loop reads. One instance per process; the dispositions go back to the
// default when it ends. Children get the default dispositions (exec resets handled signals).
class TerminationSignals final : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    int m_read = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace veltrano
