// Recognising a serial device that comes back: its path and its stable by-id name.
#include "serial/DeviceWatch.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Remembers a serial device by its path and, where there is one, by its link in the by-id folder,
// and later tells whether both lead to the same node again. Remember has to run while the device
// is present to find that link, because it resolves the folder's entries and compares targets;
// DeviceBack repeats the comparison. Both rely on the walk in ResolvedPath, which gives an empty
// text on failure. The folder setting is shared by all watches and used under one lock.
std::mutex& FolderLock() {
    static std::mutex lock;
    return lock;
}

// Returns a reference, so the caller has to hold FolderLock while using it.
std::string& FolderSlot() {
    static std::string folder;
    return folder;
}

std::string Resolved(const std::string& path) {
    return ResolvedPath(path);
}

bool IsCharacterDevice(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Linux gives the serial sides of UNIX 98 pseudo-terminals the majors 136 to 143.
bool IsPtySlaveNode(const std::string& path) {
    struct stat st {};
    // lstat looks at the path itself, so a link to a pseudo-terminal is not counted as one.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned major = ::major(st.st_rdev);
    return major >= 136 && major <= 143;
}

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

} // namespace

void TDeviceWatch::SetByIdFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(FolderLock());
    FolderSlot() = folder;
}

std::string TDeviceWatch::ByIdFolder() {
    std::lock_guard<std::mutex> guard(FolderLock());
    return FolderSlot().empty() ? std::string("/dev/serial/by-id") : FolderSlot();
}

void TDeviceWatch::Remember(const std::string& path) {
    path_ = path;
    stableName_.clear();
    ptySlave_ = IsPtySlaveNode(path);
    const std::string folder = ByIdFolder();
    // The added slash keeps a sibling folder such as by-id2 from matching.
    if (StartsWith(path, folder + "/"))
        return; // the path is the stable name
    const std::string device = Resolved(path);
    if (device.empty())
        return;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string full = folder + "/" + name;
        // A dangling link resolves to an empty text and cannot match, as device is not empty here.
        if (Resolved(full) == device) {
            stableName_ = full;
            return;
        }
    }
}

void TDeviceWatch::Forget() {
    path_.clear();
    stableName_.clear();
    ptySlave_ = false;
}

bool TDeviceWatch::DeviceBack() const {
    if (path_.empty() || ptySlave_ || !IsCharacterDevice(path_))
        return false;
    if (stableName_.empty())
        return true;
    // Right after a plug-in the node can be there before its stable name: wait for the name.
    const std::string device = Resolved(path_);
    // Without the first test, two paths that both fail to resolve would count as equal.
    return !device.empty() && Resolved(stableName_) == device;
}

std::string ResolvedPath(const std::string& path) {
    if (path.empty())
        return std::string();
    std::deque<std::string> rest;
    const auto split = [](const std::string& text) {
        std::deque<std::string> parts;
        size_t from = 0;
        while (from <= text.size()) {
            // After the last slash find gives npos, which min turns into the end of the text.
            // Empty parts, as in "//", are dropped.
            const size_t slash = std::min(text.find('/', from), text.size());
            if (slash > from)
                parts.push_back(text.substr(from, slash - from));
            from = slash + 1;
        }
        return parts;
    };
    std::string start = path;
    if (start[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return std::string();
        start = std::string(cwd) + "/" + start;
    }
    rest = split(start);
    std::string resolved; // "" is the root
    int links = 0;
    while (!rest.empty()) {
        const std::string part = rest.front();
        rest.pop_front();
        if (part == ".")
            continue;
        if (part == "..") {
            // At the root ".." stays at the root.
            const size_t slash = resolved.rfind('/');
            resolved = slash == std::string::npos ? std::string() : resolved.substr(0, slash);
            continue;
        }
        const std::string next = resolved + "/" + part;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0)
            return std::string();
        if (!S_ISLNK(st.st_mode)) {
            resolved = next;
            continue;
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
        // A full buffer may hold a cut-off target, and the limit of 40 links ends a loop of links.
        if (n <= 0 || n >= static_cast<ssize_t>(sizeof target) || ++links > 40)
            return std::string();
        std::deque<std::string> followed = split(std::string(target, static_cast<size_t>(n)));
        // The link's target goes before the parts still to come. A relative one continues from the
        // link's own folder, as resolved was not extended: from /dev/serial/by-id, ../../ttyUSB0
        // goes back to /dev and gives /dev/ttyUSB0.
        followed.insert(followed.end(), rest.begin(), rest.end());
        rest.swap(followed);
        if (target[0] == '/')
            resolved.clear();
    }
    return resolved.empty() ? std::string("/") : resolved;
}
