#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace veltrano::test {

// A file copied from tests/data into the build tree.
QString dataPath(const QString &relative);
// The Veltrano.app bundle that the build assembled.
QString bundlePath();

QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);
// The Info.plist of a fake bundle: string members in the given order, then `extra` (raw members).
QByteArray infoPlist(const QList<std::pair<QString, QString>> &strings, const QByteArray &extra = {});
// Writes it as <bundle>/Contents/Info.plist, creating the folders.
void writeInfoPlist(const QString &bundle, const QList<std::pair<QString, QString>> &strings,
                    const QByteArray &extra = {});

// POSIX mode bits (permissions only) of a path, or -1.
int fileMode(const QString &path);

// Runs the event loop until `task` has finished (or `timeout` passed) and answers whether it did.
template <typename T>
bool finishes(const QCoro::Task<T> &task, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return QTest::qWaitFor([&task] { return task.isReady(); }, int(timeout.count()));
}

// Runs the event loop until `task` has finished and answers its value, or rethrows its error.
// Fails (throws) when it has not finished within `timeout`; unlike QCoro::waitFor it never hangs
// on a task that ended with an exception.
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
    };
    const auto outcome = std::make_shared<Outcome>();
    auto runner = [](QCoro::Task<T> awaited, std::shared_ptr<Outcome> into) -> QCoro::Task<void> {
        try {
            into->value.emplace(co_await std::move(awaited));
        } catch (...) {
            into->error = std::current_exception();
        }
        into->done = true;
    };
    auto running = runner(std::move(task), outcome);
    if (!QTest::qWaitFor([&outcome] { return outcome->done; }, int(timeout.count())))
        throw std::runtime_error("the task did not finish in time");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

namespace detail {
inline QCoro::Task<int> completion(QCoro::Task<void> task)
{
    co_await std::move(task);
    co_return 0;
}
} // namespace detail

// The same for a task without a value.
inline void await(QCoro::Task<void> task, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    await(detail::completion(std::move(task)), timeout);
}

// Turns one logging category on and keeps its messages while it exists (one at a time).
class CapturedLog {
public:
    explicit CapturedLog(const char *category);
    ~CapturedLog();
    CapturedLog(const CapturedLog &) = delete;
    CapturedLog &operator=(const CapturedLog &) = delete;

    QStringList messages() const { return m_messages; }

private:
    QByteArray m_category;
    QStringList m_messages;
    QtMessageHandler m_previous = nullptr;
};

} // namespace veltrano::test
