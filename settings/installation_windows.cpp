// Windows: tellavo.conf beside tellavo.exe, else in %ProgramData%\Tellavo\.
// "Every user may read it" is an entry of the file's access list that lets
// Everyone, Users or Authenticated Users read its data.
#include "settings/installation_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace tellavo::settings {
namespace detail {
namespace {

// Gives the folder of the running program, or an empty string when the system cannot name it.
QString programFolder() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return QString();
        }
        // A result as long as the buffer means the path was cut off, so the buffer is doubled, 260
        // to 520 and so on, and the call repeated; a shorter one is the length without the
        // terminator.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return QFileInfo(QString::fromStdWString(path)).absolutePath();
}

// Whether an access list lets one of the groups every user is in read the
// file's data. Entries are taken in order: a denial met first stands.
bool everyUserMayRead(const ACL* dacl) {
    if (dacl == nullptr) {
        return true;  // no access list: everyone has every right
    }
    const WELL_KNOWN_SID_TYPE groups[] = {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid};
    BYTE sids[3][SECURITY_MAX_SID_SIZE];
    for (int i = 0; i < 3; ++i) {
        DWORD size = SECURITY_MAX_SID_SIZE;
        // Without the group's SID nothing can be compared, and the answer is then no, as it is
        // when the list cannot be fetched.
        if (!::CreateWellKnownSid(groups[i], nullptr, sids[i], &size)) {
            return false;
        }
    }
    // One of these bits is enough to read the data; an entry that grants only, say,
    // FILE_READ_ATTRIBUTES is passed over.
    constexpr DWORD kRead = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    // Set for a group once a denial has been met, after which entries that allow the same group
    // count for nothing. Deny Users followed by allow Users gives false; deny Users followed by
    // allow Everyone gives true, as each group is judged by itself.
    bool decided[3] = {false, false, false};
    for (DWORD a = 0; a < dacl->AceCount; ++a) {
        void* ace = nullptr;
        if (!::GetAce(const_cast<ACL*>(dacl), a, &ace)) {
            break;
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Such an entry is only handed down to children and has no effect on this object.
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        const bool allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
        if (!allow && header->AceType != ACCESS_DENIED_ACE_TYPE) {
            continue;
        }
        // Allowed and denied entries share their layout.
        const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if ((entry->Mask & kRead) == 0) {
            continue;
        }
        // The SID begins at SidStart and runs on beyond the struct, so only its address is taken.
        PSID sid = const_cast<DWORD*>(&entry->SidStart);
        for (int i = 0; i < 3; ++i) {
            if (!decided[i] && ::EqualSid(sid, sids[i])) {
                if (allow) {
                    return true;
                }
                decided[i] = true;
            }
        }
    }
    return false;
}

bool readableByEveryUser(const QString& file) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const std::wstring path = QDir::toNativeSeparators(file).toStdWString();
    // dacl points into the descriptor sd, so sd is freed only after the list has been judged.
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
        return false;  // nothing known: no warning on a guess
    }
    const bool readable = everyUserMayRead(dacl);
    ::LocalFree(sd);
    return readable;
}

}  // namespace

const bool kSettingsInRegistryFile = false;

QString defaultInstallationFile() {
    const QString beside = programFolder() + QStringLiteral("/tellavo.conf");
    // An empty folder is tested for, since beside would then be /tellavo.conf, at the root of the
    // current drive.
    if (!programFolder().isEmpty() && QFileInfo(beside).isFile()) {
        return QDir::toNativeSeparators(beside);
    }
    QString data = qEnvironmentVariable("ProgramData");
    if (data.isEmpty()) {
        data = QStringLiteral("C:\\ProgramData");
    }
    // Not checked for existence; readInstallationFile reports a missing file.
    return QDir::toNativeSeparators(data + QStringLiteral("/Tellavo/tellavo.conf"));
}

InstallationFileRead readInstallationFile(const QString& file) {
    const QFileInfo info(file);
    if (!info.exists()) {
        fail(file, QStringLiteral("does not exist"));
    }
    if (!info.isFile()) {
        fail(file, QStringLiteral("is not a regular file"));
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(file, QStringLiteral("cannot be read: %1").arg(f.errorString()));
    }
    if (f.size() > kMaxInstallationFileSize) {
        fail(file, QStringLiteral("is larger than %1 bytes").arg(kMaxInstallationFileSize));
    }
    InstallationFileRead read;
    // Asks for one byte more than the limit, so a file that grew after the size check still shows
    // as too large: 1048577 bytes fail below, 1048576 pass.
    read.bytes = f.read(kMaxInstallationFileSize + 1);
    if (f.error() != QFileDevice::NoError) {
        fail(file, QStringLiteral("cannot be read: %1").arg(f.errorString()));
    }
    if (read.bytes.size() > kMaxInstallationFileSize) {
        fail(file, QStringLiteral("is larger than %1 bytes").arg(kMaxInstallationFileSize));
    }
    read.readableByOthers = readableByEveryUser(file);
    return read;
}

}  // namespace detail

QString readableByOthersAdvice(const QString& file) {
    return QStringLiteral(
               "in the file's Properties, Security tab, remove Everyone, Users and "
               "Authenticated Users and let only the administrators who run Tellavo "
               "read %1")
        .arg(file);
}

}  // namespace tellavo::settings
