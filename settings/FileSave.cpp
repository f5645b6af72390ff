// Whole-file saves that keep the file's owner, group and mode.
#include "settings/FileSave.h"

#include "base/AppError.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const QString& path) {
    throw AppError(QStringLiteral("Unable to write to ") + path);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const QByteArray& data) {
    const char* at = data.constData();
    qsizetype left = data.size();
    off_t offset = 0;
    while (left > 0) {
        const ssize_t n = ::pwrite(fd, at, static_cast<size_t>(left), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        left -= n;
        offset += n;
    }
    return true;
}

// Reserves the space first where the file system can, so that a full disk stops the write
// before the first byte of the old contents is overwritten.
bool Reserve(int fd, qsizetype size) {
    if (size == 0)
        return true;
    const int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    return rc == 0 || rc == EOPNOTSUPP || rc == EINVAL;
}

QByteArray FolderOf(const QByteArray& file) {
    const qsizetype slash = file.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : file.left(slash);
}

// A fresh file beside target, made with the usual mode (0666 less the umask).
int CreateTemporary(const QByteArray& target, QByteArray& name) {
    const QByteArray folder = FolderOf(target);
    const QByteArray base = target.mid(target.lastIndexOf('/') + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + "/." + base + "." +
               QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

enum class Outcome { Done, Refused, Failed };

// Writes a temporary file and renames it over target. Refused: the new file could not be made
// to match (the caller writes in place); Failed: nothing could be written.
Outcome ReplaceThroughTemporary(const QByteArray& target, const QByteArray& data, const struct stat* old) {
    QByteArray name;
    Fd fd(CreateTemporary(target, name));
    if (fd.get() < 0)
        return old ? Outcome::Refused : Outcome::Failed;
    auto discard = [&name](Outcome outcome) {
        ::unlink(name.constData());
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
    if (!WriteAll(fd.get(), data) || ::fsync(fd.get()) != 0 || !fd.Close())
        return discard(Outcome::Failed);
    if (::rename(name.constData(), target.constData()) != 0)
        return discard(old ? Outcome::Refused : Outcome::Failed);
    // The rename itself reaches the disk with the folder's entry.
    Fd folder(::open(FolderOf(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
    return Outcome::Done;
}

bool WriteInPlace(const QByteArray& target, const QByteArray& data) {
    Fd fd(::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return Reserve(fd.get(), data.size()) && WriteAll(fd.get(), data) &&
           ::ftruncate(fd.get(), static_cast<off_t>(data.size())) == 0 && ::fsync(fd.get()) == 0 && fd.Close();
}

} // namespace

FileSaveMethod SaveWholeFile(const QString& path, const QByteArray& data) {
    const QByteArray given = QFile::encodeName(path);
    if (given.isEmpty())
        Fail(path);
    struct stat st {};
    if (::stat(given.constData(), &st) != 0) {
        if (errno != ENOENT)
            Fail(path);
        struct stat link {};
        // A link to a missing file: creating the file it names is not ours to decide.
        if (::lstat(given.constData(), &link) == 0)
            Fail(path);
        if (ReplaceThroughTemporary(given, data, nullptr) != Outcome::Done)
            Fail(path);
        return FileSaveMethod::Created;
    }
    if (!S_ISREG(st.st_mode) || ::access(given.constData(), W_OK) != 0)
        Fail(path);
    // The file a link names is the one to write; the link stays.
    QByteArray target = given;
    if (char* resolved = ::realpath(given.constData(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    const QByteArray folder = FolderOf(target);
    if (st.st_nlink == 1 && ::access(folder.constData(), W_OK | X_OK) == 0) {
        switch (ReplaceThroughTemporary(target, data, &st)) {
        case Outcome::Done:
            return FileSaveMethod::Replaced;
        case Outcome::Failed:
            Fail(path);
        case Outcome::Refused:
            break;
        }
    }
    if (!WriteInPlace(target, data))
        Fail(path);
    return FileSaveMethod::InPlace;
}
