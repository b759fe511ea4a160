// The shadow copy of a card database: a writer that may replace the file
// fills a copy beside it (`Patron.mdb.tellavo-shadow`) and puts it in place
// with one atomic replace, so every reader (ours, the card product's, the
// outside tools) finds the file as it was before or as it is after, whole,
// even after a power cut. These are the file system's parts of it: whether
// the file may be replaced, and keeping what is the file's own besides its
// bytes. The pager (pager.h) does the copy, the writes and the replace.
//
// Thread: any; no state.
#pragma once

#include <QString>

namespace tellavo::jet {

QString shadowPathFor(const QString& dbPath);

// Why the file at `path` (open as `fd`) cannot be replaced by a copy without
// changing what it is: a second name (hard link), a symbolic link in its
// place. Empty when it can.
QString whyNotReplaceable(const QString& path, int fd);

// Gives the copy (`copyFd`) the owner, the group, the permissions and the
// extended attributes (POSIX ACLs among them) of the file (`fd`). The reason
// when one of them cannot be kept by this user, empty when all were.
QString keepAttributes(int fd, int copyFd);

}  // namespace tellavo::jet
