#pragma once

#include "app/window/core/WindowRules.h"

#include <QObject>
#include <QString>

namespace veltrano {

// What the workspace reads besides the navigation: the messages of its banners, the update
// controller's unread flag and version, and this Mac's device name. The application adapts the
// real controllers; tests use a fake.
class WorkspaceSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The banners' messages; `page` is ignored (the workspace fills in the page it shows).
    virtual BannerInputs banners() const = 0;
    virtual bool updateUnread() const = 0;
    virtual QString version() const = 0;
    virtual QString deviceName() const = 0;

Q_SIGNALS:
    // Any of the above may have changed.
    void changed();
};

} // namespace veltrano
