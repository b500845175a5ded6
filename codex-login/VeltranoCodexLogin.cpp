/*
 * Runs one pass under an exclusive flock on a lock file in the data directory, held by a
 * descriptor owner whose destruction releases it. It deletes the runner's leftover output files,
 * then lets prepare() choose a state. Any state but prepared withdraws this session's earlier
 * claim through restoreEnvironment(), and record() writes the state. On an exception the status
 * becomes unavailable, the withdrawal still runs, and the first error is rethrown unless the
 * withdrawal throws its own.
 */
#include "VeltranoCodexLogin.h"

#include "platform/Errors.h"
#include "shared/AppError.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace veltrano {

namespace {

const QString kCannotLock = QStringLiteral("无法锁定 Codex 登录设置。");

// The lock's descriptor; closing it releases the lock.
class LockDescriptor {
public:
    explicit LockDescriptor(int fd) : m_fd(fd) {}
    ~LockDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LockDescriptor(const LockDescriptor &) = delete;
    LockDescriptor &operator=(const LockDescriptor &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

int openLock(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    do {
        // O_NOFOLLOW makes the open fail rather than follow a symlink at the lock path, and
        // O_CLOEXEC keeps the descriptor out of the runner's children; an interrupted call is
        // retried.
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw AppError(kCannotLock);
    return fd;
}

void lockExclusively(int fd)
{
    int result = 0;
    do {
        // Blocks until another pass closes its descriptor; only EINTR retries, any other error
        // throws.
        result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        throw AppError(kCannotLock);
}

// Output files of the command runner that a pass ended by force left behind. Only called under
// the lock, when no other pass can be using one.
void removeStaleOutputFiles(const AppData &data)
{
    const QString prefix = QStringLiteral(".codex-login-");
    const QDir directory(data.directory());
    const QStringList names = directory.entryList(
        {prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : names) {
        // A name whose rest after the prefix does not parse as a UUID is skipped, e.g.
        // ".codex-login-notes"; unlink failures are ignored.
        if (QUuid::fromString(QStringView(name).sliced(prefix.size())).isNull())
            continue; // not one of ours
        ::unlink(QFile::encodeName(directory.filePath(name)).constData());
    }
}

} // namespace

VeltranoCodexLogin::VeltranoCodexLogin(AppData data, QString session, Bundle bundle, QString home)
    : m_data(data), m_session(std::move(session)), m_bundle(std::move(bundle)), m_home(std::move(home)),
      m_runner(std::move(data))
{
}

void VeltranoCodexLogin::reconcile() const
{
    m_data.prepare();
    const LockDescriptor lock(openLock(m_data.file(QStringLiteral("codex-login.lock"))));
    lockExclusively(lock.fd());
    removeStaleOutputFiles(m_data);
    try {
        const State state = prepare();
        // Short of prepared, the session variable must not keep a value this session published
        // earlier.
        if (state != State::prepared)
            restoreEnvironment();
        record(state);
    } catch (...) {
        // Captured before the nested try, so an exception from record() cannot take its place.
        const std::exception_ptr first = std::current_exception();
        try {
            record(State::unavailable);
        } catch (...) {
            // The exit status still reports the failure.
        }
        // A failure of the withdrawal replaces the first error.
        restoreEnvironment();
        std::rethrow_exception(first);
    }
}

void VeltranoCodexLogin::record(State state) const
{
    const CodexLoginState::Result result{m_session, state};
    AppData::writePrivate(result.encode(), m_data.codexLoginStatus(), 0600);
}

void VeltranoCodexLogin::restoreEnvironment() const
{
    const QString ownershipPath = m_data.codexLoginOwnership();
    // No ownership record means this session published nothing to withdraw.
    if (!QFile::exists(ownershipPath))
        return;
    QFile file(ownershipPath);
    if (!file.open(QIODevice::ReadOnly))
        throw SystemError::posix(EIO, QStringLiteral("无法读取 Codex 登录记录"));
    const auto ownership = CodexLoginState::Ownership::decode(file.readAll());
    file.close();

    const QString &variable = CodexLoginState::variable;
    const auto current = m_runner.getenv(variable);
    // change() is asked with no wanted value and the recorded ownership; only an unset answer
    // clears the variable.
    if (CodexLoginState::change(current, std::nullopt, ownership, m_session) ==
        CodexLoginState::Change::unset) {
        m_runner.unsetenv(variable);
        const auto after = m_runner.getenv(variable);
        // If the recorded value is still there after unsetting, this throws before the record is
        // removed, so a later pass can retry the withdrawal.
        if (after == ownership.value)
            throw AppError(QStringLiteral("无法清理 Codex 登录环境。"));
    }
    // Also reached when change() answers anything but unset, so the record is dropped once it has
    // been checked.
    AppData::removeIfPresent(ownershipPath);
}

} // namespace veltrano
