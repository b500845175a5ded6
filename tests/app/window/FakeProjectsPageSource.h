#pragma once

#include "app/window/core/ProjectsPageSource.h"
#include "shared/AppError.h"
#include "ui/FileChooser.h"

#include <QCoro/QCoroSignal>

#include <memory>

namespace veltrano::test {

// One project request that the test answers when it likes.
class ProjectRequest : public QObject {
    Q_OBJECT
public:
    explicit ProjectRequest(ProjectCommand command) : command(std::move(command)) {}

    const ProjectCommand command;
    bool answered = false;
    QList<MacProject> reply;
    std::optional<QString> failure;

    void succeed(QList<MacProject> projects)
    {
        reply = std::move(projects);
        finish();
    }
    void fail(QString message)
    {
        failure = std::move(message);
        finish();
    }

Q_SIGNALS:
    void done();

private:
    void finish()
    {
        answered = true;
        Q_EMIT done();
    }
};

// A host controller whose project requests wait until the test answers them.
class FakeProjectsPageSource final : public ProjectsPageSource {
    Q_OBJECT
public:
    bool history = false;
    bool stopping = false;
    std::optional<QString> historyFailure;
    QStringList historyCalls;
    QList<std::shared_ptr<ProjectRequest>> requests;

    void publish() { Q_EMIT changed(); }

    // Requests not answered yet, oldest first.
    QList<std::shared_ptr<ProjectRequest>> pending() const
    {
        QList<std::shared_ptr<ProjectRequest>> open;
        for (const auto &request : requests) {
            if (!request->answered)
                open.append(request);
        }
        return open;
    }
    std::shared_ptr<ProjectRequest> last() const { return requests.isEmpty() ? nullptr : requests.last(); }
    // The command lines' tails, in the order asked.
    QStringList commands() const
    {
        QStringList lines;
        for (const auto &request : requests)
            lines.append(request->command.arguments().join(' '));
        return lines;
    }

    QCoro::Task<QList<MacProject>> projects(ProjectCommand command, std::stop_token) override
    {
        auto request = std::make_shared<ProjectRequest>(std::move(command));
        requests.append(request);
        return answer(request);
    }
    bool includeCodexHistory() const override { return history; }
    bool isStopping() const override { return stopping; }
    std::optional<QString> setCodexHistory(bool include) override
    {
        historyCalls.append(include ? "true" : "false");
        if (!historyFailure) {
            history = include;
            Q_EMIT changed();
        }
        return historyFailure;
    }

private:
    static QCoro::Task<QList<MacProject>> answer(std::shared_ptr<ProjectRequest> request)
    {
        if (!request->answered)
            co_await qCoro(request.get(), &ProjectRequest::done);
        if (request->failure)
            throw AppError(*request->failure);
        co_return request->reply;
    }
};

// A directory chooser that waits until the test chooses or cancels.
class FakeFileChooser final : public ui::FileChooser {
public:
    QList<ui::FileChoice> asked;
    std::function<void(std::optional<QString>)> pendingAnswer;

    void choose(QWidget *, const ui::FileChoice &choice,
                std::function<void(std::optional<QString>)> done) override
    {
        asked.append(choice);
        pendingAnswer = std::move(done);
    }
    void answer(std::optional<QString> folder)
    {
        auto done = std::exchange(pendingAnswer, {});
        done(std::move(folder));
    }
};

} // namespace veltrano::test
