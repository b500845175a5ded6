#include "LibsecretStore.h"

#include "Clock.h"
#include "Errors.h"

#include <QAbstractEventDispatcher>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <libsecret/secret.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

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

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Cancellable = std::unique_ptr<GCancellable, ObjectUnref>;
using Result = std::unique_ptr<GAsyncResult, ObjectUnref>;

bool qtRunsGlib()
{
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
}

// Runs GLib's default main context from Qt's loop, for a Qt started without GLib: it dispatches
// what is ready and then waits on the context's own descriptors and timeout.
class ContextPump {
public:
    // Never destroyed: a call that ends inside a turn must not take the pump with it.
    static ContextPump &instance()
    {
        static auto *pump = new ContextPump;
        return *pump;
    }

    // Runs while at least one call waits.
    void hold()
    {
        if (m_holds++ == 0)
            turn();
    }
    void release()
    {
        if (--m_holds > 0)
            return;
        m_timer.stop();
        m_notifiers.clear();
    }

    class Hold {
    public:
        Hold() : m_on(!qtRunsGlib())
        {
            if (m_on)
                instance().hold();
        }
        ~Hold()
        {
            if (m_on)
                instance().release();
        }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        bool m_on;
    };

private:
    ContextPump()
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { turn(); });
    }

    void turn()
    {
        GMainContext *context = g_main_context_default();
        while (m_holds > 0 && g_main_context_iteration(context, FALSE)) {
        }
        m_notifiers.clear();
        if (m_holds == 0)
            return;
        if (!g_main_context_acquire(context)) {
            m_timer.start(kLookAgain); // another thread runs it for now
            return;
        }
        gint priority = 0;
        g_main_context_prepare(context, &priority);
        std::array<GPollFD, 16> fds{};
        gint timeout = -1;
        const gint count = g_main_context_query(context, priority, &timeout, fds.data(), gint(fds.size()));
        g_main_context_release(context);
        for (gint i = 0; i < std::min<gint>(count, gint(fds.size())); ++i) {
            const auto type = (fds[i].events & G_IO_OUT) ? QSocketNotifier::Write : QSocketNotifier::Read;
            auto notifier = std::make_unique<QSocketNotifier>(fds[i].fd, type);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                             [this] { QTimer::singleShot(0, &m_timer, [this] { turn(); }); });
            m_notifiers.push_back(std::move(notifier));
        }
        // Answers handed over from GDBus's own thread do not always wake the descriptors above:
        // look again soon while the call waits.
        m_timer.start(timeout >= 0 && timeout < kLookAgain ? timeout : kLookAgain);
    }

    static constexpr int kLookAgain = 20; // milliseconds

    int m_holds = 0;
    QTimer m_timer;
    std::vector<std::unique_ptr<QSocketNotifier>> m_notifiers;
};

// One libsecret call in flight. A stop resumes the awaiting frame at once and cancels the call;
// libsecret still answers later, and then the answer is only dropped.
struct Call {
    Result result;
    Suspension *waiting = nullptr;
};

void finished(GObject *, GAsyncResult *result, gpointer data)
{
    const std::unique_ptr<std::shared_ptr<Call>> owner(static_cast<std::shared_ptr<Call> *>(data));
    const std::shared_ptr<Call> call = *owner;
    call->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
    if (call->waiting)
        call->waiting->wake();
}

// `start(cancellable, callback, data)` begins one asynchronous libsecret call; its result is
// awaited here.
template <typename Start> QCoro::Task<Result> awaitCall(Start start, std::stop_token stop)
{
    if (stop.stop_requested())
        throw Cancelled();
    const Cancellable cancellable(g_cancellable_new());
    const auto call = std::make_shared<Call>();
    const ContextPump::Hold pumping;
    start(cancellable.get(), &finished, new std::shared_ptr<Call>(call));
    if (!call->result) {
        Suspension suspension(stop);
        call->waiting = &suspension;
        const auto leave = qScopeGuard([&] {
            call->waiting = nullptr;
            if (!call->result)
                g_cancellable_cancel(cancellable.get());
        });
        co_await suspension.wait();
    }
    co_return std::move(call->result);
}

} // namespace

QCoro::Task<std::optional<QByteArray>> LibsecretStore::load(SecretItem item, std::stop_token stop)
{
    const QByteArray service = item.service.toUtf8();
    const QByteArray account = item.account.toUtf8();
    const Attributes attributes = attributesOf(service, account);
    // Not secret_password_lookup: it answers "no such item" for an item whose collection stays
    // locked, which would read a locked keyring as signed out.
    const auto flags = SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    const auto start = [&](GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_service_search(nullptr, schema(), attributes.get(), flags, cancellable, callback, data);
    };
    const Result result = co_await awaitCall(start, stop);
    GError *error = nullptr;
    const ItemList found(secret_service_search_finish(nullptr, result.get(), &error));
    if (error)
        fail(error);
    if (!found)
        co_return std::nullopt;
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
    co_return QByteArray(data, qsizetype(length));
}

QCoro::Task<void> LibsecretStore::save(SecretItem item, QByteArray data, std::stop_token stop)
{
    const QByteArray service = item.service.toUtf8();
    const QByteArray account = item.account.toUtf8();
    const QByteArray label = QStringLiteral("Veltrano %1 (%2)").arg(item.account, item.service).toUtf8();
    const Attributes attributes = attributesOf(service, account);
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(data.constData(), gssize(data.size()), "application/json"));
    // Storing with the same attributes replaces the existing item's secret.
    const auto start = [&](GCancellable *cancellable, GAsyncReadyCallback callback, gpointer user) {
        secret_password_storev_binary(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                      label.constData(), value.get(), cancellable, callback, user);
    };
    const Result result = co_await awaitCall(start, stop);
    GError *error = nullptr;
    const gboolean stored = secret_password_store_finish(result.get(), &error);
    if (error || !stored)
        fail(error);
}

QCoro::Task<void> LibsecretStore::remove(SecretItem item, std::stop_token stop)
{
    const QByteArray service = item.service.toUtf8();
    const QByteArray account = item.account.toUtf8();
    const Attributes attributes = attributesOf(service, account);
    SecretSearchFlags flags = SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    const auto search = [&](GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_service_search(nullptr, schema(), attributes.get(), flags, cancellable, callback, data);
    };
    const auto clear = [&](GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_password_clearv(schema(), attributes.get(), cancellable, callback, data);
    };
    GError *error = nullptr;
    // Clearing skips items of a locked collection without a word: offer the unlock first, and
    // fail when an item is still there afterwards, so that a sign-out never leaves a session behind.
    const Result offeredResult = co_await awaitCall(search, stop);
    const ItemList offered(secret_service_search_finish(nullptr, offeredResult.get(), &error));
    if (error)
        fail(error);
    const Result cleared = co_await awaitCall(clear, stop);
    secret_password_clear_finish(cleared.get(), &error);
    if (error)
        fail(error);
    flags = SECRET_SEARCH_ALL;
    const Result leftResult = co_await awaitCall(search, stop);
    const ItemList left(secret_service_search_finish(nullptr, leftResult.get(), &error));
    if (error)
        fail(error);
    if (left)
        failLocked();
}

} // namespace veltrano
