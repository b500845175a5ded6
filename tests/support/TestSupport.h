#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <concepts>
#include <exception>
#include <memory>
#include <optional>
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

// Where a helper was called from, so that its failure is reported at the caller's line. Used as a
// default argument (`CallSite where = CallSite::here()`); clang 14 with libstdc++ 12 has no
// std::source_location.
struct CallSite {
    const char *file;
    int line;

    static constexpr CallSite here(const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        return {file, line};
    }
};

// How long a test waits for what depends on a real child process (a Node.js script, a fake tool,
// the application itself). Generous: on a machine loaded several times over its cores a child may
// take many seconds to start, and a niced one longer. Only a failing test ever waits this long.
inline constexpr std::chrono::milliseconds kChildLimit = std::chrono::seconds(60);
// The same in milliseconds, for QTRY_*_WITH_TIMEOUT, QTest::qWaitFor and QSignalSpy::wait.
inline constexpr int kChildLimitMs = int(kChildLimit.count());

// Runs the event loop until `task` has finished (or `timeout` passed) and answers whether it did.
template <typename T>
bool finishes(const QCoro::Task<T> &task, std::chrono::milliseconds timeout = kChildLimit)
{
    return QTest::qWaitFor([&task] { return task.isReady(); }, int(timeout.count()));
}

// Runs the event loop until `task` has finished and answers its value, or rethrows its error; unlike
// QCoro::waitFor it never hangs on a task that ended with an exception.
// One that has not finished within `timeout` fails the test where it was awaited and answers none,
// on which the test leaves (QVERIFY): QtTest would end the whole program on an exception out of a
// test function. The task is left to run to its end.
template <typename T>
std::optional<T> tryAwait(QCoro::Task<T> task, std::chrono::milliseconds timeout = kChildLimit,
                          CallSite where = CallSite::here())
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
    // A task still running when this goes lives on: it finishes into `outcome`, which it shares.
    auto running = runner(std::move(task), outcome);
    if (!QTest::qWaitFor([&outcome] { return outcome->done; }, int(timeout.count()))) {
        const QByteArray message =
            "the task did not finish within " + QByteArray::number(timeout.count()) + " ms";
        QTest::qFail(message.constData(), where.file, where.line);
        return std::nullopt;
    }
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(outcome->value);
}

// The value itself, for a T that has an empty one: after such a failure it answers T{}, and the test
// leaves at its first check that T{} fails (QTRY waits end at once in a test that has failed).
template <std::default_initializable T>
T await(QCoro::Task<T> task, std::chrono::milliseconds timeout = kChildLimit,
        CallSite where = CallSite::here())
{
    std::optional<T> value = tryAwait(std::move(task), timeout, where);
    return value ? std::move(*value) : T{};
}

namespace detail {
inline QCoro::Task<int> completion(QCoro::Task<void> task)
{
    co_await std::move(task);
    co_return 0;
}
} // namespace detail

// The same for a task without a value.
inline void await(QCoro::Task<void> task, std::chrono::milliseconds timeout = kChildLimit,
                  CallSite where = CallSite::here())
{
    tryAwait(detail::completion(std::move(task)), timeout, where);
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
