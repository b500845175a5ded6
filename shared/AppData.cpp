/*
 * Manages the per-user data directory: where it lives, creating it private to the user, replacing
 * files atomically, removing files or folders, and saving the host configuration.
 * writeConfiguration calls prepare and reads whatever config.json holds now. It then lets
 * mergedConfiguration combine that with the new record key by key, decodes the result to confirm
 * it reads back, and only then writes it with mode 0600. Failures reach callers as AppError or
 * SystemError carrying a message for the user.
 */
#include "AppData.h"

#include "AppError.h"
#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/JsonParser.h"
#include "platform/JsonWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cerrno>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrano {

namespace {

const QString kCannotSave = QStringLiteral("无法保存本机服务设置。");
const QString kCannotRead = QStringLiteral("无法读取本机服务设置。");

QJsonObject encodedObject(const HostConfiguration &record)
{
    // An empty encoding is treated as a failure to save rather than written as {}.
    const QJsonObject object = record.encode();
    if (object.isEmpty())
        throw AppError(kCannotSave);
    return object;
}

// Equal as JSON values; a present value never equals an absent one.
bool sameValue(const QJsonObject &a, const QJsonObject &b, const QString &key)
{
    const bool inA = a.contains(key);
    const bool inB = b.contains(key);
    if (inA != inB)
        return false;
    // Two absent values count as equal.
    return !inA || a.value(key) == b.value(key);
}

HostConfiguration decodeBytes(const QByteArray &bytes)
{
    return HostConfiguration::decode(parseJsonObject(bytes));
}

// Depth first, never following a symbolic link.
void removeTree(const QByteArray &path)
{
    // FTW_DEPTH visits a folder's contents before the folder itself, so remove() meets each folder
    // already emptied. The 16 caps the descriptors nftw holds open.
    const int result = ::nftw(
        path.constData(),
        [](const char *entry, const struct stat *, int, struct FTW *) {
            // A nonzero return stops the walk and becomes nftw's result; an entry that is already
            // gone is not an error.
            return ::remove(entry) == 0 || errno == ENOENT ? 0 : errno;
        },
        16, FTW_DEPTH | FTW_PHYS);
    // A positive result is the callback's errno, and a negative one is nftw's own failure, read
    // from errno. ENOENT, e.g. for a path that was never there, is not an error.
    const int error = result > 0 ? result : result < 0 ? errno : 0;
    if (error != 0 && error != ENOENT)
        throw SystemError::posix(error, QStringLiteral("无法删除文件夹"));
}

// The text of every member the record does not know, to be written back exactly as read.
QHash<QString, QByteArray> foreignMembers(const QByteArray &bytes)
{
    const QStringList known = HostConfiguration::keys();
    QHash<QString, QByteArray> foreign;
    // A repeated unknown key keeps its last text.
    for (const JsonMemberText &member : jsonMemberTexts(bytes)) {
        if (!known.contains(member.key))
            foreign.insert(member.key, member.text);
    }
    return foreign;
}

} // namespace

// Relative paths are resolved against the current directory at construction and cleaned, so a
// later chdir does not move the data.
AppData::AppData(QString directory) : m_directory(QDir::cleanPath(QDir(directory).absolutePath())) {}

QString AppData::defaultDirectory()
{
    return QDir::homePath() + QStringLiteral("/.local/share/Veltrano");
}

QString AppData::resolveLiveDirectory(const std::optional<QString> &override)
{
    if (!override)
        return defaultDirectory();
    // A relative override is resolved against the current directory, e.g. ./data run from /tmp
    // gives /tmp/data.
    return QDir::cleanPath(QDir::current().absoluteFilePath(*override));
}

const QString &AppData::liveDirectory()
{
    // Decided on the first call; changing VELTRANO_CONFIG_DIR later in the process has no effect.
    static const QString directory = [] {
        std::optional<QString> value;
        if (qEnvironmentVariableIsSet("VELTRANO_CONFIG_DIR"))
            value = qEnvironmentVariable("VELTRANO_CONFIG_DIR");
        return resolveLiveDirectory(value);
    }();
    return directory;
}

QString AppData::file(const QString &name) const
{
    return m_directory + QLatin1Char('/') + name;
}

void AppData::prepare() const
{
    const QByteArray path = QFile::encodeName(m_directory);
    // Walk down from the root so that every missing level is created 0700.
    QByteArray partial;
    // Example: /home/u/.local/share/Veltrano tries /home, /home/u, /home/u/.local and so on.
    // Levels that already exist are accepted with their own modes.
    for (const QByteArray &component : path.split('/')) {
        if (component.isEmpty())
            continue;
        partial += '/' + component;
        if (::mkdir(partial.constData(), 0700) != 0 && errno != EEXIST)
            throw SystemError::posix(errno, QStringLiteral("无法创建 Veltrano 数据目录"));
    }
    struct stat info {};
    // mkdir's EEXIST also covers a file at the path, so the final stat confirms that a directory
    // stands there.
    if (::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw SystemError::posix(errno ? errno : ENOTDIR, QStringLiteral("无法创建 Veltrano 数据目录"));
    // A writer killed before its rename left its temporary file, possibly holding a full
    // config.json with its token.
    removeStaleTemporaryFiles(m_directory);
}

void AppData::writePrivate(const QByteArray &bytes, const QString &target, mode_t permissions)
{
    try {
        writeFileAtomically(bytes, target, permissions);
    } catch (const AtomicWriteError &error) {
        // The create stage puts no system error in its message, while the write and rename stages
        // keep their errno.
        switch (error.stage) {
        case AtomicWriteError::Stage::create:
            throw AppError(QStringLiteral("无法在 Veltrano 数据目录中创建文件。"));
        case AtomicWriteError::Stage::write:
            throw SystemError::posix(error.errorNumber, QStringLiteral("无法写入文件"));
        case AtomicWriteError::Stage::rename:
            throw SystemError::posix(error.errorNumber, QStringLiteral("无法替换文件"));
        }
        // Rethrows the original error for a stage the switch does not name.
        throw;
    }
}

void AppData::removeIfPresent(const QString &path, Item item)
{
    const QByteArray name = QFile::encodeName(path);
    // Unlinking first removes a file or a symbolic link, including a link to a folder, without
    // touching its target; Linux reports EISDIR for a real directory.
    if (::unlink(name.constData()) == 0 || errno == ENOENT)
        return;
    if (errno != EISDIR)
        throw SystemError::posix(errno, QStringLiteral("无法删除文件"));
    if (item == Item::folder) {
        removeTree(name);
        return;
    }
    // Where a file belongs, only an empty directory is taken away.
    if (::rmdir(name.constData()) != 0 && errno != ENOENT)
        throw SystemError::posix(errno, QStringLiteral("无法删除文件"));
}

QByteArray AppData::mergedConfiguration(const HostConfiguration &next,
                                        const std::optional<HostConfiguration> &base,
                                        const std::optional<QByteArray> &current)
{
    // Without a current file the output is next's encoding alone, with no foreign members.
    const QJsonObject nextObject = encodedObject(next);
    QJsonObject output = nextObject;
    QHash<QString, QByteArray> foreign;
    if (current) {
        QJsonParseError parseError{};
        const QJsonDocument document = parseStrictJson(*current, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw SystemError::decoding(QStringLiteral("本机服务设置文件不是有效的 JSON。"));
        if (!document.isObject())
            throw AppError(kCannotRead);
        // Starting from the file's own object keeps the members this record does not know.
        output = document.object();
        // Decoding and re-encoding the file means all three sides are compared as encodings of a
        // record.
        const QJsonObject fileObject = encodedObject(HostConfiguration::decode(output));
        const std::optional<QJsonObject> baseObject =
            base ? std::optional<QJsonObject>(encodedObject(*base)) : std::nullopt;
        for (const QString &key : HostConfiguration::keys()) {
            // A key is taken from next unless next left it as it was in base while the file
            // changed it. Example: base 1, next 1, file 2 keeps 2; base 1, next 3, file 2 writes
            // 3. Without a base, every known key comes from next.
            const bool take = !baseObject || !sameValue(nextObject, *baseObject, key) ||
                              sameValue(fileObject, *baseObject, key);
            if (!take)
                continue; // someone else changed it and the caller did not
            // A key that next lacks is removed from the output, even when the file had it.
            if (nextObject.contains(key))
                output.insert(key, nextObject.value(key));
            else
                output.remove(key);
        }
        foreign = foreignMembers(*current);
    }
    // Foreign members go out with the exact text they had in the file.
    return writeJson(output, JsonLayout::indented, foreign);
}

HostConfiguration AppData::writeConfiguration(const HostConfiguration &next,
                                              const std::optional<HostConfiguration> &base) const
{
    prepare();
    std::optional<QByteArray> current;
    QFile file(configuration());
    // A missing file is not an error; the merge then writes next alone.
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw SystemError(QStringLiteral("file"), int(file.error()),
                              QStringLiteral("无法打开本机服务设置文件。"));
        current = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw SystemError(QStringLiteral("file"), int(file.error()),
                              QStringLiteral("无法读取本机服务设置文件。"));
    }
    const QByteArray bytes = mergedConfiguration(next, base, current);
    const HostConfiguration written = decodeBytes(bytes); // never write what we could not read back
    // Mode 0600 lets only the owner read the file, which may hold a token.
    writePrivate(bytes, configuration(), 0600);
    // Returns the merged record, which can differ from next where changes by other writers were
    // kept.
    return written;
}

} // namespace veltrano
