// Card numbers: the counter lastno in the settings store, advanced by Inc.
#include "transfer/transfer.h"

#include <algorithm>

namespace tellavo::transfer {

namespace {
const QString kBarcodeKey = QStringLiteral("Velmora\\fields\\barcode");
const QString kLastNo = QStringLiteral("lastno");
const QString kCardNumbers = QString::fromLatin1(kCardNumberColumn);
// How many numbers are tried before the student's step fails.
constexpr int kMaxNumbersTried = 10000;

qint32 Advanced(qint32 number, qint32 inc) {
    // 32-bit addition that wraps around past the range.
    return static_cast<qint32>(static_cast<quint32>(number) + static_cast<quint32>(inc));
}

// Whether a card already carries the number.
bool OnACard(TransferContext& ctx, const QString& cardNumberText) {
    if (ctx.cardNumbers != nullptr) {
        return ctx.cardNumbers->Contains(cardNumberText);
    }
    platform::TADOQuery* cards = ctx.ADOQuery2;
    return cards != nullptr && cards->Active() &&
           cards->Contains(kCardNumbers, cardNumberText, platform::loCaseInsensitive);
}
}  // namespace

bool CardNumbersOnCards::Read(platform::TADOQuery& cards) {
    cards_ = nullptr;
    added_ = platform::FoldedTexts();
    const auto& columns = cards.Columns();
    if (std::none_of(columns.begin(), columns.end(), [](const platform::ColumnMeta& c) {
            return c.name.compare(kCardNumbers, Qt::CaseInsensitive) == 0;
        })) {
        return false;
    }
    cards.First();
    cards_ = &cards;
    return true;
}

void CardNumbersOnCards::Add(const QString& cardNumberText) {
    if (!Contains(cardNumberText)) {
        added_.add(cardNumberText);
    }
}

bool CardNumbersOnCards::Contains(const QString& cardNumberText) const {
    return (cards_ != nullptr &&
            cards_->Contains(kCardNumbers, cardNumberText, platform::loCaseInsensitive)) ||
           added_.contains(cardNumberText.toCaseFolded());
}

QString IssueCardNumber(TransferContext& ctx) {
    settings::VelmoraSettings& f = *ctx.fields;
    const QString lastText = ctx.registry->RegReadString(kBarcodeKey, kLastNo);
    const qint32 last = settings::StrToInt(lastText);  // raises before anything changes
    f.barcodenumber = last;
    // lastno here is a copy of the card product's own counter, which may have
    // moved on since: a number that a card already carries is passed over.
    qint32 number = last;
    QString cardNumberText;
    for (int tried = 1;; ++tried) {
        number = Advanced(number, f.barcodeinc);
        cardNumberText = f.barcodeheader + QString::number(number) + f.barcodefooter;
        if (!OnACard(ctx, cardNumberText)) {
            break;
        }
        if (tried == kMaxNumbersTried) {
            const QString first =
                f.barcodeheader + QString::number(Advanced(last, f.barcodeinc)) + f.barcodefooter;
            throw TransferError(QStringLiteral("No card number was issued: the %1 numbers that "
                                               "follow lastno %2 (%3 to %4) are all on cards "
                                               "already; lastno below %5 was not changed")
                                    .arg(QString::number(kMaxNumbersTried), QString::number(last),
                                         first, cardNumberText, kBarcodeKey));
        }
    }
    f.barcodenumber = number;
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
