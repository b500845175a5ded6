#include "app/window/core/SettingsDraft.h"

#include "app/window/core/SettingsPageSource.h"

namespace veltrano {

SettingsDraft::SettingsDraft(HostConfiguration configuration, QObject *parent)
    : QObject(parent), m_draft(std::move(configuration))
{
}

QString SettingsDraft::pathText(const std::optional<QString> &path)
{
    return path.value_or(QString());
}

std::optional<QString> SettingsDraft::pathValue(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void SettingsDraft::setCodexBinText(const QString &text)
{
    HostConfiguration next = m_draft;
    next.codexBin = pathValue(text);
    setDraft(std::move(next));
}

void SettingsDraft::setClaudeBinText(const QString &text)
{
    HostConfiguration next = m_draft;
    next.claudeBin = pathValue(text);
    setDraft(std::move(next));
}

void SettingsDraft::setShowingAgentPaths(bool showing)
{
    m_changes.publish(m_showingAgentPaths, showing);
}

void SettingsDraft::setShowingAgentPathsHelp(bool showing)
{
    m_changes.publish(m_showingAgentPathsHelp, showing);
}

bool SettingsDraft::save(SettingsPageSource &source)
{
    if (!source.apply(m_draft))
        return false;
    setDraft(source.configuration());
    return true;
}

void SettingsDraft::setDraft(HostConfiguration draft)
{
    m_changes.publish(m_draft, std::move(draft));
}

} // namespace veltrano
