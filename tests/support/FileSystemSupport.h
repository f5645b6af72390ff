// Set-ups for file tests: a child process with its own mount namespace (a small, full file
// system), a child under another user, and a second user made where the machine has none.
#pragma once

#include <QString>
#include <functional>
#include <sys/types.h>

// Runs fn in a forked child with a private mount namespace; its result (0..199) is the child's
// exit code. Returns kNoNamespace when the namespace could not be made (not root, no support).
constexpr int kNoNamespace = 250;
int RunInOwnMountNamespace(const std::function<int()>& fn);

// In such a child: mounts a tmpfs of the given size on folder. False when that failed.
bool MountSmallFileSystem(const QString& folder, int kilobytes);
// Fills the file system of folder with a file there until no byte more fits.
bool FillFileSystem(const QString& folder);
// In such a child: a small file system on folder that holds path with the bytes old and then
// takes no byte more. False when any step failed.
bool FullFileSystemHolding(const QString& folder, int kilobytes, const QString& path, const QByteArray& old);

// Runs fn in a forked child as uid/gid (the test runs as root); the child's exit code is fn's
// result, 101 when the user could not be taken, 103 when fn threw.
int RunAs(uid_t uid, gid_t gid, const std::function<int()>& fn);

// The uid and gid of a user who is not root, made with useradd when the machine has none by
// that name. False (with why) when there is none and none can be made.
bool OtherUser(const char* name, uid_t& uid, gid_t& gid, QString& why);
