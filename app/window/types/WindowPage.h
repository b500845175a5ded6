#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace veltrano {

// The main window's pages, in sidebar order.
enum class WindowPage { account, connection, agents, projects, settings, about };

// The page's title: the sidebar row, the welcome menu and the page header show it. It is also the
// page's raw value.
QString title(WindowPage page);
// The symbol of the page's sidebar row.
QString symbol(WindowPage page);
// True for the pages that the sign-in screen replaces while no usable account is signed in.
bool requiresSignIn(WindowPage page);
// The page whose title is exactly `title` (case-sensitive); none for any other text.
std::optional<WindowPage> windowPage(const QString &title);

// Every page in declaration order.
const QList<WindowPage> &allWindowPages();
// Every page but `about`, which sits apart at the foot of the sidebar.
const QList<WindowPage> &primaryPages();

} // namespace veltrano
