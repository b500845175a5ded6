#pragma once

#include "app/window/types/WindowPage.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace veltrano {

class MainWindowNavigation;

// A look at every page of the running application: shows each page of the main window in turn
// and saves the window as "run-page-<page>.png" into a folder. Asked for by scripts/run.sh through
// VELTRANO_PAGE_SCREENSHOTS; ends by itself after the last page.
class PageScreenshots final : public QObject {
    Q_OBJECT
public:
    static constexpr auto kEnvironmentVariable = "VELTRANO_PAGE_SCREENSHOTS";
    // The file name part of each page.
    static QString fileName(WindowPage page);

    // `navigation` is the window's and must outlive this object.
    PageScreenshots(QWidget *window, MainWindowNavigation &navigation, QString directory,
                    QObject *parent = nullptr);

private:
    void next();

    QPointer<QWidget> m_window;
    MainWindowNavigation &m_navigation;
    QString m_directory;
    qsizetype m_index = 0;
    QTimer m_settle; // pages load in the background; each gets a moment before it is saved
};

} // namespace veltrano
