// A sample student as JSON, for the requests a Windows build under wine sends
// to the Linux build's tellavo-sis-host (sis_database_host.cpp). A null
// QString is JSON null, an empty one "", so NULL and '' stay apart.
#pragma once

#include "sample/sis_database.h"

#include <QJsonObject>

namespace tellavo::sample {

QJsonObject studentToJson(const SisStudent& student);
// Raises SisError on an object that is not a student.
SisStudent studentFromJson(const QJsonObject& object);

}  // namespace tellavo::sample
