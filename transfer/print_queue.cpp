// The print-queue rule: whether the current card record waits to be printed.
#include "platform/file_names.h"
#include "transfer/transfer.h"

namespace tellavo::transfer {

void checkqueued(TransferContext& ctx) {
    settings::VelmoraSettings& f = *ctx.fields;
    platform::TADOQuery& cards = *ctx.ADOQuery2;
    auto text = [&cards](const QString& column) { return cards.FieldByName(column).AsString(); };

    f.queueit = true;
    if (f.autoqueue && text(QStringLiteral("Dateordered")).isEmpty()) {
        for (int i = 1; i <= 8; ++i) {
            if (text(QStringLiteral("field%1").arg(i)).isEmpty()) {
                f.queueit = false;
            }
        }
        const QString& required = f.requiredcustomfields;
        if (required.size() >= 1 && required.at(0) == u'1' &&
            text(QStringLiteral("field9")).isEmpty()) {
            f.queueit = false;
        }
        if (required.size() >= 2 && required.at(1) == u'1' &&
            text(QStringLiteral("field10")).isEmpty()) {
            f.queueit = false;
        }
        if (!f.photorequired && !cards.FieldByName(QStringLiteral("PhotoConsent")).AsBoolean()) {
            return;
        }
        const QString folder =
            ctx.registry->RegReadString(QStringLiteral("velmora"), QStringLiteral("imagedir"));
        const QString column = ctx.registry->RegReadString(QStringLiteral("velmora\\fields"),
                                                           QStringLiteral("ImageNamedByField"));
        // Photo folders come from Windows: the name is found there whatever
        // its case (S001.JPG for S001.jpg).
        if (!platform::FileExistsIgnoringCase(folder + text(column) + QStringLiteral(".jpg"))) {
            f.queueit = false;
        }
        return;
    }
    f.queueit = cards.FieldByName(QStringLiteral("queued")).AsBoolean();
}

}  // namespace tellavo::transfer
