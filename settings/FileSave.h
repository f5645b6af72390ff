// Writing a whole file so that nothing of the old one is lost: owner, group, mode, contents.
#pragma once

#include <QByteArray>
#include <QString>

enum class FileSaveMethod {
    Created,  // there was no file: a new one was made through a temporary file and a rename
    Replaced, // a temporary file with the old one's owner, group and mode took its place
    InPlace,  // the old file itself was rewritten (its folder is not writable, the new file could
              // not be given the old one's owner and group, or the file has further hard links)
};

// Writes data to path (a symbolic link is followed to its file). Throws AppError
// "Unable to write to <path>" when that cannot be done; the old file is then as it was, except
// for an in-place write that failed half-way after the space for it had been reserved.
FileSaveMethod SaveWholeFile(const QString& path, const QByteArray& data);
