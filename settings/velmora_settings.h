// The settings fields of the main window and their loader getregkeys.
#pragma once

#include <QString>
#include <QtGlobal>

namespace tellavo::settings {

class Registry;

// In the order the main window declares them.
struct VelmoraSettings {
    QString datalocation;
    QString barcodeheader;
    QString barcodefooter;
    bool queueit = false;
    bool autoqueue = false;
    bool photorequired = false;
    bool autogeneratebarcode = false;
    QString requiredcustomfields;
    qint32 barcodenumber = 0;
    qint32 barcodeinc = 0;
};

// The eight reads in order; the first failure ends it (fields read before keep
// their new values).
void getregkeys(Registry& registry, VelmoraSettings& fields);

}  // namespace tellavo::settings
