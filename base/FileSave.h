// Reading and writing the tool's files through descriptors: whole or not at all, never through a
// link that someone else may have swapped, keeping the owner, group and mode of what is replaced.
#pragma once

#include <QByteArray>
#include <QString>

enum class FileSaveMethod {
    Created,  // there was no file: a new one was made
    Replaced, // a temporary file with the old one's owner, group and mode took its place
    InPlace,  // the old file itself was rewritten (its folder is not writable or can be written by
              // others, the new file could not be given the old one's owner and group, or the file
              // has further hard links)
};

// How a path is worked on:
// - the folder is opened once and everything after goes through its descriptor;
// - a symbolic link at the last part is read once and its target's folder opened in turn; in a
//   folder that other users can change (writable by them, and without the sticky bit unless it is
//   our own) only a link of our own is followed;
// - a folder that others can change is never renamed in: the file is written in place through
//   the descriptor opened on it;
// - only a regular file is read or written; a device node, FIFO, socket or folder is refused.

// The system's text for an errno value ("No space left on device").
QString ErrnoText(int error);

// Writes data to path, whole or not at all: every write's count is checked and the data reaches
// the disk (fsync) before a temporary file takes the old one's place. Throws AppError
// "Unable to write to <path>: <cause>"; the old file is then as it was, except for an in-place
// write that failed half-way after the space for it had been reserved.
FileSaveMethod SaveWholeFile(const QString& path, const QByteArray& data);
// The same without the throw: false with the cause alone ("No space left on device").
bool TrySaveWholeFile(const QString& path, const QByteArray& data, QString& failure);

struct FileContents {
    bool Exists = false; // false: there is no such file (Failure empty) or it could not be reached
    QByteArray Data;
    QString Failure; // why an existing file was not read ("it is not a regular file", ...)
};
// Reads a regular file of at most maxSize bytes as SaveWholeFile would find it.
FileContents ReadWholeFile(const QString& path, qint64 maxSize);

// A file written as it goes (a log): opened as SaveWholeFile finds it, created or emptied,
// every write's count checked. Errors give the cause's text.
class FileStream {
public:
    FileStream() = default;
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    bool Open(const QString& path, QString& failure);
    bool IsOpen() const { return fd_ >= 0; }
    const QString& FileName() const { return path_; }
    bool Write(const QByteArray& data, QString& failure);
    // Brings what was written to the disk and closes; false with the cause when that failed.
    bool Close(QString& failure);
    // Closes without a word (after a failure).
    void Abandon();

private:
    int fd_ = -1;
    QString path_;
};
