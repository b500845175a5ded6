#include "MacUpdateController.h"

#include "platform/Bundle.h"
#include "platform/UserDefaults.h"

#include <QRegularExpression>

namespace veltrano {

MacUpdateController::State MacUpdateController::State::available(MacRelease release)
{
    State state;
    state.m_kind = Kind::available;
    state.m_release = std::move(release);
    return state;
}

MacUpdateController::MacUpdateController(QString relay, UserDefaults &defaults,
                                         std::optional<qint64> installed, QString version, QObject *parent)
    : QObject(parent), m_version(std::move(version)), m_installed(installed), m_relay(std::move(relay)),
      m_defaults(defaults), m_key(QStringLiteral("Veltrano.update.macos.") + m_relay)
{
    m_seen = m_defaults.integerValue(m_key + QStringLiteral(".seen")).value_or(0);
    m_prompted = m_defaults.integerValue(m_key + QStringLiteral(".prompted")).value_or(0);
    if (!m_installed)
        return;
    const auto stored = m_defaults.dataValue(m_key);
    if (!stored)
        return;
    try {
        MacRelease release = MacRelease::cached(*stored, m_relay);
        if (*m_installed < release.versionCode) {
            m_available = release;
            m_state = State::available(std::move(release));
        }
    } catch (const std::exception &) {
        // A cache that no longer validates (another relay, an older format) is left alone.
    }
}

std::optional<qint64> MacUpdateController::parseBuildNumber(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<qint64> MacUpdateController::installedBuild(const Bundle &bundle)
{
    const auto text = bundle.infoString(QStringLiteral("CFBundleVersion"));
    if (!text)
        return std::nullopt;
    return parseBuildNumber(*text);
}

QString MacUpdateController::installedVersion(const Bundle &bundle)
{
    return bundle.infoString(QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("未知"));
}

bool MacUpdateController::isRequired() const
{
    return m_installed && m_available && m_available->minimumSupportedVersionCode &&
           *m_installed < *m_available->minimumSupportedVersionCode;
}

} // namespace veltrano
