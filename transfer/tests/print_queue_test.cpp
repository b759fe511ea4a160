// The print-queue rule on a real card record of a Patron.mdb made by our
// engine, with a real registry file and photo folder.
#include "platform/dataset.h"
#include "settings/registry.h"
#include "settings/velmora_settings.h"
#include "testing/pass/rig_registry.h"
#include "testing/pass/transfer_test_support.h"
#include "transfer/transfer.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tellavo::transfer {
namespace {

using testing::CardRow;
using testing::CardSettings;
using testing::With;

// What PlacePhoto puts at the photo's path. Folder makes a directory whose name ends in .jpg, so
// that a test on the name alone would take it for a photo.
enum class Photo { None, File, Folder };
// Fails stands for checkqueued throwing a std::exception; in that case queueit is not looked at.
enum class Outcome { Queued, NotQueued, Fails };

// One row of the rule's table. The rows use designated initialisers, so a new member must be named
// in declaration order there, and the two TEST_F cases below fill the first five members by
// position: inserting or moving a member among those five breaks them.
struct QueueCase {
    const char* name;
    bool autoqueue;
    bool photorequired;
    // Read by position: the first character stands for field9, the second for field10, and the
    // cases expect only '1' to require the field. So "01" requires field10 alone, and "21" lets an
    // empty field9 pass.
    const char* required;  // RequiredCustomFields
    CardRow changes;       // applied to a complete, unordered card S001
    Photo photo = Photo::None;
    Outcome expected = Outcome::Queued;
    // The default names the column that holds S001 in CompleteCard, which is the name PlacePhoto
    // gives the photo in the table's cases.
    const char* imageNamedByField = "field1";
    // When false, imagedir ends in "photos" with no separator; the case that uses it expects
    // photos/S001.jpg to be missed, so the rule must not add a slash of its own.
    bool imagedirWithSlash = true;
    bool imagedirIsNumber = false;  // a REG_DWORD: fails if the rule reads it
};

// The base row of the table: field1 is S001 and field2 to field10 are "v2" to "v10", so each value
// tells which column it came from. Dateordered is left out, which makes the card count as not yet
// ordered until a case sets it.
CardRow CompleteCard() {
    CardRow row{{QStringLiteral("field1"), QStringLiteral("S001")}};
    for (int i = 2; i <= 10; ++i) {
        row.push_back({QStringLiteral("field%1").arg(i), QStringLiteral("v%1").arg(i)});
    }
    // With consent off, a case has the photo looked for only if it sets photorequired or turns
    // this on itself.
    row.push_back({QStringLiteral("PhotoConsent"), false});
    row.push_back({QStringLiteral("ParentConsent"), false});
    row.push_back({QStringLiteral("queued"), false});
    return row;
}

// Lays out a registry file, a photo folder and a card database under root_ and ties them together
// in ctx_, the argument of checkqueued. The rule leaves its answer in fields_.queueit, which the
// tests then read. Prepare has to run before checkqueued, and before PlacePhoto, since it makes
// the photo folder.
class PrintQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Kept apart from dir_ so that a test can move it to a subfolder and call Prepare again
        // with fresh files.
        root_ = dir_.path();
    }

    QString photos() const { return root_ + QStringLiteral("/photos"); }
    QString registryFile() const { return root_ + QStringLiteral("/hklm.reg"); }

    // Builds everything the rule reads except the photo, which PlacePhoto adds. From the case it
    // takes the settings only; changes, photo and expected are for the caller to apply. An empty
    // `rows` gives a card table with no record, for a test that inserts its own.
    void Prepare(const QueueCase& c, const std::vector<CardRow>& rows) {
        testing::MakeFolder(photos());
        CardSettings s;
        s.imagedir = photos() + (c.imagedirWithSlash ? QStringLiteral("/") : QString());
        s.imageNamedByField = QString::fromUtf8(c.imageNamedByField);
        auto values = testing::RegistryValues(s);
        // Swaps the path for a number before the values are written. Reading imagedir as text then
        // fails, which shows whether the rule read it at all: NoGateReadsNoRegistryValue expects
        // no failure, ImagedirOfWrongTypeFailsWhenPhotoTested expects one.
        if (c.imagedirIsNumber) {
            for (auto& v : values) {
                if (v.name == QLatin1String("imagedir")) {
                    v.data = quint32(1);
                }
            }
        }
        rig_.emplace(registryFile());
        rig_->write(values);
        registry_.emplace(rig_->open(nullptr));
        const QString mdb = testing::MakeCardDatabase(root_, rows);
        testing::OpenCards open = testing::OpenCardDataset(mdb);
        // On a second Prepare this assignment would destroy the old connection while the old query
        // still exists, so a caller that repeats Prepare first resets cards_, then connection_.
        connection_ = std::move(open.connection);
        cards_ = std::move(open.query);
        fields_.autoqueue = c.autoqueue;
        fields_.photorequired = c.photorequired;
        fields_.requiredcustomfields = QString::fromUtf8(c.required);
        // Starts as false, so a case that expects Queued passes only if checkqueued sets it.
        fields_.queueit = false;
        // The context holds plain pointers to the fixture's own objects. They must be set again
        // after each new connection and query, and are not to be used once those are reset.
        ctx_.ADOConnection2 = connection_.get();
        ctx_.ADOQuery2 = cards_.get();
        ctx_.registry = &*registry_;
        ctx_.fields = &fields_;
    }

    // Always adds .jpg in small letters. Photo::None makes nothing, so a case without a photo can
    // call it too.
    void PlacePhoto(Photo photo, const QString& name) {
        const QString path = photos() + u'/' + name + QStringLiteral(".jpg");
        if (photo == Photo::File) {
            testing::MakeFile(path);
        } else if (photo == Photo::Folder) {
            testing::MakeFolder(path);
        }
    }

    // Members are destroyed in reverse order, so the temporary folder goes last, after the query,
    // the connection and the registry that work on files inside it.
    QTemporaryDir dir_;
    QString root_;
    std::optional<testing::RigRegistry> rig_;  // before the registry it stands for
    std::optional<settings::Registry> registry_;
    // Declared before the query, so that the query is destroyed first.
    std::unique_ptr<platform::TADOConnection> connection_;
    std::unique_ptr<platform::TADOQuery> cards_;
    settings::VelmoraSettings fields_;
    TransferContext ctx_;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure in
// place of the struct's raw bytes.
void PrintTo(const QueueCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds the parameter to the fixture in a class of its own, so that the TEST_F cases below can use
// PrintQueueTest without one.
class PrintQueueRule : public PrintQueueTest, public ::testing::WithParamInterface<QueueCase> {};

// Stores the changed row in the database first, so the rule judges what the engine reads back and
// not values still in memory.
TEST_P(PrintQueueRule, DecidesQueueFromStoredRow) {
    const QueueCase& c = GetParam();
    Prepare(c, {With(CompleteCard(), c.changes)});
    // The file is S001.jpg whatever column names the photo; PhotoNamedByOtherColumn therefore
    // moves S001 into field2 and puts "other" in field1.
    PlacePhoto(c.photo, QStringLiteral("S001"));
    if (c.expected == Outcome::Fails) {
        EXPECT_THROW(checkqueued(ctx_), std::exception);
    } else {
        checkqueued(ctx_);
        EXPECT_EQ(fields_.queueit, c.expected == Outcome::Queued);
    }
}

// A text without characters, as opposed to the QVariant() of MissingSurnameNotQueued, which is no
// value at all. The cases expect either to leave a needed field unfilled, while a single blank
// fills it.
const QString kEmpty;
// Serves only to give Dateordered a value, which is what marks a card as ordered.
const QVariant kDate = QStringLiteral("2024-02-15");

// Each name becomes part of a test name, so it must be unique and hold only letters, digits or
// underscores. The failing cases also pin the order of work: IncompleteCardStillHasPhotoLookedFor
// has an empty field6, which alone would mean NotQueued, yet expects the failure of the empty
// naming column. Leaving the rule early at the first unfilled field would break it.
INSTANTIATE_TEST_SUITE_P(
    Rule, PrintQueueRule,
    ::testing::Values(
        // The stored flag stands when the rule may not queue or the card was ordered.
        QueueCase{.name = "AutoQueueOffKeepsStoredTrue",
                  .autoqueue = false,
                  .photorequired = true,
                  .required = "11",
                  .changes = {{"queued", true}, {"field6", kEmpty}},
                  .photo = Photo::None,
                  .expected = Outcome::Queued},
        QueueCase{.name = "AutoQueueOffKeepsStoredFalse",
                  .autoqueue = false,
                  .photorequired = false,
                  .required = "",
                  .changes = {},
                  .photo = Photo::File,
                  .expected = Outcome::NotQueued},
        QueueCase{.name = "OrderedCardKeepsStoredTrueThoughIncomplete",
                  .autoqueue = true,
                  .photorequired = true,
                  .required = "11",
                  .changes = {{"Dateordered", kDate}, {"queued", true}, {"field6", kEmpty}},
                  .photo = Photo::None,
                  .expected = Outcome::Queued},
        QueueCase{.name = "OrderedCardKeepsStoredFalseThoughComplete",
                  .autoqueue = true,
                  .photorequired = false,
                  .required = "",
                  .changes = {{"Dateordered", kDate}},
                  .photo = Photo::None,
                  .expected = Outcome::NotQueued},
        // Completeness of field1..field8, then field9/field10 as required.
        QueueCase{.name = "CompleteCardQueued",
                  .autoqueue = true,
                  .photorequired = false,
                  .required = "11",
                  .changes = {},
                  .photo = Photo::None,
                  .expected = Outcome::Queued},
        QueueCase{.name = "EmptyTownNotQueued",
                  .autoqueue = true,
                  .photorequired = false,
                  .required = "",
                  .changes = {{"field6", kEmpty}},
                  .photo = Photo::None,
                  .expected = Outcome::NotQueued},
        QueueCase{.name = "MissingSurnameNotQueued",
                  .autoqueue = true,
                  .photorequired = false,
                  .required = "",
                  .changes = {{"field2", QVariant()}},
                  .photo = Photo::None,
                  .expected = Outcome::NotQueued},
        QueueCase{.name = "SingleBlankCountsAsFilled",
                  .autoqueue = true,
                  .photorequired = false,
                  .required = "11",
                  .changes = {{"field6", QStringLiteral(" ")}},
                  .photo = Photo::None,
                  .expected = Outcome::Queued},
        QueueCase{.name = "NothingRequiredIgnoresBothCustomFields",
                  .autoqueue = true,
                  .photorequired = false,
                  .required = "",
                  .changes = {{"field9", kEmpty}, {"field10", kEmpty}},
                  .photo = Photo::None,
                  .expected = Outcome::Queued},
        QueueCase{.name = "OneRequiresField9",
                  .autoqueue = true,
                  .photorequired = false,
                  .required = "1",
                  .changes = {{"field9", kEmpty}},
                  .photo = Photo::None,
                  .expected = Outcome::NotQueued},
        QueueCase{.name = "OneDoesNotRequireField10",
                  .autoqueue = true,
                  .photorequired = false,
                  .required = "1",
                  .changes = {{"field10", kEmpty}},
                  .photo = Photo::None,
                  .expected = Outcome::Queued},
        QueueCase{.name = "ZeroOneRequiresField10",
                  .autoqueue = true,
                  .photorequired = false,
                  .required = "01",
                  .changes = {{"field10", kEmpty}},
                  .photo = Photo::None,
                  .expected = Outcome::NotQueued},
        QueueCase{.name = "ZeroOneDoesNotRequireField9",
                  .autoqueue = true,
                  .photorequired = false,
                  .required = "01",
                  .changes = {{"field9", kEmpty}},
                  .photo = Photo::None,
                  .expected = Outcome::Queued},
        QueueCase{.name = "OneOneRequiresField9",
                  .autoqueue = true,
                  .photorequired = false,
                  .required = "11",
                  .changes = {{"field9", kEmpty}},
                  .photo = Photo::None,
                  .expected = Outcome::NotQueued},
        QueueCase{.name = "OneZeroDoesNotRequireField10",
                  .autoqueue = true,
                  .photorequired = false,
                  .required = "10",
                  .changes = {{"field10", kEmpty}},
                  .photo = Photo::None,
                  .expected = Outcome::Queued},
        QueueCase{.name = "OtherCharacterIsNotRequired",
                  .autoqueue = true,
                  .photorequired = false,
                  .required = "21",
                  .changes = {{"field9", kEmpty}},
                  .photo = Photo::None,
                  .expected = Outcome::Queued},
        // The photo gate and the photo test.
        QueueCase{.name = "NoGateReadsNoRegistryValue",
                  .autoqueue = true,
                  .photorequired = false,
                  .required = "",
                  .changes = {},
                  .photo = Photo::None,
                  .expected = Outcome::Queued,
                  .imageNamedByField = "",
                  .imagedirWithSlash = true,
                  .imagedirIsNumber = true},
        QueueCase{.name = "ConsentWithPhotoQueued",
                  .autoqueue = true,
                  .photorequired = false,
                  .required = "",
                  .changes = {{"PhotoConsent", true}},
                  .photo = Photo::File,
                  .expected = Outcome::Queued},
        QueueCase{.name = "ConsentWithoutPhotoNotQueued",
                  .autoqueue = true,
                  .photorequired = false,
                  .required = "",
                  .changes = {{"PhotoConsent", true}},
                  .photo = Photo::None,
                  .expected = Outcome::NotQueued},
        QueueCase{.name = "PhotoRequiredWithPhotoQueued",
                  .autoqueue = true,
                  .photorequired = true,
                  .required = "",
                  .changes = {},
                  .photo = Photo::File,
                  .expected = Outcome::Queued},
        QueueCase{.name = "PhotoRequiredWithoutConsentStillNeedsPhoto",
                  .autoqueue = true,
                  .photorequired = true,
                  .required = "",
                  .changes = {},
                  .photo = Photo::None,
                  .expected = Outcome::NotQueued},
        QueueCase{.name = "FolderNamedLikePhotoDoesNotCount",
                  .autoqueue = true,
                  .photorequired = true,
                  .required = "",
                  .changes = {},
                  .photo = Photo::Folder,
                  .expected = Outcome::NotQueued},
        QueueCase{.name = "ImagedirWithoutSeparatorMissesPhoto",
                  .autoqueue = true,
                  .photorequired = true,
                  .required = "",
                  .changes = {},
                  .photo = Photo::File,
                  .expected = Outcome::NotQueued,
                  .imageNamedByField = "field1",
                  .imagedirWithSlash = false},
        QueueCase{
            .name = "PhotoNamedByOtherColumn",
            .autoqueue = true,
            .photorequired = true,
            .required = "",
            .changes = {{"field2", QStringLiteral("S001")}, {"field1", QStringLiteral("other")}},
            .photo = Photo::File,
            .expected = Outcome::Queued,
            .imageNamedByField = "FIELD2"},
        QueueCase{.name = "EmptyImageNamedByFieldFailsWhenPhotoTested",
                  .autoqueue = true,
                  .photorequired = true,
                  .required = "",
                  .changes = {},
                  .photo = Photo::File,
                  .expected = Outcome::Fails,
                  .imageNamedByField = ""},
        QueueCase{.name = "UnknownImageNamedByFieldFails",
                  .autoqueue = true,
                  .photorequired = true,
                  .required = "",
                  .changes = {},
                  .photo = Photo::File,
                  .expected = Outcome::Fails,
                  .imageNamedByField = "nosuchcolumn"},
        QueueCase{.name = "IncompleteCardStillHasPhotoLookedFor",
                  .autoqueue = true,
                  .photorequired = true,
                  .required = "",
                  .changes = {{"field6", kEmpty}},
                  .photo = Photo::File,
                  .expected = Outcome::Fails,
                  .imageNamedByField = ""},
        QueueCase{.name = "ImagedirOfWrongTypeFailsWhenPhotoTested",
                  .autoqueue = true,
                  .photorequired = true,
                  .required = "",
                  .changes = {},
                  .photo = Photo::File,
                  .expected = Outcome::Fails,
                  .imageNamedByField = "field1",
                  .imagedirWithSlash = true,
                  .imagedirIsNumber = true}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls the rule twice on one context without a new Prepare. A naming column remembered from the
// first call would have it look for S001.jpg again, which never exists here, and the second check
// would fail.
TEST_F(PrintQueueTest, PhotoFolderAndNamingColumnAreReadAnewEachTime) {
    // Autoqueue and photorequired are on and no custom field is required, so the photo alone
    // decides.
    QueueCase c{"", true, true, "", {}};
    Prepare(c, {CompleteCard()});
    checkqueued(ctx_);
    EXPECT_FALSE(fields_.queueit);
    // "v2" is the value of field2 in CompleteCard, so this photo counts only once field2 names the
    // photos.
    PlacePhoto(Photo::File, QStringLiteral("v2"));
    // Asserted, so that a failed write stops the test here and is not mistaken for a wrong
    // decision of the rule.
    ASSERT_TRUE(registry_->RegWriteString(QStringLiteral("velmora\\fields"),
                                          QStringLiteral("ImageNamedByField"),
                                          QStringLiteral("field2")));
    checkqueued(ctx_);
    EXPECT_TRUE(fields_.queueit);
}

// Runs the rule on a row that is inserted but not posted, so it has to work from the record being
// edited, with some columns still without a value.
TEST_F(PrintQueueTest, NewRowIsJudgedOnTheValuesSetSoFar) {
    // A new card: its queued and Dateordered have no value yet, field10 is unset.
    struct Case {
        bool autoqueue;
        const char* required;
        bool expected;
    };
    // With autoqueue off the answer falls back on the row's queued, which has no value and must
    // read as false. "01" asks for the unset field10, so the card is held back; "1" asks only for
    // field9, which is filled, so it is queued.
    for (const Case& k : {Case{false, "", false}, Case{true, "01", false}, Case{true, "1", true}}) {
        // Gives case0, case101 and case11: a separate folder for each round, so that no round
        // meets the registry file or database of another.
        root_ = dir_.filePath(QStringLiteral("case%1%2").arg(k.autoqueue).arg(k.required));
        testing::MakeFolder(root_);
        QueueCase c{"", k.autoqueue, false, k.required, {}};
        Prepare(c, {});
        cards_->Insert();
        // Stops at 9 on purpose: the unset field10 is the only thing that separates the outcome of
        // "01" from that of "1".
        for (int i = 1; i <= 9; ++i) {
            cards_->FieldByName(QStringLiteral("field%1").arg(i)).setAsString(QStringLiteral("x"));
        }
        // Together with photorequired being false this keeps the photo test out of the decision;
        // no photo is placed here.
        cards_->FieldByName(QStringLiteral("PhotoConsent")).setAsBoolean(false);
        cards_->FieldByName(QStringLiteral("ParentConsent")).setAsBoolean(true);
        // Preset to the opposite of the expected answer, so a call that left queueit alone would
        // fail, also where false is expected.
        fields_.queueit = !k.expected;
        checkqueued(ctx_);
        EXPECT_EQ(fields_.queueit, k.expected)
            << "autoqueue " << k.autoqueue << " required " << k.required;
        // Drops the unposted row, then releases the query before the connection it came with, so
        // that the next Prepare can replace both.
        cards_->Cancel();
        cards_.reset();
        connection_.reset();
    }
}

}  // namespace
}  // namespace tellavo::transfer
