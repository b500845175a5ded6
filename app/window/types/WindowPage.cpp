#include "app/window/types/WindowPage.h"

namespace veltrano {

QString title(WindowPage page)
{
    switch (page) {
    case WindowPage::account: return QStringLiteral("账号");
    case WindowPage::connection: return QStringLiteral("设备");
    case WindowPage::agents: return QStringLiteral("agent");
    case WindowPage::projects: return QStringLiteral("项目");
    case WindowPage::settings: return QStringLiteral("设置");
    case WindowPage::about: return QStringLiteral("关于");
    }
    return {};
}

QString symbol(WindowPage page)
{
    switch (page) {
    case WindowPage::account: return QStringLiteral("person.crop.circle");
    case WindowPage::connection: return QStringLiteral("laptopcomputer.and.iphone");
    case WindowPage::agents: return QStringLiteral("square.3.layers.3d");
    case WindowPage::projects: return QStringLiteral("folder");
    case WindowPage::settings: return QStringLiteral("gearshape");
    case WindowPage::about: return QStringLiteral("info.circle");
    }
    return {};
}

bool requiresSignIn(WindowPage page)
{
    return page == WindowPage::account || page == WindowPage::connection;
}

std::optional<WindowPage> windowPage(const QString &text)
{
    for (const WindowPage page : allWindowPages()) {
        if (title(page) == text)
            return page;
    }
    return std::nullopt;
}

const QList<WindowPage> &allWindowPages()
{
    static const QList<WindowPage> pages{WindowPage::account,  WindowPage::connection, WindowPage::agents,
                                         WindowPage::projects, WindowPage::settings,   WindowPage::about};
    return pages;
}

const QList<WindowPage> &primaryPages()
{
    static const QList<WindowPage> pages = [] {
        QList<WindowPage> result = allWindowPages();
        result.removeAll(WindowPage::about);
        return result;
    }();
    return pages;
}

} // namespace veltrano
