#pragma once

#include "app/window/core/WorkspaceSource.h"

namespace veltrano::test {

// The workspace's controllers as plain fields; publish() announces a change.
class FakeWorkspaceSource final : public WorkspaceSource {
    Q_OBJECT
public:
    BannerInputs messages;
    bool unread = false;
    QString installedVersion = QStringLiteral("1.4.2 (812)");
    QString device = QStringLiteral("Lin 的 MacBook Pro");

    void publish() { Q_EMIT changed(); }

    BannerInputs banners() const override { return messages; }
    bool updateUnread() const override { return unread; }
    QString version() const override { return installedVersion; }
    QString deviceName() const override { return device; }
};

} // namespace veltrano::test
