#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano {

class AppData;

// One script that opens a command-line agent in a terminal.
struct TerminalScript {
    QString executable;
    QStringList arguments;
    QString name; // the file is name + ".command"
    std::optional<QString> codexHome;
    bool claude = false; // sets or clears CLAUDE_CONFIG_DIR
    // When present, the shell touches this file when it exits, and the script lies beside it.
    std::optional<QString> completion;
    QString folder; // the working folder
};

// The text of the terminal scripts and where they are written. Every value that enters the
// shell text is single-quoted; nothing else is ever interpreted by the shell.
class TerminalScripts {
public:
    // 'value', with each single quote written as '\''.
    static QString quoted(const QString &value);
    // The executable and its arguments, each quoted, joined by one space.
    static QString commandLine(const QString &executable, const QStringList &arguments);
    // The script text for `environment` (the child environment), every line ending in a line feed.
    static QByteArray text(const TerminalScript &script, const QProcessEnvironment &environment);
    // Beside the completion file, else in the data directory.
    static QString path(const AppData &data, const TerminalScript &script);
    // Prepares the data directory and writes the script there, replacing it atomically, 0700.
    // Answers its path; throws what the data directory's writes throw.
    static QString write(const AppData &data, const TerminalScript &script,
                         const QProcessEnvironment &environment);
};

} // namespace veltrano
