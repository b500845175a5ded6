#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QTest>

#include <chrono>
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
template<typename T>
bool finishes(const QCoro::Task<T> &task, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return QTest::qWaitFor([&task] { return task.isReady(); }, int(timeout.count()));
}

} // namespace veltrano::test
