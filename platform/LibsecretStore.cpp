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

// An item that exists but stays locked (the user did not unlock its collection).
[[noreturn]] void failLocked()
{
    const int code = SECRET_ERROR_IS_LOCKED;
    throw SystemError(kSecretStoreDomain, code, QStringLiteral("无法访问钥匙串（错误码 %1）。").arg(code));
}

struct AttributesUnref {
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, AttributesUnref>;

Attributes attributesOf(const QByteArray &service, const QByteArray &account)
{
    return Attributes(secret_attributes_build(schema(), "service", service.constData(), "account",
                                              account.constData(), nullptr));
}

struct ItemsFree {
    void operator()(GList *items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemsFree>;

} // namespace

std::optional<QByteArray> LibsecretStore::load(const SecretItem &item)
{
    const QByteArray service = item.service.toUtf8();
    const QByteArray account = item.account.toUtf8();
    const Attributes attributes = attributesOf(service, account);
    GError *error = nullptr;
    // Not secret_password_lookup: it answers "no such item" for an item whose collection stays
    // locked, which would read a locked keyring as signed out.
    const auto flags = SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    const ItemList found(
        secret_service_search_sync(nullptr, schema(), attributes.get(), flags, nullptr, &error));
    if (error)
        fail(error);
    if (!found)
        return std::nullopt;
    auto *first = static_cast<::SecretItem *>(found.get()->data);
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(first));
    if (!value) {
        if (secret_item_get_locked(first))
            failLocked();
        // Unlocked, yet the service handed over no secret for it.
        throw SystemError(kSecretResultDomain, 0, QStringLiteral("钥匙串没有交出这一项的密码数据。"));
    }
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
    const Attributes attributes = attributesOf(service, account);
    GError *error = nullptr;
    // Clearing skips items of a locked collection without a word: offer the unlock first, and
    // fail when an item is still there afterwards, so that a sign-out never leaves a session behind.
    const ItemList offered(secret_service_search_sync(
        nullptr, schema(), attributes.get(), SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
        nullptr, &error));
    if (error)
        fail(error);
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.constData(), "account",
                               account.constData(), nullptr);
    if (error)
        fail(error);
    const ItemList left(
        secret_service_search_sync(nullptr, schema(), attributes.get(), SECRET_SEARCH_ALL, nullptr, &error));
    if (error)
        fail(error);
    if (left)
        failLocked();
}

} // namespace veltrano
