#pragma once

#include "platform/ChangeBatch.h"
#include "shared/HostConfiguration.h"

#include <QObject>
#include <QString>

#include <optional>

namespace veltrano {

class SettingsPageSource;

// The settings page's edit buffer and its expanded and help states. The window keeps one for its
// whole life, so edits that were not saved survive switching pages.
class SettingsDraft : public QObject {
    Q_OBJECT
public:
    // `configuration`: the host controller's configuration when the window is created.
    explicit SettingsDraft(HostConfiguration configuration, QObject *parent = nullptr);

    const HostConfiguration &draft() const { return m_draft; }

    // A path field's text: the stored value, or "" for none.
    static QString pathText(const std::optional<QString> &path);
    // What typing `text` stores: none for "", else the text exactly as typed.
    static std::optional<QString> pathValue(const QString &text);

    QString codexBinText() const { return pathText(m_draft.codexBin); }
    QString claudeBinText() const { return pathText(m_draft.claudeBin); }
    void setCodexBinText(const QString &text);
    void setClaudeBinText(const QString &text);

    bool showingAgentPaths() const { return m_showingAgentPaths; }
    void setShowingAgentPaths(bool showing);
    bool showingAgentPathsHelp() const { return m_showingAgentPathsHelp; }
    void setShowingAgentPathsHelp(bool showing);

    // The save action: after a successful save the draft becomes what was stored; after a failure
    // it keeps the typed text. Answers whether the paths were saved.
    bool save(SettingsPageSource &source);

Q_SIGNALS:
    void changed();

private:
    void setDraft(HostConfiguration draft);

    ChangeBatch m_changes{[this] { Q_EMIT changed(); }};
    HostConfiguration m_draft;
    bool m_showingAgentPaths = true;
    bool m_showingAgentPathsHelp = false;
};

} // namespace veltrano
