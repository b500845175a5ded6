// A whole reply of the account service, status line, headers and body, as the client reads it
// from a real connection on loopback: it ends in a device list, the service's error (with its
// status and Retry-After) or a failure of ours, never anything else. Every header value is also
// read as a Retry-After: a whole decimal number with an optional sign, within an int.
#include "FuzzSupport.h"

#include "app/account/core/MacAccountAPI.h"
#include "app/account/core/MacAccountError.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

#include <QCoro/QCoroTask>

#include <cstdlib>
#include <exception>
#include <limits>
#include <utility>

using namespace veltrano;
using namespace std::chrono_literals;

namespace {

// Answers every request with the current reply, then closes the connection.
struct Service {
    QTcpServer server;
    QByteArray reply;
};

Service *service = nullptr;

void serve(QTcpSocket *socket)
{
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    const auto answer = [socket, request = std::make_shared<QByteArray>()] {
        *request += socket->readAll();
        if (!request->contains("\r\n\r\n") || request->isEmpty())
            return;
        request->clear();
        socket->write(service->reply);
        socket->disconnectFromHost();
    };
    QObject::connect(socket, &QTcpSocket::readyRead, socket, answer);
}

std::optional<int> wholeNumber(QByteArrayView value)
{
    bool negative = false;
    if (!value.isEmpty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value = value.sliced(1);
    }
    if (value.isEmpty())
        return std::nullopt;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    while (value.size() > 1 && value.front() == '0')
        value = value.sliced(1);
    if (value.size() > 10)
        return std::nullopt;
    const qint64 magnitude = QByteArray(value.data(), value.size()).toLongLong();
    const qint64 number = negative ? -magnitude : magnitude;
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(number);
}

// QCoro's waitFor never returns from a task that throws: the failure is kept here instead.
QCoro::Task<void> fetchDevices(MacAccountAPI &api, std::exception_ptr &failure)
{
    try {
        (void)co_await api.devices(QStringLiteral("token"));
    } catch (...) {
        failure = std::current_exception();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    service = new Service;
    FUZZ_EXPECT(service->server.listen(QHostAddress::LocalHost));
    QObject::connect(&service->server, &QTcpServer::newConnection, [] {
        while (QTcpSocket *socket = service->server.nextPendingConnection())
            serve(socket);
    });
    std::atexit([] { delete std::exchange(service, nullptr); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::input(data, size);
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    for (const QByteArray &line : bytes.left(headEnd < 0 ? bytes.size() : headEnd).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray value = line.mid(colon + 1).trimmed();
        FUZZ_EXPECT(MacAccountAPI::parseRetryAfter(value) == wholeNumber(value));
    }

    service->reply = bytes;
    // A client of its own for each reply: nothing of one connection reaches the next.
    MacAccountAPI api(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(service->server.serverPort())), 5s, 10s);
    std::exception_ptr failure;
    QCoro::waitFor(fetchDevices(api, failure));
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const MacAccountError &error) {
        FUZZ_EXPECT(error.status() >= 100 && error.status() <= 599);
        FUZZ_EXPECT(error.status() < 200 || error.status() > 299);
    } catch (const AppError &) {
    } catch (const SystemError &) {
    }
    return 0;
}
