// Whole-file saves, reads and streamed writes through folder descriptors.
#include "base/FileSave.h"

#include "base/AppError.h"

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(-1); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        Reset(std::exchange(other.fd_, -1));
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void Reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes now; false when the close reported an error (a delayed write failure).
    bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_ = -1;
};

const QString kNotRegular = QStringLiteral("it is not a regular file");
const QString kForeignLink = QStringLiteral("it is a symbolic link in a folder other users can change");
const QString kDanglingLink = QStringLiteral("it is a symbolic link to a file that does not exist");
const QString kChanged = QStringLiteral("the file was replaced while it was being opened");
constexpr int kMaxLinks = 8;

template <typename F>
auto RetryEintr(F call) {
    for (;;) {
        const auto rc = call();
        if (rc >= 0 || errno != EINTR)
            return rc;
    }
}

bool OthersMayWrite(const struct stat& folder) {
    const uid_t me = ::geteuid();
    return (folder.st_uid != me && folder.st_uid != 0) || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether another user can rename or remove entries of the folder that are not theirs.
bool OthersMayReplace(const struct stat& folder) {
    const uid_t me = ::geteuid();
    if (folder.st_uid != me && folder.st_uid != 0)
        return true;
    return (folder.st_mode & S_ISVTX) == 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Where a path leads: the folder's descriptor and the name in it (no link any more).
struct Place {
    Fd folder;
    struct stat folderStat {};
    QByteArray name;
    bool exists = false;
    struct stat file {}; // when exists
    bool throughLink = false;
};

void Split(const QByteArray& path, QByteArray& folder, QByteArray& name) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) {
        folder = ".";
        name = path;
    } else {
        folder = slash == 0 ? QByteArray("/") : path.left(slash);
        name = path.mid(slash + 1);
    }
}

// Opens the folder of path (relative to at, or the working folder) for Locate.
bool OpenFolder(int at, const QByteArray& path, Place& place, QString& failure) {
    QByteArray folder;
    Split(path, folder, place.name);
    if (place.name.isEmpty() || place.name == "." || place.name == "..") {
        failure = ErrnoText(EISDIR);
        return false;
    }
    Fd fd(RetryEintr([&] { return ::openat(at, folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (fd.get() < 0 || ::fstat(fd.get(), &place.folderStat) != 0) {
        failure = ErrnoText(errno);
        return false;
    }
    place.folder = std::move(fd);
    return true;
}

// Finds the file path names. False with failure when it cannot be reached or a link is not to be
// followed; a missing file is no failure (place.exists false).
bool Locate(const QByteArray& path, Place& place, QString& failure) {
    if (path.isEmpty() || path.contains('\0')) {
        failure = ErrnoText(ENOENT);
        return false;
    }
    if (!OpenFolder(AT_FDCWD, path, place, failure))
        return false;
    for (int links = 0;; ++links) {
        Fd entry(RetryEintr(
            [&] { return ::openat(place.folder.get(), place.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
        if (entry.get() < 0) {
            if (errno != ENOENT) {
                failure = ErrnoText(errno);
                return false;
            }
            place.exists = false;
            return true;
        }
        if (::fstat(entry.get(), &place.file) != 0) {
            failure = ErrnoText(errno);
            return false;
        }
        if (!S_ISLNK(place.file.st_mode)) {
            place.exists = true;
            return true;
        }
        // The link read is the one whose owner was just checked: both go through its descriptor.
        const uid_t me = ::geteuid();
        const bool trusted = !OthersMayWrite(place.folderStat) || place.file.st_uid == me ||
                             (place.file.st_uid == 0 && place.folderStat.st_uid == 0);
        if (!trusted) {
            failure = kForeignLink;
            return false;
        }
        if (links == kMaxLinks) {
            failure = ErrnoText(ELOOP);
            return false;
        }
        char target[4096];
        const ssize_t n = ::readlinkat(entry.get(), "", target, sizeof target);
        if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) {
            failure = ErrnoText(n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        const QByteArray to(target, n);
        Place next;
        if (!OpenFolder(to.startsWith('/') ? AT_FDCWD : place.folder.get(), to, next, failure))
            return false;
        place.folder = std::move(next.folder);
        place.folderStat = next.folderStat;
        place.name = std::move(next.name);
        place.throughLink = true;
    }
}

// Opens the file Locate found, confirming it is still that regular file.
Fd OpenFound(const Place& place, int flags, QString& failure) {
    if (!S_ISREG(place.file.st_mode)) {
        failure = kNotRegular;
        return Fd();
    }
    Fd fd(RetryEintr([&] {
        return ::openat(place.folder.get(), place.name.constData(),
                        flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    struct stat opened {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0) {
        failure = errno == ELOOP ? kChanged : ErrnoText(errno);
        return Fd();
    }
    if (opened.st_dev != place.file.st_dev || opened.st_ino != place.file.st_ino || !S_ISREG(opened.st_mode)) {
        failure = kChanged;
        return Fd();
    }
    return fd;
}

// offset -1: at the file's own position.
bool WriteAll(int fd, const QByteArray& data, off_t offset, QString& failure) {
    const char* at = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = RetryEintr([&] {
            return offset < 0 ? ::write(fd, at, static_cast<size_t>(left))
                              : ::pwrite(fd, at, static_cast<size_t>(left), offset);
        });
        if (n <= 0) {
            // A regular file takes at least one byte or says why; nothing at all is a full disk.
            failure = ErrnoText(n < 0 ? errno : ENOSPC);
            return false;
        }
        at += n;
        left -= n;
        if (offset >= 0)
            offset += n;
    }
    return true;
}

bool Sync(int fd, QString& failure) {
    if (RetryEintr([&] { return ::fsync(fd); }) == 0)
        return true;
    failure = ErrnoText(errno);
    return false;
}

bool CloseChecked(Fd& fd, QString& failure) {
    if (fd.Close())
        return true;
    failure = ErrnoText(errno);
    return false;
}

// Reserves the space first where the file system can, so that a full disk stops an in-place
// write before the first byte of the old contents is overwritten.
bool Reserve(int fd, qsizetype size, QString& failure) {
    if (size == 0)
        return true;
    const int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (rc == 0 || rc == EOPNOTSUPP || rc == EINVAL)
        return true;
    failure = ErrnoText(rc);
    return false;
}

bool WriteInPlace(int fd, const QByteArray& data, QString& failure) {
    if (!Reserve(fd, data.size(), failure) || !WriteAll(fd, data, 0, failure))
        return false;
    if (::ftruncate(fd, static_cast<off_t>(data.size())) != 0) {
        failure = ErrnoText(errno);
        return false;
    }
    return Sync(fd, failure);
}

enum class Outcome { Done, Refused, Failed };

// Writes a temporary file in the folder and renames it over the name. Refused: the new file
// could not be made or made to match (the caller writes in place); Failed: the data could not be
// written, and nothing was changed.
Outcome ReplaceThroughTemporary(const Place& place, const QByteArray& data, const struct stat* old,
                                QString& failure) {
    const int folder = place.folder.get();
    QByteArray temporary;
    Fd fd;
    for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
        temporary = "." + place.name.left(200) + "." +
                    QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
        // A replacement is its owner's only until it has the old file's owner and mode.
        fd.Reset(RetryEintr([&] {
            return ::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            old ? 0600 : 0666);
        }));
        if (fd.get() < 0 && errno != EEXIST)
            break;
    }
    if (fd.get() < 0) {
        failure = ErrnoText(errno);
        return Outcome::Refused;
    }
    auto discard = [&](Outcome outcome) {
        fd.Reset(-1);
        ::unlinkat(folder, temporary.constData(), 0);
        return outcome;
    };
    if (old) {
        struct stat made {};
        if (::fstat(fd.get(), &made) != 0)
            return discard(Outcome::Refused);
        // Only a file that ends up with the old owner and group may take the old one's place;
        // otherwise the next member of the file's group could no longer save.
        if ((made.st_uid != old->st_uid || made.st_gid != old->st_gid) &&
            ::fchown(fd.get(), old->st_uid, old->st_gid) != 0)
            return discard(Outcome::Refused);
        if (::fchmod(fd.get(), old->st_mode & 07777) != 0)
            return discard(Outcome::Refused);
    }
    if (!WriteAll(fd.get(), data, 0, failure) || !Sync(fd.get(), failure) || !CloseChecked(fd, failure))
        return discard(Outcome::Failed);
    if (::renameat(folder, temporary.constData(), folder, place.name.constData()) != 0) {
        failure = ErrnoText(errno);
        return discard(old ? Outcome::Refused : Outcome::Failed);
    }
    // The rename itself reaches the disk with the folder's entry.
    ::fsync(folder);
    return Outcome::Done;
}

FileSaveMethod Save(const QByteArray& path, const QByteArray& data, QString& failure, bool& ok) {
    ok = false;
    Place place;
    if (!Locate(path, place, failure))
        return FileSaveMethod::Created;
    const bool shared = OthersMayReplace(place.folderStat);
    if (!place.exists) {
        // A link to a missing file: creating the file it names is not ours to decide.
        if (place.throughLink) {
            failure = kDanglingLink;
            return FileSaveMethod::Created;
        }
        if (!shared) {
            ok = ReplaceThroughTemporary(place, data, nullptr, failure) == Outcome::Done;
            return FileSaveMethod::Created;
        }
        // Where others may rename, the file is made and written under its own name.
        Fd fd(RetryEintr([&] {
            return ::openat(place.folder.get(), place.name.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        }));
        if (fd.get() < 0) {
            failure = ErrnoText(errno);
            return FileSaveMethod::Created;
        }
        ok = WriteAll(fd.get(), data, 0, failure) && Sync(fd.get(), failure) && CloseChecked(fd, failure);
        if (!ok)
            ::unlinkat(place.folder.get(), place.name.constData(), 0);
        return FileSaveMethod::Created;
    }
    Fd fd = OpenFound(place, O_WRONLY, failure);
    if (fd.get() < 0)
        return FileSaveMethod::InPlace;
    struct stat old {};
    if (::fstat(fd.get(), &old) != 0) {
        failure = ErrnoText(errno);
        return FileSaveMethod::InPlace;
    }
    if (!shared && old.st_nlink == 1) {
        switch (ReplaceThroughTemporary(place, data, &old, failure)) {
        case Outcome::Done:
            ok = true;
            return FileSaveMethod::Replaced;
        case Outcome::Failed:
            return FileSaveMethod::Replaced;
        case Outcome::Refused:
            failure.clear();
            break;
        }
    }
    ok = WriteInPlace(fd.get(), data, failure) && CloseChecked(fd, failure);
    return FileSaveMethod::InPlace;
}

} // namespace

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

FileSaveMethod SaveWholeFile(const QString& path, const QByteArray& data) {
    QString failure;
    bool ok = false;
    const FileSaveMethod method = Save(QFile::encodeName(path), data, failure, ok);
    if (!ok)
        throw AppError(QStringLiteral("Unable to write to ") + path + QStringLiteral(": ") + failure);
    return method;
}

bool TrySaveWholeFile(const QString& path, const QByteArray& data, QString& failure) {
    bool ok = false;
    failure.clear();
    Save(QFile::encodeName(path), data, failure, ok);
    return ok;
}

FileContents ReadWholeFile(const QString& path, qint64 maxSize) {
    FileContents contents;
    Place place;
    QString failure;
    if (!Locate(QFile::encodeName(path), place, failure)) {
        // A folder on the way that may not be searched may hide a file, and a link not followed
        // names one; any other failure (no such folder, a file where a folder should be) means
        // there is none.
        if (failure == ErrnoText(EACCES) || failure == kForeignLink || failure == ErrnoText(ELOOP)) {
            contents.Exists = true;
            contents.Failure = failure;
        }
        return contents;
    }
    if (!place.exists)
        return contents;
    contents.Exists = true;
    const auto tooLarge = [maxSize] {
        return maxSize % (1024 * 1024) == 0 ? QStringLiteral("it is larger than %1 MB").arg(maxSize / (1024 * 1024))
                                            : QStringLiteral("it is larger than %1 bytes").arg(maxSize);
    };
    if (S_ISREG(place.file.st_mode) && place.file.st_size > maxSize) {
        contents.Failure = tooLarge();
        return contents;
    }
    Fd fd = OpenFound(place, O_RDONLY, contents.Failure);
    if (fd.get() < 0)
        return contents;
    // The size is checked again while reading: the file may grow meanwhile.
    char buffer[65536];
    for (;;) {
        const ssize_t n = RetryEintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (n < 0)
            contents.Failure = ErrnoText(errno);
        if (n <= 0)
            break;
        contents.Data.append(buffer, n);
        if (contents.Data.size() > maxSize) {
            contents.Failure = tooLarge();
            break;
        }
    }
    if (!contents.Failure.isEmpty())
        contents.Data.clear();
    return contents;
}

FileStream::~FileStream() {
    Abandon();
}

bool FileStream::Open(const QString& path, QString& failure) {
    Abandon();
    path_ = path;
    Place place;
    if (!Locate(QFile::encodeName(path), place, failure))
        return false;
    Fd fd;
    if (place.exists) {
        fd = OpenFound(place, O_WRONLY, failure);
        if (fd.get() < 0)
            return false;
        if (::ftruncate(fd.get(), 0) != 0) {
            failure = ErrnoText(errno);
            return false;
        }
    } else {
        if (place.throughLink) {
            failure = kDanglingLink;
            return false;
        }
        fd.Reset(RetryEintr([&] {
            return ::openat(place.folder.get(), place.name.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        }));
        if (fd.get() < 0) {
            failure = ErrnoText(errno);
            return false;
        }
    }
    fd_ = fd.release();
    return true;
}

bool FileStream::Write(const QByteArray& data, QString& failure) {
    if (fd_ < 0) {
        failure = ErrnoText(EBADF);
        return false;
    }
    return WriteAll(fd_, data, -1, failure);
}

bool FileStream::Close(QString& failure) {
    if (fd_ < 0)
        return true;
    Fd fd(std::exchange(fd_, -1));
    return Sync(fd.get(), failure) && CloseChecked(fd, failure);
}

void FileStream::Abandon() {
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
}
