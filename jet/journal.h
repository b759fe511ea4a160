// The rollback journal beside a card database (`Patron.mdb.tellavo-journal`,
// laid out in docs/jet_format.md). Before a commit overwrites any page of the
// file, the page's image as the file holds it goes to the journal and the
// journal is synced; then the commit's pages are written and the file synced;
// then the journal's header is zeroed and synced. A journal whose header is
// set is hot: the commit it belongs to may have reached the file in part, and
// writing its images back (and cutting the file to its size before) gives the
// file as it was before that commit.
//
// A journal is applied only when it belongs to the file: its header and every
// record carry checksums and the commit's nonce, and each 512-byte sector of
// each journaled page must hold either the image before or the one after the
// commit, with the file's size between its sizes before and after.
//
// Every file is reached through the Env the database was opened in.
//
// Thread: one thread per JournalWriter; the functions are called under the
// file's lock.
#pragma once

#include "platform/os/file.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace tellavo::jet {

// The journal's path for a database path.
QString journalPathFor(const QString& dbPath);

struct JournalPage {
    quint32 page = 0;
    QByteArray before;  // the page as the file holds it
    QByteArray after;   // what the commit writes there (empty when read back)
};

// What lies beside a database file.
struct JournalFinding {
    enum State {
        None,        // no journal, or a dead one (zero header)
        Hot,         // to be rolled back: `pages` and `sizeBefore` say how
        Incomplete,  // cut off while it was written: the file was not touched yet
        Foreign,     // complete but not this file's: never applied
    };
    State state = None;
    QString reason;  // Incomplete and Foreign: what did not match
    qint64 sizeBefore = 0;
    qint64 sizeAfter = 0;
    std::vector<JournalPage> pages;
};

// Reads the journal beside `dbPath` (open as `db`). JetError when the
// journal exists but cannot be read.
JournalFinding inspectJournal(os::Env& env, const QString& dbPath, os::File& db);
// Writes a hot journal's images back, cuts the file to its size before, syncs
// the file, then zeroes the journal's header and syncs it. JetError on failure;
// the journal stays hot then.
void rollBackJournal(os::Env& env, const QString& dbPath, os::File& db, const JournalFinding& hot);
// Renames the journal to a name of its own beside it (never applied, kept for
// a person to look at) and syncs the folder; returns the new path.
QString setJournalAside(os::Env& env, const QString& dbPath);
// Removes a dead journal (nothing when it is hot or absent).
void removeDeadJournal(os::Env& env, const QString& dbPath);

// Writes the journals of one file's commits.
class JournalWriter {
  public:
    JournalWriter(os::Env& env, const QString& dbPath);
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // Writes the journal of a commit that takes the file from `sizeBefore`
    // to `sizeAfter` bytes overwriting `pages`, and syncs it (creating the
    // journal, and syncing its folder, when it is not there). JetError on
    // failure, when the file was not touched.
    void write(os::File& db, qint64 sizeBefore, qint64 sizeAfter,
               const std::vector<JournalPage>& pages);
    // Zeroes the header and syncs: the commit is whole in the file.
    void invalidate();
    void close();

  private:
    void openForWrite();

    os::Env& env_;
    QString dbPath_;
    QString path_;
    std::unique_ptr<os::File> file_;
};

}  // namespace tellavo::jet
