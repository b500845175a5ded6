#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QComboBox;
class QPushButton;

namespace veltrano {

// Asks the user which task window goes to the phone; the answer holds for this request only.
class SelectionPrompt : public QDialog {
    Q_OBJECT
public:
    // One entry per window title, in candidate order; no title shows "窗口".
    explicit SelectionPrompt(const std::vector<std::optional<QString>> &titles, QWidget *parent = nullptr);

    static QString itemText(int index, const std::optional<QString> &title);

    // The chosen index when the user confirmed a valid entry, else nothing.
    std::optional<int> choice() const;

    QComboBox *list() const { return m_list; }
    QPushButton *chooseButton() const { return m_choose; }
    QPushButton *cancelButton() const { return m_cancel; }

    // Runs the prompt modally in front of other applications' windows.
    static std::optional<int> ask(const std::vector<std::optional<QString>> &titles);

private:
    QComboBox *m_list = nullptr;
    QPushButton *m_choose = nullptr;
    QPushButton *m_cancel = nullptr;
    int m_count = 0;
};

} // namespace veltrano
