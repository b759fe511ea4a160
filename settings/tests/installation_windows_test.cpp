// The installation file on Windows: where it is looked for, the settings it
// does not need there, and who may read it, from the file's access list.
#include "settings/installation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>

namespace tellavo::settings {
namespace {

// Writes configuration files and checks where installationFilePath looks on Windows, what
// loadInstallation takes from the file, and how the access list decides readableByOthers. The file
// is complete when this helper returns, because QFile closes at the end of its scope, so a test
// may load it at once. The search test changes process-wide environment variables through
// EnvironmentScope and places a file beside the test program, so two runs from the same folder
// would disturb each other. The access test builds its lists with setAccess.
void writeConf(const QString& path, const QByteArray& body) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(body);
}

// Has no [registry] section, which on Windows must load without an error. It ends with a line
// break so that tests can append sections.
const QByteArray kConf =
    "[sis]\r\nStudentConnectionString=Provider=MSDASQL.1;Password=abcd;Persist Security "
    "Info=True;User ID=schadm;Data Source=Velmora\r\n";

QString programFolder() {
    // With a null module the call gives the path of the running program, not of the current
    // directory.
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return QFileInfo(QString::fromWCharArray(path)).absolutePath();
}

// Sets or removes an environment variable for one scope and puts the earlier state back when the
// scope ends.
class EnvironmentScope {
  public:
    // The initializers read the old state before the body changes it. A null value removes the
    // variable.
    EnvironmentScope(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }
    ~EnvironmentScope() {
        if (had_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }

  private:
    // Holds the pointer, not a copy, so the name must outlive the object; the string literals used
    // here do.
    const char* name_;
    // Tells a variable that was unset from one with a value, so the destructor removes what did
    // not exist before.
    bool had_;
    QByteArray old_;
};

TEST(InstallationWindows, FoundBesideTheProgramElseInProgramData) {
    QTemporaryDir data;
    // Both scopes are named objects, so they last until the test ends. They are declared after the
    // temporary folder and so restore the environment before it is deleted.
    const EnvironmentScope conf("TELLAVO_CONF", QByteArray());
    const EnvironmentScope programData("ProgramData",
                                       QDir::toNativeSeparators(data.path()).toLocal8Bit());
    const QString beside = programFolder() + QStringLiteral("/tellavo.conf");
    // A file left by an earlier broken run would win over ProgramData and spoil the first check.
    QFile::remove(beside);
    // Nothing has been created in the ProgramData folder, so the path is returned whether or not
    // the file exists.
    EXPECT_EQ(installationFilePath(),
              QDir::toNativeSeparators(data.path() + QStringLiteral("/Tellavo/tellavo.conf")));
    writeConf(beside, kConf);
    EXPECT_EQ(installationFilePath(), QDir::toNativeSeparators(beside));
    // Removed again so that a later search does not find it.
    QFile::remove(beside);
}

TEST(InstallationWindows, NeedsNoRegistrySectionAndIgnoresOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tellavo.conf"));
    writeConf(path, kConf + "[forms]\r\nShortDate=d/MM/yyyy\r\n");
    Installation inst = loadInstallation(path);
    // "Provider=MSDASQL.1;" is 19 characters long; the check shows that the value is not cut at
    // its first semicolon.
    EXPECT_EQ(inst.studentConnectionString.left(19), QStringLiteral("Provider=MSDASQL.1;"));
    EXPECT_EQ(inst.shortDate, QStringLiteral("d/MM/yyyy"));
    EXPECT_TRUE(inst.registryFile.isEmpty());
    writeConf(path, kConf + "[registry]\r\nFile=/var/lib/tellavo/velmora.reg\r\n");
    EXPECT_TRUE(loadInstallation(path).registryFile.isEmpty());
}

// Gives the file an access list of its own (nothing inherited): the current
// user may do everything; `everyone` adds read access for Everyone.
bool setAccess(const QString& path, bool everyone) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    // Large enough for TOKEN_USER and the SID stored behind it: a SID takes at most 68 bytes. The
    // SID pointer taken below points into this buffer, which must therefore live until the list is
    // built.
    BYTE buffer[256];
    DWORD size = sizeof buffer;
    const bool gotUser = ::GetTokenInformation(token, TokenUser, buffer, size, &size);
    ::CloseHandle(token);
    if (!gotUser) {
        return false;
    }
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    BYTE world[SECURITY_MAX_SID_SIZE];
    DWORD worldSize = sizeof world;
    ::CreateWellKnownSid(WinWorldSid, nullptr, world, &worldSize);
    // Zeroed, so the fields not set below mean no inheritance and no multiple trustee.
    EXPLICIT_ACCESS_W entries[2] = {};
    entries[0].grfAccessPermissions = GENERIC_ALL;
    entries[0].grfAccessMode = SET_ACCESS;
    entries[0].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    // For TRUSTEE_IS_SID this field carries a SID pointer in spite of its string type, hence the
    // cast.
    entries[0].Trustee.ptstrName = static_cast<LPWSTR>(user);
    entries[1].grfAccessPermissions = GENERIC_READ;
    entries[1].grfAccessMode = SET_ACCESS;
    entries[1].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[1].Trustee.ptstrName = static_cast<LPWSTR>(static_cast<PSID>(world));
    PACL acl = nullptr;
    // Both entries are filled in either way; the count decides whether the one for Everyone is
    // used. The null old list makes the result a new list, not an addition to the present one.
    if (::SetEntriesInAclW(everyone ? 2 : 1, entries, nullptr, &acl) != ERROR_SUCCESS) {
        return false;
    }
    std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    // The PROTECTED flag cuts off inheritance. Without it, entries from the temporary folder could
    // still grant access and change the answer under test. Owner, group and audit list are passed
    // as null and stay as they are.
    const DWORD rc =
        ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, acl, nullptr);
    ::LocalFree(acl);
    return rc == ERROR_SUCCESS;
}

TEST(InstallationWindows, ReadableByOthersFollowsTheAccessList) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tellavo.conf"));
    writeConf(path, kConf);
    ASSERT_TRUE(setAccess(path, true));
    EXPECT_TRUE(loadInstallation(path).readableByOthers);
    // Replaces the whole list set before, so the entry for Everyone is gone while the current user
    // can still load the file.
    ASSERT_TRUE(setAccess(path, false));
    EXPECT_FALSE(loadInstallation(path).readableByOthers);
    EXPECT_TRUE(readableByOthersAdvice(path).contains(QStringLiteral("Security")));
}

}  // namespace
}  // namespace tellavo::settings
