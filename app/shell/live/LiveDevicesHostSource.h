#pragma once

#include "app/account-pages/core/DevicesHostSource.h"

namespace veltrano {

class HostController;

// The source over the application's host controller, which must outlive it.
class LiveDevicesHostSource final : public DevicesHostSource {
    Q_OBJECT
public:
    explicit LiveDevicesHostSource(HostController &host, QObject *parent = nullptr);

    Snapshot snapshot() const override;
    bool hasLog() const override;
    void pauseConnection() override;
    void resumeConnection() override;
    void openLog() override;

private:
    HostController &m_host;
};

} // namespace veltrano
