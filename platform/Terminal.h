#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace veltrano {

// Opens a generated script in a terminal window: `$VELTRANO_TERMINAL` names the terminal
// executable, else `x-terminal-emulator`; it runs without a shell with the arguments "-e" and the
// script's path as one argument. The terminal starts detached, in a session of its own, so that
// its window outlives the call and no process group of ours takes it along.
class Terminal {
public:
    virtual ~Terminal() = default;

    static Terminal &system();
    // The terminal executable that open() runs, as configured (not yet looked up).
    static QString configuredProgram();

    // Resumes once the terminal runs. Throws SystemError with a sentence for the user when no
    // terminal can be found or started.
    virtual QCoro::Task<void> open(QString script) = 0;
};

} // namespace veltrano
