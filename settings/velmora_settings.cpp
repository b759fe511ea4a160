/*
 * Copies eight registry values from the Velmora key and two keys below it into the caller's
 * struct, each going straight from the reader to its field.
 */
#include "settings/velmora_settings.h"

#include "settings/registry.h"

namespace tellavo::settings {

// queueit and barcodenumber are not read here, so they keep whatever the caller had in them.
void getregkeys(Registry& registry, VelmoraSettings& fields) {
    const QString velmora = QStringLiteral("Velmora");
    const QString fieldsKey = QStringLiteral("Velmora\\fields");
    const QString barcode = QStringLiteral("Velmora\\fields\\barcode");

    fields.datalocation = registry.RegReadString(velmora, QStringLiteral("DatabaseDir"));
    fields.autoqueue = registry.RegReadBool(fieldsKey, QStringLiteral("AutoQueue"));
    fields.photorequired = registry.RegReadBool(fieldsKey, QStringLiteral("PhotoRequired"));
    fields.requiredcustomfields =
        registry.RegReadString(fieldsKey, QStringLiteral("RequiredCustomFields"));
    fields.autogeneratebarcode = registry.RegReadBool(barcode, QStringLiteral("Autogenerate"));
    fields.barcodeheader = registry.RegReadString(barcode, QStringLiteral("Header"));
    fields.barcodefooter = registry.RegReadString(barcode, QStringLiteral("Footer"));
    // Stored as text, unlike the flags above, so it needs a conversion after the read.
    fields.barcodeinc = StrToInt(registry.RegReadString(barcode, QStringLiteral("Inc")));
}

}  // namespace tellavo::settings
