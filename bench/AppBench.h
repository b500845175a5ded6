#pragma once

// What the benchmarks of Veltrano as a whole process share: the account-service stand-in, a signed-in
// session in the keychain, Veltrano's environment and children ended on every way out.
#include "app/account/types/MacStoredSession.h"

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <optional>

namespace veltrano::bench {

// Unwinds to main, so that every child started so far is ended on the way out.
[[noreturn]] void fail(const char *what);

// SIGTERM, then SIGKILL when the process has not ended after 30 s.
void end(QProcess &process);

// A child process ended with SIGTERM on every way out of its scope: Veltrano then stops its host
// service, which a SIGKILL would leave running.
class Child : public QProcess {
public:
    ~Child() override { end(*this); }
};

// Runs `action` on every way out of its scope.
class Finally {
public:
    explicit Finally(std::function<void()> action) : m_action(std::move(action)) {}
    ~Finally() { m_action(); }
    Finally(const Finally &) = delete;
    Finally &operator=(const Finally &) = delete;

private:
    std::function<void()> m_action;
};

// A JSON request to a local stand-in: GET, or POST of `body` when given.
QJsonDocument requestJson(const QString &url, const std::optional<QJsonObject> &body = std::nullopt);

// Starts the account-service stand-in on a free port in `process` and returns its origin.
QString startAccountStandIn(Child &process);

// Signs `email` in at the stand-in with a one-time code.
MacStoredSession signInAtStandIn(const QString &origin, const QString &email);

// Veltrano's environment with its home, runtime and data folders under `root`, against `origin`.
QProcessEnvironment veltranoEnvironment(const QString &root, const QString &origin);

// Runs a keychain call to its end; libsecret answers through the event loop.
void finish(QCoro::Task<void> call);

} // namespace veltrano::bench
