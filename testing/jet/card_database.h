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

#include <memory>

namespace tellavo::testing {

// The definition of Details.
jet::TableDef cardDetailsTable();

// Creates the file at path holding an empty Details and returns it open.
// JetError when the file exists or cannot be written.
std::unique_ptr<jet::Database> createCardDatabase(
    const QString& path, jet::FileFormat format = jet::FileFormat::Access2000);

}  // namespace tellavo::testing
