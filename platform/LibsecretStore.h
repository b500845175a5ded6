#pragma once

#include "SecretStore.h"

namespace veltrano {

// The Secret Service (GNOME Keyring, KWallet) through libsecret's asynchronous calls, one item per
// service and account in the default collection. Nothing ever falls back to a plain file.
// libsecret answers on GLib's default main context, which Qt's event loop runs; where Qt was
// started without GLib (QT_NO_GLIB), the store drives that context itself while a call waits.
class LibsecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QByteArray>> load(SecretItem item, std::stop_token stop) override;
    QCoro::Task<void> save(SecretItem item, QByteArray data, std::stop_token stop) override;
    QCoro::Task<void> remove(SecretItem item, std::stop_token stop) override;
};

} // namespace veltrano
