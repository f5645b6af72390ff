// Recognising a serial device that comes back: its path and its stable by-id name.
#include "serial/DeviceWatch.h"

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace {

std::mutex& FolderLock() {
    static std::mutex lock;
    return lock;
}

std::string& FolderSlot() {
    static std::string folder;
    return folder;
}

// The file a path finally names, links resolved; empty when it does not exist.
std::string Resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr)
        return std::string();
    return buffer;
}

bool IsCharacterDevice(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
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
    const std::string folder = ByIdFolder();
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
        if (Resolved(full) == device) {
            stableName_ = full;
            return;
        }
    }
}

void TDeviceWatch::Forget() {
    path_.clear();
    stableName_.clear();
}

bool TDeviceWatch::DeviceBack() const {
    if (path_.empty() || !IsCharacterDevice(path_))
        return false;
    if (stableName_.empty())
        return true;
    // Right after a plug-in the node can be there before its stable name: wait for the name.
    const std::string device = Resolved(path_);
    return !device.empty() && Resolved(stableName_) == device;
}
