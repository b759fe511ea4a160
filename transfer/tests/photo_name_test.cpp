// The photo test of the print-queue rule finds a photo as Windows does: the
// exact name first, then a name in the folder that equals it without regard
// to case. Real photo folders on this machine's file system (a case that
// needs names told apart by case, or symbolic links, is skipped where the file
// system has neither), a Patron.mdb made by our engine and this platform's
// registry store.
#include "platform/dataset.h"
#include "settings/registry.h"
#include "settings/velmora_settings.h"
#include "testing/file_system_probes.h"
#include "testing/pass/pass_rig.h"
#include "testing/pass/rig_registry.h"
#include "testing/pass/transfer_test_support.h"
#include "transfer/transfer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tellavo::transfer {
namespace {

using testing::CardRow;
using testing::CardSettings;

struct PhotoCase {
    const char* name;
    const char* photoName;             // the value of the photo-naming column
    std::vector<const char*> files;    // in the photo folder
    std::vector<const char*> folders;  // in the photo folder
    std::vector<const char*> links;    // "link=target" in the photo folder
    bool queued;
    const char* photoFolder = "photos";  // as imagedir names it (the folder on disk is "photos")
    const char* namedBy = "field1";      // ImageNamedByField
    // What it shows needs a file system that tells names apart by case
    // (Linux's); where the file system finds names by its own case rules
    // (Windows'), those rules decide and the case cannot be laid out or holds
    // otherwise.
    bool namesToldApartByCase = false;
};

void PrintTo(const PhotoCase& c, std::ostream* os) {
    *os << c.name;
}

class PhotoName : public ::testing::TestWithParam<PhotoCase> {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // A complete, unordered card with photo consent, named by field1.
    void Prepare(const PhotoCase& c) {
        const QString photos = dir_.filePath(QStringLiteral("photos"));
        testing::MakeFolder(photos);
        for (const char* f : c.files) {
            testing::MakeFile(photos + u'/' + QString::fromUtf8(f));
        }
        for (const char* f : c.folders) {
            testing::MakeFolder(photos + u'/' + QString::fromUtf8(f));
        }
        for (const char* l : c.links) {
            const QStringList parts = QString::fromUtf8(l).split(u'=');
            ASSERT_TRUE(QFile::link(parts[1], photos + u'/' + parts[0]));
        }
        CardSettings s;
        s.imagedir = dir_.filePath(QString::fromUtf8(c.photoFolder)) + u'/';
        s.imageNamedByField = QString::fromUtf8(c.namedBy);
        rig_.emplace(registryFile());
        rig_->write(testing::RegistryValues(s));
        registry_.emplace(rig_->open(nullptr));
        CardRow row;
        for (int i = 1; i <= 10; ++i) {
            const QString column = QStringLiteral("field%1").arg(i);
            row.push_back({column, column == QLatin1String(c.namedBy)
                                       ? QString::fromUtf8(c.photoName)
                                       : QStringLiteral("v%1").arg(i)});
        }
        row.push_back({QStringLiteral("PhotoConsent"), true});
        row.push_back({QStringLiteral("queued"), false});
        const QString mdb = testing::MakeCardDatabase(dir_.path(), {row});
        testing::OpenCards open = testing::OpenCardDataset(mdb);
        connection_ = std::move(open.connection);
        cards_ = std::move(open.query);
        fields_.autoqueue = true;
        ctx_.ADOQuery2 = cards_.get();
        ctx_.registry = &*registry_;
        ctx_.fields = &fields_;
    }
    QString registryFile() const { return dir_.filePath(QStringLiteral("hklm.reg")); }

    QTemporaryDir dir_;
    std::optional<testing::RigRegistry> rig_;  // before the registry it stands for
    std::optional<settings::Registry> registry_;
    std::unique_ptr<platform::TADOConnection> connection_;
    std::unique_ptr<platform::TADOQuery> cards_;
    settings::VelmoraSettings fields_;
    TransferContext ctx_;
};

TEST_P(PhotoName, PhotoIsFoundWhateverTheCaseOfItsName) {
    const PhotoCase& c = GetParam();
    if (c.namesToldApartByCase && tellavo::testing::NamesFoldCase(dir_.path())) {
        GTEST_SKIP() << "this file system finds names by its own case rules";
    }
    if (!c.links.empty() && !tellavo::testing::MakesSymbolicLinks(dir_.path())) {
        GTEST_SKIP() << "this file system has no symbolic links made by QFile::link";
    }
    Prepare(c);
    checkqueued(ctx_);
    EXPECT_EQ(fields_.queueit, c.queued);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, PhotoName,
    ::testing::Values(
        PhotoCase{"ExactName", "S001", {"S001.jpg"}, {}, {}, true},
        PhotoCase{"ExtensionInCapitals", "S001", {"S001.JPG"}, {}, {}, true},
        PhotoCase{"NameInOtherCase", "s001", {"S001.jpg"}, {}, {}, true},
        PhotoCase{"MixedCase", "ab12", {"aB12.JpG"}, {}, {}, true},
        PhotoCase{"SeveralMatchesAnyCounts", "S001", {"s001.JPG", "S001.Jpg"}, {}, {}, true},
        PhotoCase{"OtherNameOnly", "S001", {"S002.JPG", "S001.jpeg", "S001 .jpg"}, {}, {}, false},
        PhotoCase{"EmptyFolder", "S001", {}, {}, {}, false},
        PhotoCase{"FolderOfThatNameDoesNotCount", "S001", {}, {"S001.JPG"}, {}, false},
        PhotoCase{"FolderOfExactNameThenFileInOtherCase",
                  "S001",
                  {"s001.JPG"},
                  {"S001.jpg"},
                  {},
                  true,
                  "photos",
                  "field1",
                  true},
        PhotoCase{"LinkToAFileCounts", "S001", {"kept.bin"}, {}, {"s001.JPG=kept.bin"}, true},
        PhotoCase{"DanglingLinkDoesNotCount", "S001", {}, {}, {"S001.JPG=gone.bin"}, false},
        // Letters beyond ASCII fold as Unicode simple case folding has them.
        PhotoCase{"AccentedLetters", "Zo\u00EB", {"ZO\u00CB.JPG"}, {}, {}, true},
        PhotoCase{"GreekFinalSigma",
                  "\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3",
                  {"\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03C5\u03C2.jpg"},
                  {},
                  {},
                  true,
                  "photos",
                  "field3",
                  true},
        PhotoCase{"SharpSIsNotDoubleS", "stra\u00DFe", {"STRASSE.JPG"}, {}, {}, false},
        // Only the photo's own name is compared that way: the folder is taken as written.
        PhotoCase{"FolderNameIsTakenAsWritten",
                  "S001",
                  {"S001.jpg"},
                  {},
                  {},
                  false,
                  "Photos",
                  "field1",
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole pass: a card already queued and not yet ordered keeps its place,
// and a new card is queued, when their photos' names come in capitals.
TEST(PhotoNameInPass, CardsWithPhotosInCapitalsAreQueued) {
    testing::PassRig rig;
    rig.settings.autoQueue = true;
    testing::Student known;
    known.reference = QStringLiteral("70000001");
    known.photo = true;
    testing::Student fresh = known;
    fresh.reference = QStringLiteral("70000002");
    testing::Student without = known;
    without.reference = QStringLiteral("70000003");
    rig.students = {known, fresh, without};
    rig.cards = {testing::With(testing::CardFor(known), {{QStringLiteral("queued"), true}})};
    testing::MakeFile(rig.photoFolder() + QStringLiteral("70000001.JPG"));
    testing::MakeFile(rig.photoFolder() + QStringLiteral("70000002.Jpg"));
    rig.Prepare();
    ASSERT_TRUE(rig.Run());
    EXPECT_EQ(rig.services.boxes(),
              QStringList(QStringLiteral("information: Update complete, 2 new Records Inserted, "
                                         "0 Records Modified")));
    const QString rest = QStringLiteral(
        "|Smith|Anna  |01/04/2010|1 High Street|Lowton|LT1 "
        "1AA|Year 7|||1|1|");
    EXPECT_EQ(testing::CardLines(rig.cardsAfter()),
              QStringList({QStringLiteral("70000001") + rest + QStringLiteral("1|"),
                           QStringLiteral("70000002") + rest + QStringLiteral("1|"),
                           QStringLiteral("70000003") + rest + QStringLiteral("0|")}));
}

}  // namespace
}  // namespace tellavo::transfer
