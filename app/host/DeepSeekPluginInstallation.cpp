/*
 * Judges and changes the bridge plug-in in DeepSeek Harness profiles. state() reads a profile's
 * package.json through Manifest::decode, turns a "file:" dependency into a local path, compares
 * that file byte for byte with a given archive and checks the installed runtime files. stage()
 * copies an archive into a folder named by its digest, and change() runs `dsh plugin` as a child
 * process, calling state() before the run to skip needless work and after it to confirm the
 * result. A separate scan walks the user's processes on a pool thread and reads each command line
 * to find the profiles that running dsh processes serve.
 */
#include "DeepSeekPluginInstallation.h"

#include "DeepSeekDesktop.h"
#include "HostLogging.h"
#include "platform/ChildProcess.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/JsonParser.h"
#include "platform/ProcessInspection.h"
#include "shared/AppData.h"
#include "shared/AppError.h"
#include "shared/HostConfiguration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QThreadPool>
#include <QUrl>

#include <QCoro/QCoroFuture>

#include <array>
#include <cerrno>
#include <memory>
#include <sys/stat.h>

namespace veltrano {

namespace {

const QString kDependencies = QStringLiteral("dependencies");
// The runtime folder is relative to a profile directory, and hasRuntime() looks for the installed
// files there.
const QString kRuntimeFolder = QStringLiteral("node_modules/veltrano-deepseek-bridge");
// Arguments and environment of one process are each read up to this size.
constexpr qsizetype kArgumentsLimit = 1024 * 1024;

// These are argument-0 names that may run dsh through a script argument; activeCLIProfiles looks
// past their leading options for dsh or an entry script.
const std::array<QString, 5> kLaunchers{QStringLiteral("node"), QStringLiteral("nodejs"),
                                        QStringLiteral("sh"), QStringLiteral("bash"),
                                        QStringLiteral("DeepSeek Harness")};
// Any of these before `--` marks a command that only prints, so it serves no profile.
const std::array<QString, 4> kHelpSwitches{QStringLiteral("--help"), QStringLiteral("-h"),
                                           QStringLiteral("--version"), QStringLiteral("-V")};
// These are matched as path endings with endsWith, so any install prefix in front of them still
// matches.
const std::array<QString, 2> kEntryScripts{QStringLiteral("/@deepseek-ai/dsh-desktop-host/lib/cli.js"),
                                           QStringLiteral("/@deepseek-ai/dsh/lib/bin.js")};

template <typename List> bool contains(const List &list, const QString &value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The last component of a path, trailing slashes ignored ("/" stays "/").
QString lastPathComponent(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    // For example, "/usr/bin/dsh/" is trimmed to "/usr/bin/dsh" and gives "dsh"; a bare "dsh" has
    // no slash, so lastIndexOf gives -1, mid(0) applies and the whole string is returned.
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

std::optional<QByteArray> readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // A read error counts the same as a failed open, so callers treat an unreadable file exactly
    // like a missing one.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

bool isReadableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

// The folder two levels up (the staging root of a staged archive), symbolic links resolved.
QString grandparent(const QString &path)
{
    // For example, ".../DeepSeek Plugins/<digest>/x.tgz" gives ".../DeepSeek Plugins". change()
    // compares two archives by this value.
    return resolvedPath(QFileInfo(QFileInfo(path).path()).path());
}

// Creates every missing folder of `path` with 0700.
void makePrivateDirectories(const QString &path)
{
    // A relative path is first made absolute against the current directory. The folders are then
    // created one by one, from the root down.
    const QString clean = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0700) == 0) {
            ::chmod(native.constData(), 0700); // whatever the umask took away
            continue;
        }
        // errno is saved here because the stat call below may overwrite it.
        const int error = errno;
        struct stat info {};
        // A folder that already exists is accepted as it is, and its mode is not changed. Anything
        // else that already exists, and any other error, throws.
        if (error == EEXIST && ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        throw SystemError::posix(error, QStringLiteral("无法创建 DeepSeek 插件文件夹。"));
    }
}

QCoro::Task<void> runDsh(Clock &clock, QString cli, DeepSeekProfile profile, QStringList extra,
                         QProcessEnvironment environment, DeepSeekPluginInstallation::Priority priority,
                         std::stop_token token)
{
    ChildCommand command;
    command.program = cli;
    // The resulting command line is `dsh plugin --profile <id>` followed by the extra arguments,
    // such as `remove <package>` or `add --offline <archive>`.
    command.arguments =
        QStringList{QStringLiteral("plugin"), QStringLiteral("--profile"), toString(profile)} + extra;
    command.environment = std::move(environment);
    // The user priority leaves the niceness unset, so dsh runs at our own priority.
    if (priority == DeepSeekPluginInstallation::Priority::background)
        command.niceness = DeepSeekPluginInstallation::kBackgroundNiceness;
    command.outputLimit = 0; // the null device
    command.errorLimit = 0;
    // A stopped run ends only once dsh has: the next one on the same home must not meet it.
    command.stopAwaitsExit = true;
    ChildProcess child(clock); // ends dsh's whole group on every way out
    co_await child.start(command, token);
    // An empty result means dsh reached kCommandLimit without exiting.
    const auto exit = co_await child.finished(DeepSeekPluginInstallation::kCommandLimit, token);
    if (!exit) {
        qCWarning(hostLog) << "dsh plugin" << extra.value(0) << "overran its limit";
        throw AppError(DeepSeekPluginInstallation::deadlineMessage(profile));
    }
    if (!exit->succeeded()) {
        // When a signal ended dsh, the flag makes the message name the signal instead of an exit
        // code.
        throw AppError(DeepSeekPluginInstallation::exitMessage(
            profile, exit->kind == ChildExit::Kind::signalled, exit->status()));
    }
}

} // namespace

// A missing or null key is read as absent. A present key of the wrong type rejects the whole
// manifest.
std::optional<DeepSeekPluginInstallation::Manifest>
DeepSeekPluginInstallation::Manifest::decode(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = parseStrictJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    Manifest manifest;

    const QJsonValue dependencies = root.value(kDependencies);
    if (dependencies.isObject()) {
        const QJsonObject entries = dependencies.toObject();
        for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
            // Null entries are skipped. Any other entry that is not a string rejects the manifest,
            // even an entry for another package.
            if (entry->isNull())
                continue;
            if (!entry->isString())
                return std::nullopt;
            if (entry.key() == packageName)
                manifest.dependency = entry->toString();
        }
    } else if (!dependencies.isUndefined() && !dependencies.isNull()) {
        // A "dependencies" value that exists but is not an object rejects the manifest.
        return std::nullopt;
    }

    // "dsh" -> "profile" -> "bundles"
    QJsonValue value = root.value(QStringLiteral("dsh"));
    // This walks "dsh", then "profile", then "bundles", and stops early with the manifest read so
    // far when a level is missing or null. For example, {"dsh":{"profile":null}} keeps the
    // dependency and leaves listed false.
    for (const QString &key : {QStringLiteral("profile"), QStringLiteral("bundles")}) {
        if (value.isUndefined() || value.isNull())
            return manifest;
        if (!value.isObject())
            return std::nullopt;
        value = value.toObject().value(key);
    }
    if (value.isUndefined() || value.isNull())
        return manifest;
    if (!value.isArray())
        return std::nullopt;
    for (const QJsonValue &bundle : value.toArray()) {
        // A bundles array that holds any entry other than a string rejects the manifest.
        if (!bundle.isString())
            return std::nullopt;
        if (bundle.toString() == packageName)
            manifest.listed = true;
    }
    return manifest;
}

QString DeepSeekPluginInstallation::profileDirectory(DeepSeekProfile profile, const QString &home)
{
    return QDir(home).filePath(QStringLiteral("profiles/") + toString(profile));
}

std::optional<DeepSeekPluginInstallation::Manifest>
DeepSeekPluginInstallation::manifest(DeepSeekProfile profile, const QString &home)
{
    // A missing or unreadable package.json gives no manifest, just like invalid JSON.
    const auto bytes =
        readWhole(QDir(profileDirectory(profile, home)).filePath(QStringLiteral("package.json")));
    if (!bytes)
        return std::nullopt;
    return Manifest::decode(*bytes);
}

std::optional<QString> DeepSeekPluginInstallation::localArchive(const QString &dependency,
                                                                const QString &profileDirectory)
{
    if (!dependency.startsWith(QLatin1String("file:")))
        return std::nullopt;
    const QString rest = dependency.mid(5);
    // Forms without "//" are resolved against the profile directory and cleaned. For example,
    // "file:../a.tgz" with "/h/profiles/p" gives "/h/profiles/a.tgz". An absolute form such as
    // "file:/x/a.tgz" stays "/x/a.tgz", because filePath keeps absolute names unchanged.
    if (!rest.startsWith(QLatin1String("//")))
        return QDir::cleanPath(QDir(profileDirectory).filePath(rest));
    const QUrl url(dependency, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file"))
        return std::nullopt;
    if (!url.host().isEmpty() && url.host() != QLatin1String("localhost"))
        return std::nullopt;
    const QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

bool DeepSeekPluginInstallation::hasRuntime(const QString &profileDirectory)
{
    const QDir runtime(QDir(profileDirectory).filePath(kRuntimeFolder));
    // Both files must exist and be readable. A folder holding only one of them counts as no
    // runtime.
    return isReadableFile(runtime.filePath(QStringLiteral("package.json"))) &&
           isReadableFile(runtime.filePath(QStringLiteral("index.mjs")));
}

DeepSeekPluginInstallation::InstallationState
DeepSeekPluginInstallation::state(DeepSeekProfile profile, const QString &home, const QString &archive)
{
    const auto read = manifest(profile, home);
    if (!read)
        return InstallationState::absent;
    // A bridge that is listed in bundles without a dependency reads as outdated; one that is in
    // neither place reads as absent.
    if (!read->dependency)
        return read->listed ? InstallationState::outdated : InstallationState::absent;
    // From here on every failure reads as outdated, because the profile does carry a dependency.
    // That includes a dependency that is not local and an archive of our own that cannot be read.
    if (!read->listed)
        return InstallationState::outdated;
    const QString directory = profileDirectory(profile, home);
    const auto local = localArchive(*read->dependency, directory);
    if (!local)
        return InstallationState::outdated;
    const auto expected = readWhole(archive);
    if (!expected)
        return InstallationState::outdated;
    // The size first: a different archive is told apart without reading it.
    const QFileInfo localInfo(*local);
    if (!localInfo.isFile() || localInfo.size() != expected->size())
        return InstallationState::outdated;
    const auto actual = readWhole(*local);
    if (!actual || *actual != *expected)
        return InstallationState::outdated;
    // Matching bytes are still not enough: the installed runtime files must also be readable.
    return hasRuntime(directory) ? InstallationState::current : InstallationState::outdated;
}

bool DeepSeekPluginInstallation::installed(DeepSeekProfile profile, const QString &home)
{
    const auto read = manifest(profile, home);
    // Unlike state(), this does not compare the archive, so an older bridge that still loads
    // counts as installed.
    return read && read->dependency && read->listed && hasRuntime(profileDirectory(profile, home));
}

bool DeepSeekPluginInstallation::hasDependency(DeepSeekProfile profile, const QString &home)
{
    const auto read = manifest(profile, home);
    return read && read->dependency;
}

bool DeepSeekPluginInstallation::usesDesktopUI(DeepSeekProfile profile, const QString &home, bool running)
{
    // Only the desktop profile can use the desktop UI. It does so while the application runs, or
    // while the profile has no package.json yet.
    if (profile != DeepSeekProfile::desktop)
        return false;
    return running ||
           !QFileInfo::exists(QDir(profileDirectory(profile, home)).filePath(QStringLiteral("package.json")));
}

QString DeepSeekPluginInstallation::stage(const QString &archive, const AppData &data)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        throw SystemError(QStringLiteral("file"), int(file.error()),
                          QStringLiteral("无法读取 DeepSeek 插件包。"));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw SystemError(QStringLiteral("file"), int(file.error()),
                          QStringLiteral("无法读取 DeepSeek 插件包。"));

    // The folder is named by the content digest. Identical archives share one folder, and a
    // different archive gets a new one, so the staged file for one digest never changes.
    const QString digest = QString::fromLatin1(sha256(bytes).toHex());
    const QString folder = QDir(data.directory()).filePath(stagingFolder + QLatin1Char('/') + digest);
    makePrivateDirectories(folder);
    const QString target = QDir(folder).filePath(packageName + QStringLiteral(".tgz"));
    // A missing target makes readWhole return none, and none never equals the bytes, so the file
    // gets written. Equal bytes skip the write.
    if (readWhole(target) == bytes)
        return target;
    AppData::writePrivate(bytes, target, 0600);
    qCDebug(hostLog) << "staged the DeepSeek bridge" << digest;
    return target;
}

QCoro::Task<void> DeepSeekPluginInstallation::change(Clock &clock, QString cli, DeepSeekProfile profile,
                                                     std::optional<QString> archive,
                                                     QProcessEnvironment environment, Priority priority,
                                                     std::stop_token token)
{
    const QStringList remove{QStringLiteral("remove"), packageName};
    // Removal runs dsh without any state check, so it runs even when the bridge is already absent.
    if (!archive) {
        co_await runDsh(clock, cli, profile, remove, environment, priority, token);
        co_return;
    }
    // The home is taken from the child's own environment, so that state() reads the same profiles
    // that dsh will change.
    const QString home = environment.contains(QStringLiteral("DSH_HOME"))
                             ? environment.value(QStringLiteral("DSH_HOME"))
                             : HostConfiguration::defaultDeepSeekHome();
    if (state(profile, home, *archive) == InstallationState::current)
        co_return;

    // A profile that still points at another staged copy without loading it is cleared first,
    // so that dsh does not refuse the add.
    const QString stagingRoot = grandparent(*archive);
    bool removeFirst = false;
    // For example, a dependency on ".../DeepSeek Plugins/aaa/veltrano-deepseek-bridge.tgz" that is
    // not listed, while the archive is ".../DeepSeek Plugins/bbb/veltrano-deepseek-bridge.tgz".
    // The file names and the staging roots match, so the stale copy is removed before the add.
    if (const auto read = manifest(profile, home); read && !read->listed && read->dependency) {
        const auto local = localArchive(*read->dependency, profileDirectory(profile, home));
        removeFirst = local && QFileInfo(*local).fileName() == QFileInfo(*archive).fileName() &&
                      grandparent(*local) == stagingRoot;
    }
    if (removeFirst)
        co_await runDsh(clock, cli, profile, remove, environment, priority, token);
    QStringList add{QStringLiteral("add"), QStringLiteral("--offline")};
    add.append(*archive);
    co_await runDsh(clock, cli, profile, add, environment, priority, token);
    // A dsh run that exits successfully but leaves the profile not current still counts as a
    // failure.
    if (state(profile, home, *archive) != InstallationState::current)
        throw AppError(notEnabledMessage(profile));
}

QCoro::Task<std::set<DeepSeekProfile>> DeepSeekPluginInstallation::activeProfiles()
{
    return activeProfiles(ProcessInspection::system());
}

QCoro::Task<std::set<DeepSeekProfile>>
DeepSeekPluginInstallation::activeProfiles(const ProcessInspection &processes)
{
    // Reading every process's arguments costs too much for the event loop. The running-application
    // check is /proc reading too, so it goes along instead of coming back to the main thread.
    const auto promise = std::make_shared<QPromise<std::set<DeepSeekProfile>>>();
    QFuture<std::set<DeepSeekProfile>> future = promise->future();
    // The promise is shared with the pool task, so it lives until that task finishes. `processes`
    // is captured by reference, which is why it must outlive the scan.
    QThreadPool::globalInstance()->start([promise, &processes] {
        promise->start();
        promise->addResult(scanActiveProfiles(processes));
        promise->finish();
    });
    co_return co_await future;
}

std::set<DeepSeekProfile> DeepSeekPluginInstallation::scanActiveProfiles(const ProcessInspection &processes)
{
    // Without a readable list (not even our own process, or a super-user caller who sees
    // nothing of the user's), every profile counts as in use.
    const auto tree = processes.mayInspect() ? processes.processTree() : decltype(processes.processTree())();
    if (tree.empty())
        return {allDeepSeekProfiles.begin(), allDeepSeekProfiles.end()};
    std::set<DeepSeekProfile> active;
    for (const auto &[pid, parent] : tree) {
        Q_UNUSED(parent);
        if (pid <= 0 || !processes.ownedRecord(pid)) // the user's own processes only
            continue;
        const auto startup = processes.startup(pid, kArgumentsLimit);
        // A process that has exited or cannot be read meanwhile is skipped.
        if (!startup)
            continue;
        QStringList arguments;
        arguments.reserve(startup->arguments.size());
        for (const QByteArray &argument : startup->arguments)
            arguments.append(QString::fromUtf8(argument));
        active.merge(activeCLIProfiles(arguments));
    }
    // The desktop profile comes from the running-application check, because activeCLIProfiles
    // never yields it from a leading option.
    if (DeepSeekDesktop::isRunning(processes))
        active.insert(DeepSeekProfile::desktop);
    return active;
}

std::set<DeepSeekProfile> DeepSeekPluginInstallation::activeCLIProfiles(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return {};
    const QString program = lastPathComponent(arguments.first());
    qsizetype position = 0;
    if (program == QLatin1String("dsh")) {
        position = 1;
    } else if (contains(kLaunchers, program) && arguments.size() > 1) {
        qsizetype index = 1;
        while (index < arguments.size() && arguments[index].startsWith(QLatin1Char('-')))
            ++index;
        // A launcher followed only by options runs no script.
        if (index == arguments.size())
            return {};
        const QString &script = arguments[index];
        const bool isEntry = std::any_of(kEntryScripts.begin(), kEntryScripts.end(),
                                         [&](const QString &ending) { return script.endsWith(ending); });
        // For example, ["node","--inspect","/x/@deepseek-ai/dsh/lib/bin.js","--profile","p"] skips
        // "--inspect" and matches the entry script. Position 3 is then read as "--profile".
        if (lastPathComponent(script) != QLatin1String("dsh") && !isEntry)
            return {};
        position = index + 1;
    } else {
        return {};
    }
    if (position >= arguments.size())
        return {};
    // A `dsh plugin ...` command, like the ones runDsh starts, serves no profile.
    if (arguments[position] == QLatin1String("plugin"))
        return {};
    // Switches after `--` belong to the command's own arguments and are not checked for help
    // switches.
    qsizetype end = arguments.indexOf(QStringLiteral("--"), position);
    if (end < 0)
        end = arguments.size();
    for (qsizetype index = position; index < end; ++index) {
        if (contains(kHelpSwitches, arguments[index]) ||
            arguments[index].startsWith(QLatin1String("--dump-")))
            return {};
    }
    const QString &subcommand = arguments[position];
    std::optional<QString> candidate;
    if (subcommand == QLatin1String("--profile")) {
        if (position + 1 < arguments.size())
            candidate = arguments[position + 1];
    } else if (subcommand.startsWith(QLatin1String("--profile="))) {
        candidate = subcommand.mid(10);
    } else {
        // A bare first word counts as the profile only when it parses as a profile name.
        candidate = subcommand;
    }
    if (candidate) {
        if (const auto profile = deepSeekProfileFromString(*candidate))
            return {*profile};
    }
    // A leading option that names no profile, including "--profile" given without a value, counts
    // as every profile except desktop. A first word that is not a profile name counts as none.
    if (subcommand.startsWith(QLatin1Char('-'))) {
        std::set<DeepSeekProfile> every(allDeepSeekProfiles.begin(), allDeepSeekProfiles.end());
        every.erase(DeepSeekProfile::desktop);
        return every;
    }
    return {};
}

QString DeepSeekPluginInstallation::exitMessage(DeepSeekProfile profile, bool signalled, int status)
{
    // A child ended by a signal has no exit status worth showing; the signal is named instead.
    const QString ending =
        signalled ? QStringLiteral("（信号 %1）").arg(status) : QStringLiteral("（退出码 %1）").arg(status);
    return QStringLiteral("Harness 未完成") + label(profile) + QStringLiteral(" 插件操作") + ending +
           QStringLiteral("。请在 Harness 插件管理中检查版本和依赖。");
}

QString DeepSeekPluginInstallation::deadlineMessage(DeepSeekProfile profile)
{
    // The text states 125 seconds, the same value as kCommandLimit, so a change to one needs the
    // same change to the other.
    return QStringLiteral("Harness 未在 125 秒内完成") + label(profile) +
           QStringLiteral(" 插件操作。请在 Harness 插件管理中检查版本和依赖。");
}

QString DeepSeekPluginInstallation::notEnabledMessage(DeepSeekProfile profile)
{
    return QStringLiteral("Harness 尚未启用 ") + label(profile) +
           QStringLiteral(" 的 Veltrano 插件。请检查 Harness 插件配置后重试。");
}

} // namespace veltrano
