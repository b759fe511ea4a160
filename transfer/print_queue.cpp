// The print-queue rule: whether a card waits to be printed. The card's
// columns decide it (QueueRule); where a photo is called for, the photo file
// must exist as well, looked for at the moment the rule runs.
#include "platform/file_names.h"
#include "transfer/transfer.h"

namespace tellavo::transfer {

namespace {

// The photo file of the current card: the folder imagedir, the text of the
// column ImageNamedByField names, ".jpg", with nothing between them. Photo
// folders come from Windows: the name is found there whatever its case
// (S001.JPG for S001.jpg).
bool PhotoFileExists(TransferContext& ctx) {
    const QString folder =
        ctx.registry->RegReadString(QStringLiteral("velmora"), QStringLiteral("imagedir"));
    const QString column = ctx.registry->RegReadString(QStringLiteral("velmora\\fields"),
                                                       QStringLiteral("ImageNamedByField"));
    const QString name = ctx.ADOQuery2->FieldByName(column).AsString();
    return platform::FileExistsIgnoringCase(folder + name + QStringLiteral(".jpg"));
}

}  // namespace

bool QueueFlag(TransferContext& ctx, const QueueVerdict& verdict) {
    bool& queueit = ctx.fields->queueit;
    queueit = verdict.queueit;
    if (verdict.photoTest && !PhotoFileExists(ctx)) {
        queueit = false;
    }
    return queueit;
}

void checkqueued(TransferContext& ctx) {
    ctx.fields->queueit = true;
    QueueFlag(ctx, QueueRule(*ctx.fields, ReadCard(*ctx.ADOQuery2, *ctx.fields)));
}

}  // namespace tellavo::transfer
