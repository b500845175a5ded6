#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace veltrano::ui {

struct FileChoice {
    enum class Kind { directory, file };
    Kind kind = Kind::directory;
    // The accept button's text.
    QString prompt;
    // What the user is asked to choose.
    QString message;
};

// Asks the user for a directory or a file, window-modal over `parent`, without blocking the event
// loop. `done` receives the chosen path, or none when cancelled; it is not called once `parent`
// has gone.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    virtual void choose(QWidget *parent, const FileChoice &choice,
                        std::function<void(std::optional<QString>)> done) = 0;
};

// The desktop's file dialog, opening in the home folder; hidden files shown.
class DialogFileChooser final : public FileChooser {
public:
    void choose(QWidget *parent, const FileChoice &choice,
                std::function<void(std::optional<QString>)> done) override;
};

} // namespace veltrano::ui
