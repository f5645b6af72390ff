// Recognising a serial device that comes back after it was unplugged.
#pragma once

#include <string>

// The file a path finally names, every link on the way resolved, as realpath gives it; empty when
// it does not exist. (Resolved here, with lstat and readlink: umockdev's test bed wraps realpath
// and canonicalize_file_name and overruns memory when a link leads out of the test bed.)
std::string ResolvedPath(const std::string& path);

// Remembers which device a path named when the line was opened, and tells when that same
// device is there again. A USB adapter is recognised by its stable name (the entry of the
// by-id folder that named the same device): a different adapter that takes over the same
// /dev/ttyUSBn is not the device. A device without a stable name (a built-in UART, a link to a
// pseudo-terminal) is recognised by its path alone; a by-id path is its own stable name. A path
// that is itself a pseudo-terminal's serial side (/dev/pts/N) never comes back: a pseudo-terminal
// that is gone is gone for good, and the next one to get its number is another program's.
class TDeviceWatch {
public:
    // Where the stable names live: /dev/serial/by-id unless a test sets another folder
    // (an empty text restores the default).
    static void SetByIdFolder(const std::string& folder);
    static std::string ByIdFolder();

    // Remembers path and the stable name that names the same device now, if any.
    void Remember(const std::string& path);
    void Forget();
    bool Remembering() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    const std::string& StableName() const { return stableName_; }

    // True when the path names a character device again and, when the device had a stable
    // name other than the path, that name names the same device as the path.
    bool DeviceBack() const;

private:
    std::string path_;
    std::string stableName_; // full path in the by-id folder, or empty
    bool ptySlave_ = false;  // the path itself names a pseudo-terminal's serial side
};
