// The card product's card database as the tests and the demo make it: a new
// Access 2000 (or 2003) file holding the one table the program reads and
// writes, `Details`:
//   ID             AutoNumber, the primary key (index PrimaryKey)
//   field1..field10 Text(255); field1 has an index of its own
//   PhotoConsent, ParentConsent, queued  Yes/No
//   Dateordered    Text(50)
#pragma once

#include "jet/database.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <utility>
#include <vector>

namespace tellavo::testing {

// A row's values by column name, as jet::Database::insertRow takes them.
using RowValues = std::vector<std::pair<QString, QVariant>>;

// `row` with `changes` laid over it: a column named in both takes the changed
// value in its place; one named only in `changes` is added at the end.
RowValues withChanges(RowValues row, const RowValues& changes);

// Which of the further columns of Details a test card fills, each with a value
// of its own for each card.
struct CardColumns {
    int surnameWidth = 0;        // field2 filled out with 'x' to this many characters
    bool given = false;          // field3 "Given  " (its trailing spaces kept)
    bool address = false;        // field5 "<i> High Street"
    bool studentNumber = false;  // field9 the text of 10000000 + i
    bool photoConsent = false;   // PhotoConsent Yes for even i
    bool parentConsent = true;   // ParentConsent Yes; false leaves it out
};

// The i-th test card of Details, the one row maker of the engine's tests:
// field1 "S<i>", field2 "Surname<i>" and the further `columns`, then
// `changes` laid over it (withChanges).
RowValues cardRow(int i, const CardColumns& columns = {}, const RowValues& changes = {});

// The definition of Details.
jet::TableDef cardDetailsTable();

// Creates the file at path holding an empty Details and returns it open.
// JetError when the file exists or cannot be written.
std::unique_ptr<jet::Database> createCardDatabase(
    const QString& path, jet::FileFormat format = jet::FileFormat::Access2000);

}  // namespace tellavo::testing
