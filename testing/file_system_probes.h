// What this machine's file system does, found by trying it in a folder, for
// tests whose cases hold only where it behaves one way: names told apart by
// case (Linux) or not (Windows), symbolic links, and other programs kept from
// writing a file that a program has open for the pass (Windows' sharing
// rules). A case that cannot hold here says so (GTEST_SKIP) rather than
// passing by chance.
#pragma once

#include <QString>

namespace tellavo::testing {

// Whether "A" finds a file made as "a".
bool NamesFoldCase(const QString& folder);
// Whether QFile::link makes a symbolic link (on Windows it makes a shortcut).
bool MakesSymbolicLinks(const QString& folder);
// Whether a file opened with os::OpenOptions::denyOtherWriters keeps a second
// open for writing out.
bool KeepsOtherWritersOut(const QString& folder);

}  // namespace tellavo::testing
