// Whole passes against a real MariaDB server (started for the tests by
// testing/sis_mariadb.sh, a CTest fixture) through MariaDB's ODBC connector
// and the unixODBC driver manager, on a copy of the sample SIS that the
// mariadb client loads: it refuses the fixed student query, names its result
// columns bare and gives smartriderphoto, a BOOLEAN, as a tinyint 0 or 1.
#include "transfer/tests/sis_server.h"

#include <gtest/gtest.h>

namespace tellavo::transfer::testing {
namespace {

TEST(MariadbPass, GivesTheSampleSisCardsAndASecondPassChangesNothing) {
    ExpectTheSampleSisCards(SisServerKind::MariaDB);
}

// 42S22: unknown column 'fstudent.sturollstatus' in 'where clause'.
TEST(MariadbPass, FixedStatementIsRefusedByTheServer) {
    ExpectTheFixedStatementRefused(SisServerKind::MariaDB, QStringLiteral("42S22"));
}

}  // namespace
}  // namespace tellavo::transfer::testing
