/*
 * Implements the test helpers. Paths come from environment variables, and the file helpers end the
 * program with qFatal on any failure. infoPlist builds a property list as text. CapturedLog routes
 * one logging category's messages into a list through a global pointer, which is read by a message
 * handler that cannot capture.
 */
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <sys/stat.h>

namespace veltrano::test {

QString dataPath(const QString &relative)
{
    // An unset variable gives an empty prefix, so the result starts at "/".
    return qEnvironmentVariable("VELTRANO_TEST_DATA") + QLatin1Char('/') + relative;
}

QString bundlePath()
{
    return qEnvironmentVariable("VELTRANO_TEST_BUNDLE");
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write is treated like a failed open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray infoPlist(const QList<std::pair<QString, QString>> &strings, const QByteArray &extra)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    // Keys and values are escaped, so & or < in them stay text, while extra is inserted unescaped.
    for (const auto &[key, value] : strings)
        xml += "<key>" + key.toHtmlEscaped().toUtf8() + "</key><string>" + value.toHtmlEscaped().toUtf8() +
               "</string>";
    return xml + extra + "</dict></plist>\n";
}

void writeInfoPlist(const QString &bundle, const QList<std::pair<QString, QString>> &strings,
                    const QByteArray &extra)
{
    if (!QDir().mkpath(bundle + QStringLiteral("/Contents")))
        qFatal("cannot create %s", qPrintable(bundle));
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"), infoPlist(strings, extra));
}

int fileMode(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // Keeps permission, setuid, setgid and sticky bits; for example, a 0644 file answers 420.
    return int(info.st_mode & 07777);
}

namespace {
// The handler is a plain function pointer, so it reaches the active capture only through this
// pointer.
CapturedLog *g_capture = nullptr;
} // namespace

CapturedLog::CapturedLog(const char *category) : m_category(category)
{
    // Only one capture may exist at a time.
    Q_ASSERT(!g_capture);
    g_capture = this;
    QLoggingCategory::setFilterRules(QString::fromLatin1(m_category) + QStringLiteral("=true"));
    m_previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &text) {
            // Messages of other categories are dropped, not passed on to the previous handler.
            if (g_capture && context.category && g_capture->m_category == context.category)
                g_capture->m_messages.append(text);
        });
}

CapturedLog::~CapturedLog()
{
    qInstallMessageHandler(m_previous);
    // Resets the filter rules to none rather than restoring any set before the capture.
    QLoggingCategory::setFilterRules(QString());
    g_capture = nullptr;
}

} // namespace veltrano::test
