// A card database like the card product's, for tests and the demo: a new
// Access 2000 file holding the `Details` table (`ID` AutoNumber primary key,
// `field1`..`field10` Text(255), `PhotoConsent`, `ParentConsent`, `queued`
// Yes/No, `Dateordered` Text(50), an index on `field1`).
#pragma once

#include "jet/database.h"

namespace tellavo::jet {

// The definition of the card product's Details table.
TableDef patronDetailsTable();

// Creates the file at `path` (JetError if it exists or cannot be written) and
// returns it open.
std::unique_ptr<Database> createPatronDatabase(const QString& path,
                                               FileFormat format = FileFormat::Access2000);

}  // namespace tellavo::jet
