// UUCP lock files: their names, reading and making them, and the openers found in /proc.
#include "serial/SerialLock.h"

#include "serial/DeviceWatch.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A lock file without a pid may be one that its owner has made and not written yet.
constexpr time_t kUnwrittenGraceSeconds = 2;

// Guards FolderOverride. The mutex is a function-local static, so it is built on first use,
// whatever the order in which other files' statics start.
std::mutex& FolderLock() {
    static std::mutex lock;
    return lock;
}

// Callers hold FolderLock for as long as they use this reference. An empty list means that no
// override is set.
std::vector<std::string>& FolderOverride() {
    static std::vector<std::string> folders;
    return folders;
}

std::string RealPath(const std::string& path) {
    return ResolvedPath(path);
}

void AddOnce(std::vector<std::string>& list, const std::string& item) {
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

// The two forms for one path. Outside /dev only the whole path names the device: the last
// part alone ("ttyLINK" of any folder) would make unrelated links one lock. A name longer
// than a file name can be is left out.
void AddNamesOf(std::vector<std::string>& names, const std::string& path) {
    if (path.empty())
        return;
    // "/dev/serial/by-id/x" gives last "x" and below "serial_by-id_x", so two lock names. For
    // "/dev/ttyS0" both are "ttyS0" and AddOnce keeps one. "/tmp/link" gives just "_tmp_link", its
    // leading slash turned too.
    const bool inDev = path.compare(0, 5, "/dev/") == 0;
    std::string below = inDev ? path.substr(5) : path;
    std::replace(below.begin(), below.end(), '/', '_');
    const size_t slash = path.find_last_of('/');
    const std::string last = !inDev ? std::string() : path.substr(slash + 1);
    for (const std::string& name : {last, below})
        if (!name.empty() && name.size() + 5 <= NAME_MAX)
            AddOnce(names, "LCK.." + name);
}

// The names of path and of every by-id or by-path name of the same device.
std::vector<std::string> NamesToCheck(const std::string& path) {
    // Wider than what Take creates: Take makes files for SerialLockNames alone, but another
    // program may have locked the device through an alias that this path does not reveal.
    std::vector<std::string> names = SerialLockNames(path);
    const std::string real = RealPath(path);
    if (real.empty())
        return names;
    const std::string byId = TDeviceWatch::ByIdFolder();
    const size_t slash = byId.find_last_of('/');
    // by-path is looked for beside the by-id folder. Without a slash to cut at, the name stays
    // empty, opendir fails on it and the loop moves on.
    const std::string byPath =
        slash == std::string::npos ? std::string() : byId.substr(0, slash) + "/by-path";
    for (const std::string& folder : {byId, byPath}) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            continue;
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string alias = folder + "/" + entry->d_name;
            if (RealPath(alias) == real)
                for (const std::string& name : SerialLockNames(alias))
                    AddOnce(names, name);
        }
        ::closedir(dir);
    }
    return names;
}

bool ReadFile(const std::string& path, std::string& content) {
    // O_NOFOLLOW refuses a link in the last part of the path, and O_NONBLOCK keeps the open from
    // waiting on a FIFO. One read of up to 64 bytes is enough for a pid or a program name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n < 0)
        return false;
    content.assign(buffer, static_cast<size_t>(n));
    return true;
}

bool Alive(pid_t pid) {
    // Signal 0 only tests for existence, and EPERM means that the process exists under another
    // user. The test for pid > 0 must come first, since kill takes 0 and negative numbers as
    // process groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::string ProgramOf(pid_t pid) {
    std::string comm;
    if (!ReadFile("/proc/" + std::to_string(pid) + "/comm", comm))
        return std::string();
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0'))
        comm.pop_back();
    return comm;
}

enum class LockState { None, Live, Stale };

// What the lock file at file says: no file, a live holder (named in *holder), or stale.
LockState LookAt(const std::string& file, SerialHolder* holder) {
    // lstat looks at the entry itself, so a symbolic link, even a dangling one, is not a regular
    // file and counts as Live below.
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0)
        return LockState::None;
    std::string content;
    if (!S_ISREG(st.st_mode) || !ReadFile(file, content))
        return LockState::Live; // not ours to judge or remove: honoured
    const pid_t pid = ParseSerialLockPid(content);
    if (pid == 0) {
        // Times are whole seconds: a file stamped 100 is still Live at 101 and Stale at 102. A
        // stamp in the future gives a negative age and also counts as Live.
        if (std::time(nullptr) - st.st_mtime < kUnwrittenGraceSeconds) {
            if (holder)
                *holder = SerialHolder{};
            return LockState::Live;
        }
        return LockState::Stale;
    }
    if (!Alive(pid))
        return LockState::Stale;
    if (holder)
        *holder = SerialHolder{ProgramOf(pid), pid};
    return LockState::Live;
}

// Checks every name in every folder; removes stale files when removeStale. True when free.
bool CheckNames(const std::vector<std::string>& names, bool removeStale, SerialHolder* holder) {
    // Stops at the first live file, which is the one *holder describes. Stale files met before it
    // are already removed by then, even though the result is false.
    for (const std::string& folder : SerialLockFolders()) {
        for (const std::string& name : names) {
            const std::string file = folder + "/" + name;
            switch (LookAt(file, holder)) {
            case LockState::None:
                break;
            case LockState::Live:
                return false;
            case LockState::Stale:
                if (removeStale)
                    ::unlink(file.c_str());
                break;
            }
        }
    }
    return true;
}

bool FolderWritable(const std::string& folder) {
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

} // namespace

std::string SerialHolderText(const SerialHolder& holder) {
    const std::string pid = "pid " + std::to_string(holder.Pid);
    return holder.Program.empty() ? pid : holder.Program + ", " + pid;
}

std::vector<std::string> SerialLockFolders() {
    {
        // The list is copied out under the lock, and the block ends before the file system is
        // asked, so a slow folder does not hold up SetSerialLockFolders.
        std::lock_guard<std::mutex> guard(FolderLock());
        if (!FolderOverride().empty())
            return FolderOverride();
    }
    std::vector<std::string> folders;
    std::vector<std::string> reals;
    for (const char* folder : {"/run/lock", "/var/lock"}) {
        const std::string real = RealPath(folder);
        struct stat st {};
        if (real.empty() || ::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // Compared by real path but stored as spelled: where /var/lock links to /run/lock, only
        // "/run/lock" is returned.
        if (std::find(reals.begin(), reals.end(), real) != reals.end())
            continue;
        reals.push_back(real);
        folders.push_back(folder);
    }
    return folders;
}

void SetSerialLockFolders(const std::vector<std::string>& folders) {
    std::lock_guard<std::mutex> guard(FolderLock());
    // Files already taken are not affected, because SerialLockFiles keeps their full paths.
    FolderOverride() = folders;
}

std::vector<std::string> SerialLockNames(const std::string& path) {
    std::vector<std::string> names;
    AddNamesOf(names, path);
    const std::string real = RealPath(path);
    // A link /dev/modem to /dev/ttyUSB0 gives "LCK..modem" and then "LCK..ttyUSB0".
    if (real != path)
        AddNamesOf(names, real);
    return names;
}

pid_t ParseSerialLockPid(const std::string& content) {
    size_t i = 0;
    while (i < content.size() && content[i] == ' ')
        ++i;
    long long value = 0;
    size_t digits = 0;
    // Ten digits at most keep value far from overflow. An eleventh digit is left unread and then
    // fails the ends test, so such a number gives 0 and not a shortened pid.
    while (i < content.size() && content[i] >= '0' && content[i] <= '9' && digits < 10) {
        value = value * 10 + (content[i] - '0');
        ++i;
        ++digits;
    }
    if (digits > 0) {
        const bool ends = i == content.size() || content[i] == '\n' || content[i] == ' ';
        return ends && value > 0 && value <= INT_MAX ? static_cast<pid_t>(value) : 0;
    }
    // Kermit and early UUCP wrote the pid as a binary int.
    if (content.size() == sizeof(int32_t)) {
        // Reached only when no digit was read, so the four characters "4711" count as text. The
        // binary form is read in this machine's byte order.
        int32_t binary = 0;
        std::memcpy(&binary, content.data(), sizeof binary);
        return binary > 0 ? static_cast<pid_t>(binary) : 0;
    }
    return 0;
}

bool SerialLockFiles::Take(const std::string& path, SerialHolder* holder) {
    // Must come before the check: this object's own files name a live process, ours, and would
    // make a second Take fail. The earlier locks are therefore gone even when this call returns
    // false.
    Release();
    const std::vector<std::string> check = NamesToCheck(path);
    if (!CheckNames(check, true, holder))
        return false;
    std::string folder;
    for (const std::string& candidate : SerialLockFolders())
        if (FolderWritable(candidate)) {
            folder = candidate;
            break;
        }
    if (folder.empty())
        return true;
    char text[16];
    // Pid 4711 becomes six blanks, "4711" and a line feed, the 11 bytes written below.
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    for (const std::string& name : SerialLockNames(path)) {
        const std::string file = folder + "/" + name;
        // O_EXCL makes creation the deciding step: of two programs that both passed the check, one
        // gets the file and the other EEXIST.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST && LookAt(file, holder) == LockState::Live) {
                Release(); // another program got there between the check and now
                return false;
            }
            continue; // a folder that takes no new file (full, read-only): the other locks apply
        }
        const bool written = ::write(fd, text, 11) == 11;
        ::close(fd);
        // A partly written file must not stay: cut after eight bytes, "      4711" would read as
        // pid 47, another process.
        if (!written) {
            ::unlink(file.c_str());
            continue;
        }
        files_.push_back(file);
    }
    return true;
}

void SerialLockFiles::Release() {
    // The pid is read again because the file may since have been replaced by another program's. It
    // also keeps a forked child, whose pid differs, from removing its parent's files.
    const pid_t self = ::getpid();
    for (const std::string& file : files_) {
        std::string content;
        if (ReadFile(file, content) && ParseSerialLockPid(content) == self)
            ::unlink(file.c_str());
    }
    files_.clear();
}

bool SerialLockHolder(const std::string& path, SerialHolder* holder) {
    return !CheckNames(NamesToCheck(path), false, holder);
}

std::vector<SerialHolder> SerialDeviceOpeners(const std::string& path, bool includeSelf) {
    struct stat st {};
    // stat follows links, so an alias leads to the same device number. A missing path or something
    // other than a character device gives an empty list.
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return {};
    return SerialDeviceOpenersOf(st.st_rdev, includeSelf);
}

std::vector<SerialHolder> SerialDeviceOpenersOf(dev_t device, bool includeSelf) {
    std::vector<SerialHolder> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    const pid_t self = ::getpid();
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Keeps the purely numeric entries, which are processes; "self" or "meminfo" leave end on
        // a letter.
        if (pid <= 0 || *end != '\0' || (!includeSelf && pid == self))
            continue;
        const std::string fdFolder = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = ::opendir(fdFolder.c_str());
        if (!fds)
            continue; // gone meanwhile, or not ours to look at
        bool opens = false;
        while (dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            struct stat st {};
            // stat through the fd entry reaches the open file itself, so the match does not depend
            // on the name it was opened by. One match is enough, which lists each process once.
            if (::stat((fdFolder + "/" + fd->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
                st.st_rdev == device) {
                opens = true;
                break;
            }
        }
        ::closedir(fds);
        if (opens)
            found.push_back(SerialHolder{ProgramOf(static_cast<pid_t>(pid)), static_cast<pid_t>(pid)});
    }
    ::closedir(proc);
    // readdir promises no order. SerialPathErrorDetail names the front entry, so the sort makes
    // that the lowest pid.
    std::sort(found.begin(), found.end(),
              [](const SerialHolder& a, const SerialHolder& b) { return a.Pid < b.Pid; });
    return found;
}
