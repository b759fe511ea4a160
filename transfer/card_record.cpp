/*
 * Turns the student field table into the card side of a transfer: comparing a card with its
 * student, deciding whether the card is queued, and building the SQL that finds and updates it.
 * Compile-time checks on the table come first, because the later functions follow its rows without
 * testing for null members or repeated columns. JudgeCard takes a card as read and its student and
 * gathers the verdicts, the queue part coming from QueueRule. CardUpdateStatement then writes the
 * student's values, an issued number if there is one, and the queue flag it is handed. Nothing
 * here touches a database; results are returned as values or text.
 */
#include "transfer/card_record.h"

#include <QStringList>

#include <algorithm>

namespace tellavo::transfer {

namespace {

constexpr char Folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool SameColumn(const char* a, const char* b) {
    // Stops at the end of a or at the first difference, so the final comparison also settles
    // length: "field1" against "field10" ends on '\0' against '0' and is unequal.
    for (; *a != '\0' && Folded(*a) == Folded(*b); ++a, ++b) {
    }
    return Folded(*a) == Folded(*b);
}

// Each row holds the member its form says and as many result columns; no two
// rows share a member, a result column or a Details column (which the
// database matches without regard to case).
constexpr bool EveryRowStandsAlone() {
    for (std::size_t i = 0; i < kStudentFields.size(); ++i) {
        const StudentField& f = kStudentFields[i];
        const int sis = (f.sis[0] != nullptr) + (f.sis[1] != nullptr) + (f.sis[2] != nullptr);
        // Each != compares two booleans: a Flag row must have a flag member and no text member,
        // and any other row the reverse. A Names row fills all three result columns, the others
        // exactly one.
        if ((f.form == Form::Flag) != (f.flag != nullptr) ||
            (f.form == Form::Flag) != (f.text == nullptr) ||
            sis != (f.form == Form::Names ? 3 : 1) || f.card == nullptr) {
            return false;
        }
        // Comparing only with earlier rows meets each pair once.
        for (std::size_t j = 0; j < i; ++j) {
            const StudentField& g = kStudentFields[j];
            if ((f.text != nullptr && f.text == g.text) ||
                (f.flag != nullptr && f.flag == g.flag) || SameColumn(f.card, g.card)) {
                return false;
            }
            for (const char* a : f.sis) {
                for (const char* b : g.sis) {
                    if (a != nullptr && b != nullptr && SameColumn(a, b)) {
                        return false;
                    }
                }
            }
        }
        // CardUpdateStatement sets some of these columns apart from the table, so a row that named
        // one could set it twice in a statement.
        for (const char* other :
             {kCardNumberColumn, kParentConsentColumn, kQueuedColumn, kDateOrderedColumn}) {
            if (SameColumn(f.card, other)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(EveryRowStandsAlone(), "a student member, result column or card column twice");

// Where a Details column stands among the student's: field<n> by n, the flag
// after them.
int CardPlace(const StudentField& f) {
    const QString column = QString::fromLatin1(f.card);
    // Compared as numbers, field10 comes after field2; as text it would come before it. The 1000
    // keeps the flag behind any field number below that.
    return f.form == Form::Flag ? 1000 : column.mid(QStringLiteral("field").size()).toInt();
}

// The member must be the text member of some row: the search result is dereferenced without a test
// for the end.
const StudentField& RowOf(QString StudentRecord::*member) {
    return *std::find_if(kStudentFields.begin(), kStudentFields.end(),
                         [member](const StudentField& f) { return f.text == member; });
}

// The update statement spells the columns it sets from the student, and the
// card number, with a capital first letter (Field2, PhotoConsent).
QString Capitalised(const QString& column) {
    return column.left(1).toUpper() + column.mid(1);
}

}  // namespace

// Built once, on the first call, as pointers into kStudentFields. CardTextValues relies on the
// flag row being last.
const std::array<const StudentField*, 10>& InCardOrder() {
    static const std::array<const StudentField*, 10> order = [] {
        std::array<const StudentField*, 10> rows{};
        std::transform(kStudentFields.begin(), kStudentFields.end(), rows.begin(),
                       [](const StudentField& f) { return &f; });
        std::stable_sort(rows.begin(), rows.end(),
                         [](const StudentField* a, const StudentField* b) {
                             return CardPlace(*a) < CardPlace(*b);
                         });
        return rows;
    }();
    return order;
}

QString CardColumn(QString StudentRecord::*member) {
    return QString::fromLatin1(RowOf(member).card);
}

// With autoqueue off, QueueRuleKeepsStoredFlag is true whatever the date, so the order date
// matters only when it is on.
bool QueueRuleReadsDateOrdered(const settings::VelmoraSettings& fields) {
    return fields.autoqueue;
}

bool QueueRuleKeepsStoredFlag(const settings::VelmoraSettings& fields, const QString& dateOrdered) {
    // Cards are not queued by this program, or this one has been ordered.
    return !fields.autoqueue || !dateOrdered.isEmpty();
}

QueueVerdict QueueRule(const settings::VelmoraSettings& fields, const CardRecord& card) {
    if (QueueRuleKeepsStoredFlag(fields, card.dateOrdered)) {
        return {.queueit = card.queued};
    }
    // Complete: field1 to field8 filled (every text of the student but the
    // candidate number), field9 and field10 where the first and second
    // characters of RequiredCustomFields are "1". A blank is filled.
    QueueVerdict verdict;
    // This reads the values on the card as it stands, not the student's, so a card about to be
    // updated is judged by its old contents.
    for (const StudentField& f : kStudentFields) {
        if (f.text != nullptr && f.text != &StudentRecord::candidateNumber &&
            (card.values.*f.text).isEmpty()) {
            verdict.queueit = false;
        }
    }
    const QString& required = fields.requiredcustomfields;
    // The size tests guard at() and make a short setting mean "not required": "01" asks for the
    // card number only, "1" for the candidate number only, and an empty setting for neither.
    if (required.size() >= 1 && required.at(0) == u'1' && card.values.candidateNumber.isEmpty()) {
        verdict.queueit = false;
    }
    if (required.size() >= 2 && required.at(1) == u'1' && card.cardNumberText.isEmpty()) {
        verdict.queueit = false;
    }
    // The photo file is looked for, complete or not, where a photo is called
    // for or the student allows one.
    verdict.photoTest = fields.photorequired || card.values.photoConsent;
    return verdict;
}

CardJudgement JudgeCard(const CardRecord& card, const StudentRecord& student,
                        const settings::VelmoraSettings& fields) {
    CardJudgement judged;
    // Texts are compared exactly, so a difference in case or in trailing blanks counts as a
    // change.
    judged.changed =
        std::any_of(kStudentFields.begin(), kStudentFields.end(), [&](const StudentField& f) {
            return f.form == Form::Flag ? card.values.*f.flag != student.*f.flag
                                        : card.values.*f.text != student.*f.text;
        });
    // A card number made only of blanks is due for replacement here, although QueueRule counts it
    // as filled.
    judged.numberDue = TrimBlanks(card.cardNumberText).isEmpty() && fields.autogeneratebarcode;
    judged.queue = QueueRule(fields, card);
    return judged;
}

CardKeys KeysOf(const StudentRecord& s) {
    const QString reference = CardColumn(&StudentRecord::reference);
    const QString candidate = CardColumn(&StudentRecord::candidateNumber);
    CardKeys keys;
    keys.reference = {reference, s.reference};
    // The length is taken untrimmed: seven digits and a space pass, eight digits and a space do
    // not. Without a match, the candidate lookup and the rekey statement both stay unset.
    if (!TrimBlanks(s.candidateNumber).isEmpty() && s.candidateNumber.size() == 8) {
        keys.candidateNumber = CardLookup{candidate, s.candidateNumber};
        keys.rekey = QStringLiteral("update Details set ") + reference + QStringLiteral(" = ") +
                     SqlLiteral(s.reference) + QStringLiteral(" where ") + candidate +
                     QStringLiteral(" = ") + SqlLiteral(s.candidateNumber);
    }
    return keys;
}

// Empty names keep their separators: "Ann" with two empty names gives "Ann" and two spaces. Any
// text compared with the result must be joined the same way.
QString GivenNames(const QString& first, const QString& second, const QString& third) {
    return first + u' ' + second + u' ' + third;
}

CardTextColumns CardTextValues(const StudentRecord& s) {
    CardTextColumns columns;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const StudentField& f = *InCardOrder()[i];
        // Holds the address of the student's text, so s must outlive the returned columns. The
        // loop must also stop before the flag row, whose text member is null.
        columns[i] = {QString::fromLatin1(f.card), &(s.*f.text)};
    }
    return columns;
}

QString TrimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Control characters such as tabs and line ends go as well as spaces, but a no-break space
    // (0x00A0) stays. Text of blanks alone comes back empty.
    while (begin < end && text.at(begin).unicode() <= 0x20) {
        ++begin;
    }
    while (end > begin && text.at(end - 1).unicode() <= 0x20) {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString SqlLiteral(const QString& value) {
    QString quoted = value;
    // Doubling the quote keeps it inside the literal: O'Brien becomes 'O''Brien'.
    quoted.replace(u'\'', QStringLiteral("''"));
    return u'\'' + quoted + u'\'';
}

QString SqlFlag(bool value) {
    // Jet stores a true Yes/No value as -1.
    return value ? QStringLiteral("-1") : QStringLiteral("0");
}

QString CardUpdateStatement(const StudentRecord& student,
                            const std::optional<QString>& issuedNumber, bool queueit) {
    const auto set = [](const QString& column, const QString& value) {
        // Every assignment starts with a comma; the mid(1) below drops the first one.
        // ParentConsent is always added, so sets is never empty there.
        return u',' + column + QStringLiteral(" = ") + value;
    };
    QString sets;
    QString flags;
    for (const StudentField* f : InCardOrder()) {
        if (f->text == &StudentRecord::reference) {
            continue;  // the key: it finds the card
        }
        const QString column = Capitalised(QString::fromLatin1(f->card));
        if (f->form == Form::Flag) {
            flags += set(column, SqlFlag(student.*f->flag));
        } else {
            sets += set(column, SqlLiteral(student.*f->text));
        }
    }
    // Without an issued number the column is left out, and the card keeps the number it has.
    if (issuedNumber) {
        sets += set(Capitalised(QString::fromLatin1(kCardNumberColumn)), SqlLiteral(*issuedNumber));
    }
    sets += set(QString::fromLatin1(kParentConsentColumn), QStringLiteral("yes "));
    return QStringLiteral("update Details set ") + sets.mid(1) + flags +
           set(QString::fromLatin1(kQueuedColumn), SqlFlag(queueit)) + QStringLiteral(" where ") +
           CardColumn(&StudentRecord::reference) + QStringLiteral(" = ") +
           SqlLiteral(student.reference);
}

QString FailureValues(const StudentRecord& student, const QString& cardNumberText) {
    QStringList values;
    // Values follow the table's order, not the card's, with the card number last; an empty value
    // still leaves its separating space.
    for (const StudentField& f : kStudentFields) {
        if (f.form != Form::Flag) {
            values.push_back(student.*f.text);
        }
    }
    values.push_back(cardNumberText);
    return values.join(u' ');
}

}  // namespace tellavo::transfer
