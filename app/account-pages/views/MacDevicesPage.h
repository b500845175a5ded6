#pragma once

#include "app/account-pages/core/AccountPageSource.h"
#include "app/account-pages/core/DevicesHostSource.h"
#include "app/account-pages/core/DevicesPageViewState.h"
#include "ui/ConfirmationSheet.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace veltrano {

namespace ui {
class MenuButton;
class RenderScheduler;
} // namespace ui

class DeviceRowWidget;

// The connection page: the account's device directory (this Mac first, then the other
// computers, then the phones) with unbind and disconnect, and the connection-service section
// with its status line, its one button and the menu that opens the service log.
class MacDevicesPage final : public QWidget {
    Q_OBJECT
public:
    // Both sources must outlive the page.
    MacDevicesPage(AccountPageSource &account, DevicesHostSource &host, QWidget *parent = nullptr);
    ~MacDevicesPage() override;

    const std::optional<DevicesPageViewState> &shown() const { return m_shown; }
    // Renders a pending change at once (first display, tests, benchmarks).
    void renderNow();
    // How many row widgets were made (tests: a render that changed nothing makes none).
    int rowsCreated() const { return m_rowsCreated; }
    // The row widgets in their order.
    QList<DeviceRowWidget *> rows() const;

    // The connection-service button as shown now.
    QPushButton *serviceButton() const;

    // The open confirmations, if any.
    ui::MacConfirmationSheet *unbinding() const { return m_unbinding; }
    ui::MacConfirmationSheet *disconnecting() const { return m_disconnecting; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void build();
    void paintSymbols();
    void render();
    void renderRows(const DevicesPageViewState &state);
    void runServiceButton();
    void confirmUnbind(const DeviceRow &row);
    void confirmDisconnect(const MacAccountDevices::Controller &phone);

    // A device's row, kept by its identity and occurrence and updated in place.
    struct Row {
        QString key;
        QWidget *container = nullptr;
        QWidget *divider = nullptr;
        DeviceRowWidget *view = nullptr;
    };
    Row makeRow();

    AccountPageSource &m_account;
    DevicesHostSource &m_host;
    ui::RenderScheduler *m_scheduler = nullptr;
    std::optional<DevicesPageViewState> m_shown;
    int m_rowsCreated = 0;

    QWidget *m_panel = nullptr;
    QVBoxLayout *m_panelLayout = nullptr;
    QLabel *m_message = nullptr;
    QVBoxLayout *m_rowList = nullptr;
    QList<Row> m_rows;
    QWidget *m_refreshError = nullptr;
    QLabel *m_refreshErrorIcon = nullptr;
    QLabel *m_refreshErrorText = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_serviceButton = nullptr;
    QPushButton *m_prominentServiceButton = nullptr;
    ui::MenuButton *m_more = nullptr;

    QPointer<ui::MacConfirmationSheet> m_unbinding;
    QPointer<ui::MacConfirmationSheet> m_disconnecting;
};

} // namespace veltrano
