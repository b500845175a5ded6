/*
 * Keeps the login item as an XDG autostart desktop file. It writes the file with an Exec line that
 * runs the executable with the login switch, reads it back to decide whether it belongs to this
 * executable, and removes it only in that case. Reading goes through desktopEntryKeys and
 * execProgram, which undoes execArgument's quoting and escaping, so an entry written here reads
 * back as the same path. registerItem creates ~/.config and the autostart folder one level at a
 * time before the atomic write.
 */
#include "XdgLoginItem.h"

#include "AtomicFile.h"
#include "Bundle.h"
#include "Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrano {

namespace {

const QString kDomain = QStringLiteral("autostart");

// A string value of the Desktop Entry format, unescaped.
QString unescapedString(const QByteArray &value)
{
    // A backslash followed by s, n, t or r becomes a space, newline, tab or carriage return;
    // followed by any other character it yields that character, so two backslashes give one. A
    // backslash at the very end stays as it is. Example: a\sb reads as "a b".
    const QString text = QString::fromUtf8(value);
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\' || i + 1 == text.size()) {
            result += text[i];
            continue;
        }
        const QChar next = text[++i];
        if (next == u's')
            result += u' ';
        else if (next == u'n')
            result += u'\n';
        else if (next == u't')
            result += u'\t';
        else if (next == u'r')
            result += u'\r';
        else
            result += next;
    }
    return result;
}

// The keys of the [Desktop Entry] group, unlocalised ones only.
QHash<QByteArray, QByteArray> desktopEntryKeys(const QByteArray &file)
{
    QHash<QByteArray, QByteArray> keys;
    bool inGroup = false;
    // Only lines after an exact [Desktop Entry] header count, and any other group header ends
    // them. Lines without "=" or starting with it are skipped, and the first value of a repeated
    // key wins.
    for (const QByteArray &rawLine : file.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inGroup || equals <= 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        if (!keys.contains(key))
            keys.insert(key, line.mid(equals + 1).trimmed());
    }
    return keys;
}

bool sameFile(const QString &a, const QString &b)
{
    // Equal strings match at once; otherwise both paths are resolved through symbolic links. A
    // path that does not exist canonicalises to empty, so it matches only by identical spelling.
    if (a == b)
        return true;
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

void makeDirectory(const QString &path)
{
    // New folders are private to the user; an existing one is taken as it is and its mode is left
    // alone.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        throw SystemError::posix(errno, QStringLiteral("无法创建自动启动目录 %1").arg(path));
}

} // namespace

XdgLoginItem::XdgLoginItem(QString home, QString entryName, std::optional<QString> executable,
                           OpenFolder openFolder)
    : m_home(std::move(home)), m_entryName(std::move(entryName)), m_executable(std::move(executable)),
      m_openFolder(std::move(openFolder))
{
}

XdgLoginItem XdgLoginItem::forMainBundle(OpenFolder openFolder)
{
    const Bundle bundle = Bundle::main();
    // Falls back to the entry name veltrano when the bundle has no identifier. Outside a bundle
    // the executable stays absent, which makes status notFound.
    return XdgLoginItem(QDir::homePath(), bundle.identifier().value_or(QStringLiteral("veltrano")),
                        bundle.executablePath(), std::move(openFolder));
}

QByteArray XdgLoginItem::execArgument(const QString &argument)
{
    // Example: /opt/a$b 50% becomes "/opt/a\$b 50%%" after quoting, and the string pass then
    // doubles the backslash, so the file holds "/opt/a\\$b 50%%".
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    // The string escapes apply to the whole value before the quoting is read.
    QByteArray escaped;
    // Works on UTF-8 bytes and changes only the four ASCII bytes, so multibyte characters pass
    // through untouched.
    for (const char c : quoted.toUtf8()) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\t': escaped += "\\t"; break;
        case '\r': escaped += "\\r"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::optional<QString> XdgLoginItem::execProgram(const QByteArray &execValue)
{
    // Undoes the string escapes first and the quoting second, the reverse of execArgument's order,
    // so its output reads back as the original path.
    const QString value = unescapedString(execValue);
    qsizetype i = 0;
    while (i < value.size() && value[i] == u' ')
        ++i;
    if (i == value.size())
        return std::nullopt;
    QString program;
    // Inside quotes a backslash takes the next character literally; without a closing quote there
    // is no program.
    if (value[i] == u'"') {
        for (++i; i < value.size() && value[i] != u'"'; ++i) {
            if (value[i] == u'\\' && i + 1 < value.size())
                ++i;
            program += value[i];
        }
        if (i == value.size())
            return std::nullopt; // unterminated quote
    } else {
        // An unquoted program ends at the first space.
        for (; i < value.size() && value[i] != u' '; ++i)
            program += value[i];
    }
    // Doubled percent signs are undone last, e.g. 50%% becomes 50%.
    program.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return program;
}

QByteArray XdgLoginItem::entryFile(const QString &executable)
{
    // Registering replaces the whole file, so any Hidden key a user added is gone afterwards.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Veltrano\n"
           "Exec=" +
           execArgument(executable) + ' ' + QByteArray(kLoginSwitch.data(), kLoginSwitch.size()) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

QString XdgLoginItem::folderPath() const
{
    return m_home + QStringLiteral("/.config/autostart");
}

QString XdgLoginItem::entryPath() const
{
    return folderPath() + u'/' + m_entryName + QStringLiteral(".desktop");
}

bool XdgLoginItem::entryIsOurs(bool *hidden) const
{
    QFile file(entryPath());
    // Nothing can be ours without an executable, and a missing or unreadable entry counts as not
    // ours.
    if (!m_executable || !file.open(QIODevice::ReadOnly))
        return false;
    // Only the first 64 KiB are read; keys beyond that are not seen.
    const auto keys = desktopEntryKeys(file.read(64 * 1024));
    // A missing Exec key gives an empty value, which execProgram answers with none.
    const auto program = execProgram(keys.value("Exec"));
    if (!program || !sameFile(*program, *m_executable))
        return false;
    // hidden is written only for our own entry. Hidden=true or X-GNOME-Autostart-enabled=false
    // hides it; any other value does not.
    if (hidden)
        *hidden = keys.value("Hidden") == "true" || keys.value("X-GNOME-Autostart-enabled") == "false";
    return true;
}

LoginItem::Status XdgLoginItem::status() const
{
    // access checks the real user's execute permission, so a missing file or one without that bit
    // is not found even when an entry exists.
    if (!m_executable || ::access(QFile::encodeName(*m_executable).constData(), X_OK) != 0)
        return Status::notFound;
    bool hidden = false;
    return entryIsOurs(&hidden) && !hidden ? Status::enabled : Status::notRegistered;
}

void XdgLoginItem::registerItem()
{
    // Refuses before touching the disk when there is no runnable executable, so *m_executable
    // below holds a value.
    if (status() == Status::notFound)
        throw SystemError(kDomain, ENOENT, QStringLiteral("找不到 Veltrano 应用程序包中的可执行文件。"));
    // mkdir creates one level at a time, so ~/.config has to come first.
    makeDirectory(m_home + QStringLiteral("/.config"));
    makeDirectory(folderPath());
    try {
        // The atomic replacement overwrites any entry at that path, including another copy's entry
        // or a hidden one.
        writeFileAtomically(entryFile(*m_executable), entryPath(), 0644);
    } catch (const AtomicWriteError &error) {
        // The errno from the atomic write is carried into the SystemError.
        throw SystemError::posix(error.errorNumber, QStringLiteral("无法写入自动启动项 %1").arg(entryPath()));
    }
}

void XdgLoginItem::unregisterItem()
{
    // Another copy's entry is that copy's to remove.
    if (!entryIsOurs(nullptr))
        return;
    // ENOENT means the entry went away after the check, which is the state removal wanted.
    if (::unlink(QFile::encodeName(entryPath()).constData()) != 0 && errno != ENOENT)
        throw SystemError::posix(errno, QStringLiteral("无法删除自动启动项 %1").arg(entryPath()));
}

void XdgLoginItem::openSettings()
{
    // The folder may not exist before the first registration.
    QDir().mkpath(folderPath());
    // Without a callback the folder is still created, but nothing opens.
    if (m_openFolder)
        m_openFolder(QUrl::fromLocalFile(folderPath()));
}

} // namespace veltrano
