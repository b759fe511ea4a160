// A sample SIS student as the program takes it from the student query
// (transfer::ReadStudentRecord), so that cards made for tests and the demo
// follow the program's own rule (transfer::CardTextValues) instead of a copy.
#pragma once

#include "sample/sis_database.h"
#include "transfer/card_record.h"

namespace tellavo::sample::testing {

// photoConsent is left false: it depends on which of the student's rows the
// query lists.
transfer::StudentRecord studentRecordOf(const SisStudent& s);

}  // namespace tellavo::sample::testing
