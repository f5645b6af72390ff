// Mount namespaces, full file systems and other users for the file tests.
#include "tests/support/FileSystemSupport.h"

#include <QFile>
#include <QProcess>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs test callables in forked children, so that mounts and changed user ids end with the child,
// and prepares small tmpfs mounts filled to the last byte. A callable's int becomes the child's
// exit code, which the parent collects with waitpid; -1 means that fork or the wait failed, or
// that a signal ended the child. The mount helpers act on the namespace they are called in, so
// they belong inside a callable given to RunInOwnMountNamespace.
int WaitFor(pid_t child) {
    int status = 0;
    if (child < 0)
        return -1;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An exception has to end here: unwinding further would take the forked child into its copy of the
// caller's stack, where it would go on as a second test run.
int RunChild(const std::function<int()>& fn) {
    int rc = 103;
    try {
        rc = fn();
    } catch (...) {
        rc = 103;
    }
    return rc;
}

} // namespace

int RunInOwnMountNamespace(const std::function<int()>& fn) {
    const pid_t child = fork();
    if (child == 0) {
        // Mounts made here stay in the child: nothing of them reaches the machine's table.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(kNoNamespace);
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise run or be written twice.
        _exit(RunChild(fn));
    }
    return WaitFor(child);
}

bool MountSmallFileSystem(const QString& folder, int kilobytes) {
    const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0755";
    return mount("glimora-test", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                 options.constData()) == 0;
}

bool FillFileSystem(const QString& folder) {
    const QByteArray name = QFile::encodeName(folder + "/.filler");
    const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    static const char block[4096] = {};
    for (;;) {
        const ssize_t n = write(fd, block, sizeof block);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    // The last bytes that fit in a part of a page.
    while (write(fd, block, 1) == 1) {
    }
    // errno still comes from the one-byte write that ended the loop, so it is read before close
    // can change it. An end for another reason than lack of space gives false.
    const bool full = errno == ENOSPC;
    close(fd);
    return full;
}

bool FullFileSystemHolding(const QString& folder, int kilobytes, const QString& path, const QByteArray& old) {
    if (!MountSmallFileSystem(folder, kilobytes))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(old) != old.size())
        return false;
    // Closing writes out QFile's buffer, so the old bytes have their space before the filler takes
    // the rest.
    file.close();
    return FillFileSystem(folder);
}

int RunAs(uid_t uid, gid_t gid, const std::function<int()>& fn) {
    const pid_t child = fork();
    if (child == 0) {
        // The groups go first, because after setuid the child no longer has the right to change
        // them; setgroups also drops root's supplementary groups.
        if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(101);
        _exit(RunChild(fn));
    }
    return WaitFor(child);
}

bool OtherUser(const char* name, uid_t& uid, gid_t& gid, QString& why) {
    if (geteuid() != 0) {
        why = QStringLiteral("needs root: the test runs a second user");
        return false;
    }
    if (!getpwnam(name)) {
        QProcess add;
        add.start(QStringLiteral("useradd"), {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                                              QStringLiteral("--user-group"), QString::fromLatin1(name)});
        if (!add.waitForFinished(60000) || add.exitCode() != 0) {
            why = QStringLiteral("there is no user %1 and useradd could not make one: %2")
                      .arg(QString::fromLatin1(name), QString::fromLocal8Bit(add.readAllStandardError()).trimmed());
            return false;
        }
    }
    const passwd* user = getpwnam(name);
    // The second lookup finds an account useradd has just made. Uid 0 is refused, since a child
    // under it would keep root's rights.
    if (!user || user->pw_uid == 0) {
        why = QStringLiteral("no user %1 to run as").arg(QString::fromLatin1(name));
        return false;
    }
    uid = user->pw_uid;
    gid = user->pw_gid;
    return true;
}
