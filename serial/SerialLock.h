// UUCP lock files of serial devices, and the programs that have a device open.
//
// Serial programs that know nothing of each other's flock agree on lock files in the system's
// lock folder: a file named LCK..<name> that holds the pid of its owner as ten characters and
// a line feed. Programs name the device differently: "LCK..ttyUSB0" from the last part of the
// path, or the path below /dev with '/' as '_' ("LCK..serial_by-id_usb-..."; a device outside
// /dev gets its whole path so, and that is its only name). A device reached under several names (a link, a
// by-id name, its real path) is one device, so every name of every one of those paths counts.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A process that holds or uses a device: its program name (/proc/<pid>/comm) and pid.
struct SerialHolder {
    std::string Program; // empty when the process could not be looked at
    pid_t Pid = 0;
};

// "ser2net, pid 4711" (or "pid 4711" when the program is not known).
std::string SerialHolderText(const SerialHolder& holder);

// The lock folders that exist, /run/lock before /var/lock, each once (/var/lock is usually a
// link to /run/lock). Tests may put their own folders in place; an empty list restores these.
std::vector<std::string> SerialLockFolders();
void SetSerialLockFolders(const std::vector<std::string>& folders);

// The lock file names (without folder) that stand for path: both forms, for path as given and
// for its real path (links resolved), each once.
std::vector<std::string> SerialLockNames(const std::string& path);

// The pid a lock file holds: the ten-character text form (leading blanks, a line feed), or
// the four-byte binary form of older programs; 0 when the content holds no pid.
pid_t ParseSerialLockPid(const std::string& content);

// The lock files this process holds for one open device. Taking checks every name of the
// device (and of its by-id and by-path names) in every lock folder: a file of a live process
// is honoured (busy, naming it), a file of a process that is gone, or one that holds no pid
// and is older than a moment, is removed as stale. The files are then made in the first lock
// folder that can be written; where none can be written, nothing is made and nothing is said
// (the device's own locks still apply). Released on Release or destruction, each file only
// while it still holds this process's pid.
class SerialLockFiles {
public:
    SerialLockFiles() = default;
    ~SerialLockFiles() { Release(); }
    SerialLockFiles(const SerialLockFiles&) = delete;
    SerialLockFiles& operator=(const SerialLockFiles&) = delete;

    // True when the lock is taken (or no folder could be written); false when a live process
    // holds one of the device's names, which is then in *holder (Pid 0 when a file without pid
    // is being made by someone at this moment).
    bool Take(const std::string& path, SerialHolder* holder);
    void Release();
    const std::vector<std::string>& Files() const { return files_; }

private:
    std::vector<std::string> files_; // full paths of the files made
};

// The live process that holds a lock file for path, if any (as Take checks, removing nothing).
bool SerialLockHolder(const std::string& path, SerialHolder* holder);

// The processes that have the device at path open (by the device number of each descriptor
// in /proc/<pid>/fd), in pid order; this process only when includeSelf.
std::vector<SerialHolder> SerialDeviceOpeners(const std::string& path, bool includeSelf);
// The same for a device number.
std::vector<SerialHolder> SerialDeviceOpenersOf(dev_t device, bool includeSelf);
