#include "LibsecretStore.h"

#include "Errors.h"

#include <libsecret/secret.h>

#include <memory>

namespace veltrano {

namespace {

// Items carry the schema name too, so that only our own items ever match.
const SecretSchema *schema()
{
    static const SecretSchema value = {"com.veltrano.macos.GenericPassword",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
    return &value;
}

struct ErrorFree {
    void operator()(GError *error) const { g_error_free(error); }
};
struct ValueUnref {
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};

// Only the code leaves this function: a GError's message is libsecret's or D-Bus's text, never
// shown, and never logged.
[[noreturn]] void fail(GError *raw)
{
    std::unique_ptr<GError, ErrorFree> error(raw);
    const int code = error ? error->code : -1;
    throw SystemError(kSecretStoreDomain, code, QStringLiteral("无法访问钥匙串（错误码 %1）。").arg(code));
}

} // namespace

std::optional<QByteArray> LibsecretStore::load(const SecretItem &item)
{
    const QByteArray service = item.service.toUtf8();
    const QByteArray account = item.account.toUtf8();
    GError *error = nullptr;
    std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
        schema(), nullptr, &error, "service", service.constData(), "account", account.constData(), nullptr));
    if (error)
        fail(error);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar *data = secret_value_get(value.get(), &length);
    return QByteArray(data, qsizetype(length));
}

void LibsecretStore::save(const SecretItem &item, const QByteArray &data)
{
    const QByteArray service = item.service.toUtf8();
    const QByteArray account = item.account.toUtf8();
    const QByteArray label = QStringLiteral("Veltrano %1 (%2)").arg(item.account, item.service).toUtf8();
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(data.constData(), gssize(data.size()), "application/json"));
    GError *error = nullptr;
    // Storing with the same attributes replaces the existing item's secret.
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.constData(), value.get(), nullptr, &error, "service",
        service.constData(), "account", account.constData(), nullptr);
    if (error || !stored)
        fail(error);
}

void LibsecretStore::remove(const SecretItem &item)
{
    const QByteArray service = item.service.toUtf8();
    const QByteArray account = item.account.toUtf8();
    GError *error = nullptr;
    // FALSE without an error means there was nothing to remove.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.constData(), "account",
                               account.constData(), nullptr);
    if (error)
        fail(error);
}

} // namespace veltrano
