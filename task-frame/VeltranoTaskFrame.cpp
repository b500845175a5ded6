#include "task-frame/VeltranoTaskFrame.h"

#include "task-frame/AccessibilityTree.h"
#include "task-frame/FrameEncoding.h"
#include "task-frame/FramePipeline.h"
#include "task-frame/SelectionPrompt.h"
#include "task-frame/Shareability.h"

#include <QApplication>
#include <QFile>

#include <memory>
#include <unistd.h>

namespace veltrano {

namespace {

std::optional<qint64> bootTimeSeconds()
{
    QFile file(QStringLiteral("/proc/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("btime "))
            continue;
        bool ok = false;
        const qint64 seconds = line.mid(6).trimmed().toLongLong(&ok);
        if (ok)
            return seconds;
    }
    return std::nullopt;
}

std::optional<qint64> startTicks(qint32 processId)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(processId));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.readAll();
    // The command name may itself hold ")" and blanks; the fields start after the last ")".
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    constexpr int startTimeIndex = 22 - 3; // field 22, counted from field 3 (the state)
    if (fields.size() <= startTimeIndex)
        return std::nullopt;
    bool ok = false;
    const qint64 ticks = fields[startTimeIndex].toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return ticks;
}

} // namespace

std::vector<CandidateWindow> VeltranoTaskFrame::windows(WindowServer &server, const QString &bundleIdentifier)
{
    std::vector<CandidateWindow> result;
    for (CandidateWindow &window : server.clientWindows()) {
        if (window.owner && window.owner->bundleIdentifier == bundleIdentifier && window.layerZero &&
            window.onScreen && window.width >= kMinimumWidth && window.height >= kMinimumHeight)
            result.push_back(std::move(window));
    }
    return result;
}

std::optional<QString> VeltranoTaskFrame::processStart(qint32 processId)
{
    if (processId <= 0)
        return std::nullopt;
    const auto ticks = startTicks(processId);
    const auto boot = bootTimeSeconds();
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (!ticks || !boot || ticksPerSecond <= 0)
        return std::nullopt;
    const qint64 milliseconds = *boot * 1000 + *ticks * 1000 / ticksPerSecond;
    return QString::number(milliseconds);
}

std::optional<int> VeltranoTaskFrame::choose(const CaptureRequest &request,
                                             const std::vector<CandidateWindow> &candidates)
{
    if (request.windowId) {
        for (int i = 0; i < int(candidates.size()); ++i) {
            if (QString::number(candidates[std::size_t(i)].windowId) == *request.windowId)
                return i;
        }
        return std::nullopt;
    }
    if (candidates.size() == 1)
        return 0;
    if (candidates.size() < 2 || !request.allowSelection)
        return std::nullopt;

    std::vector<std::optional<QString>> titles;
    for (const CandidateWindow &candidate : candidates)
        titles.push_back(candidate.title);
    // The one place the tool shows anything: the application object lives for the prompt only. It
    // always uses the X display the windows were found on, whatever QT_QPA_PLATFORM names (another
    // platform aborts or shows the prompt where nobody sees it).
    std::unique_ptr<QApplication> application;
    if (!QCoreApplication::instance()) {
        static int argc = 3;
        static char name[] = "VeltranoTaskFrame";
        static char platformOption[] = "-platform";
        static char platform[] = "xcb";
        static char *argv[] = {name, platformOption, platform, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
    }
    return SelectionPrompt::ask(titles);
}

std::optional<CandidateWindow> VeltranoTaskFrame::findAgain(WindowServer &server,
                                                            const QString &bundleIdentifier, quint32 windowId,
                                                            qint32 processId)
{
    for (CandidateWindow &window : windows(server, bundleIdentifier)) {
        if (window.windowId == windowId && window.owner && window.owner->processId == processId)
            return std::move(window);
    }
    return std::nullopt;
}

std::optional<CapturedFrame> VeltranoTaskFrame::capture(const CaptureRequest &request, WindowServer &server)
{
    if (request.appId.isEmpty() || !screenCaptureGranted())
        return std::nullopt;
    // Made first: its thread is up and waiting long before the window's image is read.
    FrameWorker worker;
    // Every shareability check would refuse: never ask the user for a window that cannot be sent.
    if (!AccessibilityTree::reachable())
        return std::nullopt;

    const std::vector<CandidateWindow> candidates = windows(server, request.appId);
    const auto index = choose(request, candidates);
    if (!index)
        return std::nullopt;
    const CandidateWindow &chosen = candidates[std::size_t(*index)];
    if (!chosen.owner)
        return std::nullopt;
    const OwningApplication application = *chosen.owner;
    const auto startedAt = processStart(application.processId);
    if (!startedAt)
        return std::nullopt;
    if (request.processId && *request.processId != application.processId)
        return std::nullopt;
    if (request.processStartedAt && *request.processStartedAt != *startedAt)
        return std::nullopt;
    if (!canShare(chosen, server))
        return std::nullopt;

    // Found again right before the image, and once more after it: the window may have closed,
    // changed owner, or shown a password sheet meanwhile.
    const auto before = findAgain(server, request.appId, chosen.windowId, application.processId);
    if (!before)
        return std::nullopt;
    const QSize windowSize(before->width, before->height);
    // Made before the read: the encoder waits for the first rows.
    FramePipeline pipeline(worker, windowSize);
    if (processStart(application.processId) != startedAt || !canShare(*before, server))
        return std::nullopt;
    // A pipeline that reads the rows once takes them from a small ring of strips.
    const auto image = server.grab(
        before->windowId, FramePipeline::readsRowsOnce(windowSize) ? RowBuffer::ring : RowBuffer::whole);
    if (!image)
        return std::nullopt;
    // A window resized since it was found again has changed: no frame.
    if (image->size() != windowSize)
        return std::nullopt;
    const QSize size = frameSize(windowSize);
    if (size.isEmpty())
        return std::nullopt;
    // Read, scaled and encoded in place and at once: the scaler reads each strip of the image where
    // the server put it as soon as it is there, the encoder each group of rows once scaled.
    if (!pipeline.read(image->arrivingPixels(), [&](int rows) { return image->awaitRows(rows); }))
        return std::nullopt;

    // The encoder may still be at work: its JPEG is used only when the window passes again.
    const auto after = findAgain(server, request.appId, before->windowId, application.processId);
    if (!after || processStart(application.processId) != startedAt || !canShare(*after, server))
        return std::nullopt;
    const auto jpeg = pipeline.jpeg();
    if (!jpeg)
        return std::nullopt;

    CapturedFrame frame;
    frame.windowId = QString::number(before->windowId);
    frame.processId = application.processId;
    frame.processStartedAt = *startedAt;
    frame.source = application.applicationName;
    frame.mime = QStringLiteral("image/jpeg");
    frame.data = *jpeg;
    return frame;
}

std::optional<QByteArray> VeltranoTaskFrame::encode(const PixelView &pixels)
{
    return encodeJpeg(pixels);
}

} // namespace veltrano
