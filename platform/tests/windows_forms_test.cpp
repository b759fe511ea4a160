// Windows: a date's text form is the user's short date of Windows' regional
// settings, read from the system, unless the installation names a picture;
// a photo is found in whatever case the file system has its name.
#include "platform/file_names.h"
#include "platform/text_forms.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <windows.h>

namespace tellavo::platform {
namespace {

// Asks Windows directly, as a reference to compare with. The returned count includes the
// terminating null, so "M/d/yyyy" gives 9 and 8 characters are kept; a failed call gives 0 and so
// an empty string.
QString userShortDate() {
    wchar_t picture[128] = {};
    const int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SSHORTDATE, picture, 128);
    return n > 1 ? QString::fromWCharArray(picture, n - 1) : QString();
}

TEST(WindowsDateForm, IsTheUsersShortDateUnlessTheInstallationNamesOne) {
    const QVariant may4(QDateTime(QDate(2010, 5, 4), QTime(0, 0)));
    // The picture is shared by the whole process, so it is cleared before the system's form is
    // tested and again at the end for the tests that follow.
    setShortDatePicture(QString());
    if (userShortDate() == QStringLiteral("M/d/yyyy")) {
        // en-US, as wine's default prefix has it.
        EXPECT_EQ(textForm(may4, FieldKind::DateTime), QStringLiteral("5/4/2010"));
    } else {
        // The user's setting is not known in advance, so the expected text is built from whatever
        // picture Windows reports.
        EXPECT_EQ(
            textForm(may4, FieldKind::DateTime),
            QLocale::system().toString(QDate(2010, 5, 4), qtFormatFromPicture(userShortDate())));
    }
    setShortDatePicture(QStringLiteral("dd.MM.yyyy"));
    EXPECT_EQ(textForm(may4, FieldKind::DateTime), QStringLiteral("04.05.2010"));
    setShortDatePicture(QString());
}

TEST(WindowsDateForm, FollowsAChangeOfTheRegionalSettings) {
    const QString before = userShortDate();
    // Without the old picture there would be nothing to restore, so the test stops before changing
    // the setting.
    ASSERT_FALSE(before.isEmpty());
    ASSERT_TRUE(::SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, L"yyyy-MM-dd"));
    // Read while the change is in force; the user's setting is then put back before the result is
    // checked.
    const QString changed = shortDateFormat();
    ::SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE,
                     reinterpret_cast<const wchar_t*>(before.utf16()));
    EXPECT_EQ(QDate(2010, 5, 4).toString(changed), QStringLiteral("2010-05-04"));
}

TEST(WindowsPhotoNames, TheFileSystemFindsANameInAnyCase) {
    QTemporaryDir dir;
    QFile photo(dir.filePath(QStringLiteral("S1042.JPG")));
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    photo.close();
    // A folder with a photo-like name, to show that only files count as found.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.jpg")));
    const QString folder = QDir::toNativeSeparators(dir.path()) + u'\\';
    EXPECT_TRUE(FileExistsIgnoringCase(folder + QStringLiteral("S1042.JPG")));
    EXPECT_TRUE(FileExistsIgnoringCase(folder + QStringLiteral("s1042.jpg")));
    EXPECT_TRUE(FileExistsIgnoringCase(dir.path() + QStringLiteral("/s1042.Jpg")));
    EXPECT_FALSE(FileExistsIgnoringCase(folder + QStringLiteral("S1043.jpg")));
    EXPECT_FALSE(FileExistsIgnoringCase(folder + QStringLiteral("FOLDER.JPG")));  // a folder
    EXPECT_FALSE(FileExistsIgnoringCase(QString()));
}

}  // namespace
}  // namespace tellavo::platform
