#pragma once

#include "SecretStore.h"

namespace veltrano {

// The Secret Service (GNOME Keyring, KWallet) through libsecret's synchronous calls, one item per
// service and account in the default collection. Nothing ever falls back to a plain file.
class LibsecretStore final : public SecretStore {
public:
    std::optional<QByteArray> load(const SecretItem &item) override;
    void save(const SecretItem &item, const QByteArray &data) override;
    void remove(const SecretItem &item) override;
};

} // namespace veltrano
