// Files looked for by name as the Windows file system finds them: names are
// compared without regard to case there, and photo folders come from Windows
// with names in any case. On Windows the file system's own test serves.
//
// file_names_posix.cpp reads the folder; on Windows the file system itself
// finds a name in any case (file_names_windows.cpp), and nothing is kept.
//
// Thread: any. On Linux a folder's names are read once and kept (for a few folders)
// while the folder stays as it was: each call looks at the path (one stat)
// and, when no file has the exact name, at its folder (one stat); the folder
// is read again only once its identity or times have changed, or while they
// are too recent to prove that it has not.
#pragma once

#include <QString>

namespace tellavo::platform {

// Whether a file (not a folder) exists at the path: the exact name first,
// then any entry of the same folder whose name equals the path's last part
// without regard to case (Unicode simple case folding); any of several such
// entries counts. The folders on the way are taken as written. A folder that
// cannot be read has no entries.
bool FileExistsIgnoringCase(const QString& path);

// Figures for tests and benchmarks: how many times a folder was read.
quint64 FolderReads();

}  // namespace tellavo::platform
