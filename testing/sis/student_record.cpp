/*
 * Copies a sample student field by field into the program's record. The initialisers must keep the
 * order in which StudentRecord declares its fields, as C++ requires.
 */
#include "testing/sis/student_record.h"

namespace tellavo::sample::testing {

transfer::StudentRecord studentRecordOf(const SisStudent& s) {
    return {.reference = s.reference,
            .surname = s.surname,
            .givenNames = transfer::GivenNames(s.firstName, s.secondName, s.thirdName),
            .dateOfBirth = s.dateOfBirth,
            .candidateNumber = s.candidateNumber,
            .addressLine1 = s.addressLine1,
            .town = s.town,
            .postcode = s.postcode,
            .yearGroup = s.yearGroup};
}

}  // namespace tellavo::sample::testing
