#pragma once

#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace veltrano {

// A package on its way into a folder. It is written to an anonymous file (O_TMPFILE) inside the
// folder, so that nothing partial or unverified is ever visible there, not even after a crash; it
// gets a name only in publish(), and never replaces a file. Where the file system has no anonymous
// files, it is a hidden temporary file removed on every way out, moved with RENAME_NOREPLACE; one
// that could not be removed (a folder made read-only, a killed process) goes when the next
// package file is made in that folder.
class PackageFile {
public:
    enum class Mode { anonymous, hiddenName };

    // Throws SystemError when the folder cannot take the file. `mode` anonymous falls back to a
    // hidden name where the file system does not support anonymous files.
    explicit PackageFile(const QString &folder, Mode mode = Mode::anonymous);
    ~PackageFile();
    PackageFile(const PackageFile &) = delete;
    PackageFile &operator=(const PackageFile &) = delete;

    Mode mode() const { return m_mode; }
    int descriptor() const { return m_fd.get(); }

    // Appends; throws SystemError.
    void write(QByteArrayView data);
    // The file's length: the offset of its end. Throws SystemError.
    qint64 length() const;

    // Gives the file the name `stem` + `extension` in the folder, or, while that name is taken,
    // `stem` + " (2)" + `extension`, " (3)"…; answers the path. Throws SystemError for any failure
    // other than a taken name, ENOENT when the folder's path no longer leads to the folder the
    // file was made in. Afterwards the object no longer owns the name.
    QString publish(const QString &stem, const QString &extension);

    static constexpr qint64 kBlock = 1024 * 1024;

private:
    static FileDescriptor openFolder(const QString &folder);
    // Throws unless the folder's path still leads to the folder open as m_directory.
    void checkFolder() const;
    // Removes the hidden files that earlier package files left in the folder, then creates the
    // file in `mode`, falling back to a hidden name where needed.
    FileDescriptor createFile();
    bool tryLink(const QString &path);

    QString m_folder;
    Mode m_mode = Mode::anonymous;
    FileDescriptor m_directory;
    QByteArray m_hiddenName; // hiddenName mode: the temporary name inside the folder, until published
    FileDescriptor m_fd;
};

} // namespace veltrano
