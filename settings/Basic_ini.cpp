// The tool's settings file: its location, serial settings and device paths.
#include "settings/Basic_ini.h"

#include "base/AppError.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Settles where the settings file lives and carries the port settings and device paths between it
// and the program. InitSettingsFile fixes IniFilePath first and then hands the stored device paths
// to the serial layer. The loads pass the present value as the default, so a key the file lacks
// leaves its setting as it was.
QString IniFilePath;

const QString kSerialDevicesSection = QStringLiteral("SerialDevices");
const QString kCommPortKey = QString::fromLatin1(kCommSettingKeys.Port.Key);
const QString kBaudRateKey = QString::fromLatin1(kCommSettingKeys.BaudRate.Key);

namespace {

const QString kFileName = QStringLiteral("Glimora.ini");

} // namespace

QString SerialDeviceKey(int port) {
    // Port indexes count from 0 but the keys from 1: port 0 gives "COM1", port 3 gives "COM4".
    return QStringLiteral("COM%1").arg(port + 1);
}

QString DefaultIniFilePath() {
    // Before the application object exists (--help) the kernel names the executable.
    if (QCoreApplication::instance())
        return IniFilePathFor(QCoreApplication::applicationDirPath());
    return IniFilePathFor(QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).path());
}

namespace {

// A portable folder: the file beside the program is this user's own and writable, in a folder
// that is this user's too. A file an administrator left in a system folder is not, for root
// either: root's settings go to root's home like everyone's.
bool IsUsersOwnFile(const QString& folder, const QString& file) {
    struct stat folderStat {}, fileStat {};
    const uid_t me = ::geteuid();
    return ::stat(QFile::encodeName(folder).constData(), &folderStat) == 0 && folderStat.st_uid == me &&
           ::stat(QFile::encodeName(file).constData(), &fileStat) == 0 && S_ISREG(fileStat.st_mode) &&
           fileStat.st_uid == me && ::access(QFile::encodeName(file).constData(), W_OK) == 0;
}

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
QString UserConfigFolder() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (xdg.startsWith(QLatin1Char('/')))
        return xdg;
    QString home = qEnvironmentVariable("HOME");
    if (!home.startsWith(QLatin1Char('/'))) {
        const passwd* user = ::getpwuid(::geteuid());
        home = user && user->pw_dir ? QFile::decodeName(user->pw_dir) : QStringLiteral("/");
    }
    return home + QStringLiteral("/.config");
}

// The folder the settings file is made in at its first save, when it is the default one.
QString FolderMadeAtFirstSave;

} // namespace

QString IniFilePathFor(const QString& exeDir) {
    const QString beside = exeDir + QLatin1Char('/') + kFileName;
    if (IsUsersOwnFile(exeDir, beside))
        return beside;
    const QString config = UserConfigFolder();
    const QString file = config + QStringLiteral("/glimora/") + kFileName;
    // Where earlier versions kept an installed tool's settings: still used until the file
    // above exists, so that nothing a user set up is lost.
    const QString earlier = config + QStringLiteral("/Glimora Communicator/") + kFileName;
    if (!QFileInfo::exists(file) && QFileInfo(earlier).isFile())
        return earlier;
    return file;
}

void MakeSettingsFolder(const QString& fileName) {
    if (FolderMadeAtFirstSave.isEmpty() || fileName != IniFilePath)
        return;
    const QByteArray folder = QFile::encodeName(FolderMadeAtFirstSave);
    // Like every program's folder there: the user's own.
    if (!QFileInfo::exists(FolderMadeAtFirstSave)) {
        const QByteArray parent = QFile::encodeName(QFileInfo(FolderMadeAtFirstSave).path());
        ::mkdir(parent.constData(), 0700);
        ::mkdir(folder.constData(), 0700);
    }
}

void SetIniFilePath(const QString& path) {
    IniFilePath = path;
    FolderMadeAtFirstSave.clear();
}

void InitSettingsFile() {
    if (IniFilePath.isEmpty()) {
        IniFilePath = DefaultIniFilePath();
        if (!IniFilePath.startsWith(QCoreApplication::applicationDirPath() + QLatin1Char('/')))
            FolderMadeAtFirstSave = QFileInfo(IniFilePath).path();
    }
    TBasic_ini ini(IniFilePath);
    ini.LoadSerialDevices();
}

TBasic_ini::TBasic_ini(const QString& fileName) : TIniFile(fileName) {}

namespace {
QString KeyOf(const TSettingKey& row) {
    return QString::fromLatin1(row.Key);
}
} // namespace

void TBasic_ini::LoadCommSettings(TCommSettings& settings, const QString& section) {
    const TCommSettingKeys& keys = kCommSettingKeys;
    settings.Port = ReadInteger(section, KeyOf(keys.Port), settings.Port);
    settings.BaudRate = ReadInteger(section, KeyOf(keys.BaudRate), settings.BaudRate);
    settings.Parity = ReadInteger(section, KeyOf(keys.Parity), settings.Parity);
    settings.WordLength = ReadInteger(section, KeyOf(keys.WordLength), settings.WordLength);
    settings.StopBits = ReadInteger(section, KeyOf(keys.StopBits), settings.StopBits);
    const QString current(QChar(static_cast<unsigned char>(settings.HandShake)));
    const QString letter = ReadString(section, KeyOf(keys.HandShake), current);
    // An empty value is the character with code 0, which the port dialog shows as "None".
    settings.HandShake = letter.isEmpty() ? '\0' : static_cast<char>(letter.at(0).toLatin1());
}

void TBasic_ini::SaveCommSettings(const TCommSettings& settings, const QString& section) {
    const TCommSettingKeys& keys = kCommSettingKeys;
    WriteInteger(section, KeyOf(keys.Port), settings.Port);
    WriteInteger(section, KeyOf(keys.BaudRate), settings.BaudRate);
    WriteInteger(section, KeyOf(keys.Parity), settings.Parity);
    WriteInteger(section, KeyOf(keys.WordLength), settings.WordLength);
    WriteInteger(section, KeyOf(keys.StopBits), settings.StopBits);
    // Code 0 is written as the empty value that reads back as code 0, not as a NUL byte.
    const char letter = settings.HandShake;
    WriteString(section, KeyOf(keys.HandShake),
                letter == '\0' ? QString() : QString(QChar(static_cast<unsigned char>(letter))));
}

void TBasic_ini::LoadSerialDevices() {
    for (int port = 0; port < SERIAL_PORT_COUNT; ++port) {
        const QString current = QString::fromStdString(SerialDevicePath(port));
        const QString path = ReadString(kSerialDevicesSection, SerialDeviceKey(port), current);
        // An empty entry names no device; the port keeps the path it has.
        if (!path.isEmpty())
            SetSerialDevicePath(port, path.toStdString());
    }
}

void TBasic_ini::SaveSerialDevices() {
    // Each port gets an entry, including those whose path was never changed.
    for (int port = 0; port < SERIAL_PORT_COUNT; ++port)
        WriteString(kSerialDevicesSection, SerialDeviceKey(port), QString::fromStdString(SerialDevicePath(port)));
}

void WriteSerialDeviceMapping(const QString& fileName, int port, const QString& path) {
    if (port < 0 || port >= SERIAL_PORT_COUNT)
        throw AppError(QStringLiteral("There is no port COM%1").arg(static_cast<qint64>(port) + 1));
    // The file keeps a value without the blanks around it and up to the line end.
    if (path.isEmpty() || path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')) ||
        path.trimmed() != path)
        throw AppError(QStringLiteral("The settings file cannot hold the device path \"%1\"").arg(path));
    TIniFile ini(fileName);
    ini.WriteString(kSerialDevicesSection, SerialDeviceKey(port), path);
    MakeSettingsFolder(fileName);
    ini.UpdateFile();
}
