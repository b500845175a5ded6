#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;

namespace veltrano {

// One running instance per user and per bundle place. The instance holds the lock file
// veltrano-<key>.lock in the runtime directory and listens on veltrano-<key>.sock, where <key> is
// the first 16 hexadecimal digits of SHA-256("<uid>" NUL "<canonical bundle path>"): a copy of the
// application at another place has another key and is never substituted.
//
// A message is a 4-byte big-endian length and a UTF-8 JSON object {"argv": [...]}, the arguments
// after the program name; the instance answers one byte 0x01 once it has taken them. Both ends
// refuse a peer of another user.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 kMaximumMessageBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds kAnswerTimeout{5000};

    enum class Delivery { delivered, noInstance };

    explicit SingleInstance(QString bundlePath, QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString key(uint uid, const QString &bundlePath);
    static QString lockPath(const QString &bundlePath);
    static QString socketPath(const QString &bundlePath);

    // Takes the lock and listens. False when another instance of this bundle holds the lock;
    // throws SystemError when the runtime directory or the socket cannot be used.
    bool listen();
    bool isListening() const;

    // Hands `arguments` to the instance of the bundle at `bundlePath` and waits for its answer,
    // at most `timeout` in all. While the lock is held but nothing listens yet (the instance is
    // starting), it tries again. noInstance when nobody holds the lock; SystemError on a refused
    // peer, a closed connection or no answer in time.
    static Delivery send(const QString &bundlePath, const QStringList &arguments,
                         std::chrono::milliseconds timeout = kAnswerTimeout);

    // Opens `url` with the application at `bundlePath` and no other copy: delivered to its running
    // instance, else its executable is started with the URL as its argument. Throws SystemError,
    // and starts nothing, when an instance holds the lock but does not answer within `timeout`.
    static void openUrl(const QString &bundlePath, const QString &url,
                        std::chrono::milliseconds timeout = kAnswerTimeout);

    // The arguments of one message body, or none when it is not {"argv": [strings...]}.
    static std::optional<QStringList> decodeArguments(const QByteArray &body);

Q_SIGNALS:
    // A later launch of the same bundle handed over its arguments.
    void argumentsReceived(const QStringList &arguments);

private:
    struct Connection;
    void accept();
    void readFrom(int fd);
    void drop(int fd);

    QString m_bundlePath;
    // Where this instance listens, fixed when it started: the destructor must neither recompute it
    // (the runtime directory check may throw) nor follow a changed environment.
    QString m_socketPath;
    int m_lock = -1;
    int m_listener = -1;
    QSocketNotifier *m_acceptor = nullptr;
    std::map<int, std::unique_ptr<Connection>> m_connections;
};

} // namespace veltrano
