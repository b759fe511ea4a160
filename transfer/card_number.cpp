// Card numbers: the counter lastno in the settings store, advanced by Inc.
#include "transfer/transfer.h"

namespace tellavo::transfer {

namespace {
const QString kBarcodeKey = QStringLiteral("Velmora\\fields\\barcode");
const QString kLastNo = QStringLiteral("lastno");
}  // namespace

QString IssueCardNumber(TransferContext& ctx) {
    settings::VelmoraSettings& f = *ctx.fields;
    const QString lastText = ctx.registry->RegReadString(kBarcodeKey, kLastNo);
    const qint32 last = settings::StrToInt(lastText);  // raises before anything changes
    f.barcodenumber = last;
    // 32-bit addition that wraps around past the range.
    f.barcodenumber = static_cast<qint32>(static_cast<quint32>(f.barcodenumber) +
                                          static_cast<quint32>(f.barcodeinc));
    const QString cardNumberText =
        f.barcodeheader + QString::number(f.barcodenumber) + f.barcodefooter;
    // The number is used up only once it is stored: a write that fails, or is
    // reported as not done, must not hand out a number that the next student
    // would be given again. barcodenumber then goes back to the stored number.
    bool written = false;
    try {
        written =
            ctx.registry->RegWriteString(kBarcodeKey, kLastNo, QString::number(f.barcodenumber));
    } catch (...) {
        f.barcodenumber = last;
        throw;
    }
    if (!written) {
        f.barcodenumber = last;
        throw TransferError(
            QStringLiteral("The card number counter lastno below %1 was not written; no card "
                           "number was issued")
                .arg(kBarcodeKey));
    }
    return cardNumberText;
}

}  // namespace tellavo::transfer
