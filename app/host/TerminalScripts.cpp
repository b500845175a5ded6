/*
 * Builds the bash scripts that open an agent's command line in a terminal, and writes them to
 * disk. text() assembles the lines: shebang, a cd into the folder, PATH from the child
 * environment, optional CODEX_HOME and CLAUDE_CONFIG_DIR, then the quoted command. The command
 * either runs under an EXIT trap that touches the completion file or is exec'd. path() chooses the
 * file's place, and write() composes the text, prepares the directory and writes the file with
 * mode 0700.
 */
#include "TerminalScripts.h"

#include "shared/AppData.h"

#include <QDir>
#include <QFileInfo>

namespace veltrano {

QString TerminalScripts::quoted(const QString &value)
{
    QString text = value;
    // Example: it's becomes 'it'\''s'. The first quote closes, an escaped quote follows, and a new
    // quote reopens.
    text.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

QString TerminalScripts::commandLine(const QString &executable, const QStringList &arguments)
{
    QStringList words{quoted(executable)};
    for (const QString &argument : arguments)
        words.append(quoted(argument));
    return words.join(QLatin1Char(' '));
}

QByteArray TerminalScripts::text(const TerminalScript &script, const QProcessEnvironment &environment)
{
    // For Claude, the script mirrors the child environment. CLAUDE_CONFIG_DIR is exported when it
    // is set there and unset otherwise, so a value in the terminal's own environment does not
    // carry over.
    const QString claudeConfig = QStringLiteral("CLAUDE_CONFIG_DIR");
    // bash: the Linux login shell that runs the EXIT trap also on hang-up.
    QStringList lines{QStringLiteral("#!/bin/bash"),
                      QStringLiteral("cd -- ") + quoted(script.folder) + QStringLiteral(" || exit 1"),
                      QStringLiteral("export PATH=") + quoted(environment.value(QStringLiteral("PATH")))};
    if (script.codexHome)
        lines.append(QStringLiteral("export CODEX_HOME=") + quoted(*script.codexHome));
    if (script.claude) {
        if (environment.contains(claudeConfig))
            lines.append(QStringLiteral("export CLAUDE_CONFIG_DIR=") +
                         quoted(environment.value(claudeConfig)));
        else
            lines.append(QStringLiteral("unset CLAUDE_CONFIG_DIR"));
    }
    const QString command = commandLine(script.executable, script.arguments);
    // With a completion file, the command runs as a child of the shell, so the shell survives to
    // run the trap. An exec would replace the shell and the trap would never fire.
    if (script.completion) {
        const QString touch = QStringLiteral("/usr/bin/touch ") + quoted(*script.completion) +
                              QStringLiteral(" 2>/dev/null || true");
        // The touch command is quoted a second time because trap receives it as a single word.
        lines.append(QStringLiteral("trap ") + quoted(touch) + QStringLiteral(" EXIT"));
        lines.append(command);
    } else {
        lines.append(QStringLiteral("exec ") + command);
    }
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

QString TerminalScripts::path(const AppData &data, const TerminalScript &script)
{
    const QString file = script.name + QStringLiteral(".command");
    if (script.completion)
        return QFileInfo(*script.completion).dir().filePath(file);
    return data.file(file);
}

QString TerminalScripts::write(const AppData &data, const TerminalScript &script,
                               const QProcessEnvironment &environment)
{
    const QByteArray bytes = text(script, environment);
    // The directory is prepared before path() picks a file inside it.
    data.prepare();
    const QString target = path(data, script);
    AppData::writePrivate(bytes, target, 0700);
    return target;
}

} // namespace veltrano
