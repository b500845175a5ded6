#include "DesktopSession.h"

#include "AccessibleApplication.h"

#include "platform/Clock.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace veltrano::test {

namespace {

constexpr int kStartTimeoutMs = 30'000;
const QString kBusConnection = QStringLiteral("veltrano-test-desktop");

// Both ends close on exec; the child gets its end under a number of its own.
class Pipe {
public:
    Pipe()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            m_read = ends[0];
            m_write = ends[1];
        }
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    int readEnd() const { return m_read; }
    int writeEnd() const { return m_write; }
    void closeRead() { close(m_read); }
    void closeWrite() { close(m_write); }

    // The first line written into the pipe, once it is complete; empty when the writer ended or
    // the time ran out first.
    QByteArray firstLine(int timeoutMs) const
    {
        ::fcntl(m_read, F_SETFL, ::fcntl(m_read, F_GETFL) | O_NONBLOCK);
        QByteArray bytes;
        bool ended = false;
        const bool complete = QTest::qWaitFor(
            [&] {
                char chunk[256];
                for (;;) {
                    const ssize_t count = ::read(m_read, chunk, sizeof chunk);
                    if (count > 0) {
                        bytes.append(chunk, count);
                        continue;
                    }
                    ended = count == 0 || (errno != EAGAIN && errno != EINTR);
                    break;
                }
                return ended || bytes.contains('\n');
            },
            timeoutMs);
        const qsizetype end = bytes.indexOf('\n');
        return complete && end >= 0 ? bytes.left(end).trimmed() : QByteArray();
    }

private:
    static void close(int &descriptor)
    {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = -1;
    }

    int m_read = -1;
    int m_write = -1;
};

// Every part dies with the test process, even when that is killed: a leftover display or bus
// would outlive the run. (The services the bus started end with the bus.)
std::unique_ptr<ChildProcess> launch(ChildCommand command, QString *problem)
{
    auto child = std::make_unique<ChildProcess>(SystemClock::instance());
    const QString program = command.program;
    command.arguments =
        QStringList{QStringLiteral("--pdeathsig"), QStringLiteral("KILL"), QStringLiteral("--"), program} +
        command.arguments;
    command.program = QStringLiteral("setpriv");
    const auto started = child->start(std::move(command), {});
    if (!test::finishes(started) || !child->isRunning()) {
        *problem = program + QStringLiteral(" did not start");
        return nullptr;
    }
    return child;
}

void end(std::unique_ptr<ChildProcess> &child)
{
    if (!child)
        return;
    child->end();
    try {
        test::await(child->finished(10s, {}), 15s);
    } catch (...) {
        // Ended anyway: SIGKILL follows SIGTERM, and the child is reaped in the background.
    }
    child.reset();
}

} // namespace

DesktopSession::DesktopSession(const QString &directory) : m_directory(directory) {}

DesktopSession::~DesktopSession()
{
    stop();
}

QString DesktopSession::home() const
{
    return m_directory + QStringLiteral("/home");
}

QString DesktopSession::runtimeDirectory() const
{
    return m_directory + QStringLiteral("/run");
}

bool DesktopSession::start(QString *problem)
{
    if (!QDir().mkpath(home()) || !QDir().mkpath(runtimeDirectory()) ||
        !QFile::setPermissions(runtimeDirectory(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        *problem = QStringLiteral("cannot make the home and runtime directories");
        return false;
    }
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("HOME"), home());
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory());
    for (const char *name : {"AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY",
                             "XDG_SESSION_TYPE", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        m_environment.remove(QString::fromLatin1(name));
    return startDisplay(problem) && startBus(problem) && startAccessibilityBus(problem) &&
           startKeychain(problem);
}

std::unique_ptr<ChildProcess>
DesktopSession::launchService(const QString &program, const QStringList &arguments, const QString &logName,
                              QPair<int, int> descriptor, QString *problem) const
{
    ChildCommand command;
    command.program = program;
    command.arguments = arguments;
    command.environment = m_environment;
    command.errorFile = m_directory + QLatin1Char('/') + logName;
    command.outputLimit = 0;
    command.descriptors = {descriptor};
    return launch(std::move(command), problem);
}

bool DesktopSession::startDisplay(QString *problem)
{
    Pipe displayNumber;
    // -noreset: a server resets as its last client leaves and refuses the clients that connect
    // meanwhile, as the application does after the accessibility bus launcher has left.
    m_display =
        launchService(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp"), QStringLiteral("-noreset")},
                      QStringLiteral("xvfb.log"), {displayNumber.writeEnd(), 3}, problem);
    if (!m_display)
        return false;
    displayNumber.closeWrite();
    const QByteArray display = displayNumber.firstLine(kStartTimeoutMs);
    if (display.isEmpty()) {
        *problem = QStringLiteral("Xvfb did not report its display");
        return false;
    }
    m_environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(display));
    return true;
}

bool DesktopSession::startBus(QString *problem)
{
    // The bus hands its environment (this display) to the services it starts.
    Pipe address;
    m_bus = launchService(
        QStringLiteral("dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=3")},
        QStringLiteral("bus.log"), {address.writeEnd(), 3}, problem);
    if (!m_bus)
        return false;
    address.closeWrite();
    m_busAddress = QString::fromUtf8(address.firstLine(kStartTimeoutMs));
    if (m_busAddress.isEmpty()) {
        *problem = QStringLiteral("the session bus did not report its address");
        return false;
    }
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    if (!QDBusConnection::connectToBus(m_busAddress, kBusConnection).isConnected()) {
        *problem = QStringLiteral("cannot reach the session bus");
        return false;
    }
    return true;
}

bool DesktopSession::startAccessibilityBus(QString *problem)
{
    // Asking for its address starts the accessibility bus before the application looks for it.
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = QDBusConnection(kBusConnection).call(call, QDBus::Block, kStartTimeoutMs);
    m_accessibilityBus = reply.arguments().value(0).toString();
    if (reply.type() != QDBusMessage::ReplyMessage || m_accessibilityBus.isEmpty()) {
        *problem = QStringLiteral("the accessibility bus did not start: ") + reply.errorMessage();
        return false;
    }
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return true;
}

bool DesktopSession::startKeychain(QString *problem)
{
    // Unlocked with the password on its input: a fresh home gets a new login keyring.
    Pipe password;
    m_keychain = launchService(
        QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")},
        QStringLiteral("keyring.log"), {password.readEnd(), 0}, problem);
    if (!m_keychain)
        return false;
    password.closeRead();
    const QByteArray secret = "veltrano-desktop-session";
    if (::write(password.writeEnd(), secret.constData(), size_t(secret.size())) != secret.size()) {
        *problem = QStringLiteral("cannot hand the keychain its password");
        return false;
    }
    password.closeWrite();
    // Registered by the daemon itself, not started on demand by the bus as a locked one.
    const bool registered = QTest::qWaitFor(
        [] {
            return QDBusConnection(kBusConnection)
                .interface()
                ->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))
                .value();
        },
        kStartTimeoutMs);
    if (!registered) {
        *problem = QStringLiteral("the keychain did not come up");
        return false;
    }
    return true;
}

bool DesktopSession::startAndRead(QString *problem)
{
    if (!start(problem))
        return false;
    m_reading = AccessibleApplication::connect(m_accessibilityBus);
    if (!m_reading)
        *problem = QStringLiteral("cannot connect to the accessibility bus");
    return m_reading;
}

void DesktopSession::stop()
{
    // The reader lets go of the accessibility bus before that ends.
    if (m_reading)
        AccessibleApplication::disconnect();
    m_reading = false;
    QDBusConnection::disconnectFromBus(kBusConnection);
    end(m_keychain);
    end(m_bus);
    end(m_display);
}

} // namespace veltrano::test
