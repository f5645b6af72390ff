// The tool's settings file: its location, window placement, serial settings and device paths.
#include "Basic_ini.h"

#include "CommSettings.h"
#include "SerialPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>
#include <algorithm>

QString IniFilePath;

namespace {

const QString kFormsSection = QStringLiteral("forms");
const QString kDevicesSection = QStringLiteral("SerialDevices");
const QString kFileName = QStringLiteral("Glimora.ini");

// A window of this many pixels on a screen can still be grabbed and moved back.
constexpr int kMinVisible = 32;

QString DeviceKey(int port) {
    return QStringLiteral("COM%1").arg(port + 1);
}

QRect DesktopArea() {
    QRect area;
    for (const QScreen* screen : QGuiApplication::screens())
        area = area.united(screen->availableGeometry());
    return area;
}

bool IsReachable(const QRect& frame) {
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect seen = frame.intersected(screen->availableGeometry());
        if (seen.width() >= std::min(kMinVisible, frame.width()) &&
            seen.height() >= std::min(kMinVisible, frame.height()) && !seen.isEmpty())
            return true;
    }
    return false;
}

// Moves the window's outer frame to left/top unless that would put it off every screen.
void MoveFrame(QWidget& form, int left, int top) {
    const QRect frame = form.frameGeometry();
    const QRect wanted(QPoint(left, top), frame.size());
    if (QGuiApplication::screens().isEmpty() || IsReachable(wanted))
        form.move(left, top);
}

} // namespace

QString DefaultIniFilePath() {
    return IniFilePathFor(QCoreApplication::applicationDirPath());
}

QString IniFilePathFor(const QString& exeDir) {
    const QString beside = exeDir + QLatin1Char('/') + kFileName;
    if (QFileInfo::exists(beside) || QFileInfo(exeDir).isWritable())
        return beside;
    const QString configDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir().mkpath(configDir);
    return configDir + QLatin1Char('/') + kFileName;
}

void SetIniFilePath(const QString& path) {
    IniFilePath = path;
}

void InitSettingsFile() {
    if (IniFilePath.isEmpty())
        IniFilePath = DefaultIniFilePath();
    TBasic_ini ini(IniFilePath);
    ini.LoadSerialDevices();
}

bool IsSizeableForm(const QWidget& form) {
    if (form.windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint))
        return false;
    return form.minimumSize() != form.maximumSize();
}

TBasic_ini::TBasic_ini(const QString& fileName) : TIniFile(fileName) {}

// Left and Top are the outer frame's place (QWidget::pos/move); Height and Width the window's
// own size without the frame the desktop adds. The frame is not known before a window is first
// shown, so storing outer sizes would grow the window by its frame at every start.
void TBasic_ini::LoadFormPlacement(QWidget& form) {
    const QString name = form.objectName();
    if (name.isEmpty())
        return;
    const QPoint place = form.pos();
    if (!IsSizeableForm(form)) {
        MoveFrame(form, ReadInteger(kFormsSection, name + ".Left", place.x()), place.y());
        MoveFrame(form, form.x(), ReadInteger(kFormsSection, name + ".Top", place.y()));
        return;
    }
    const int left = ReadInteger(kFormsSection, name + ".Left", place.x());
    const int top = ReadInteger(kFormsSection, name + ".Top", place.y());
    int height = ReadInteger(kFormsSection, name + ".Height", form.height());
    int width = ReadInteger(kFormsSection, name + ".Width", form.width());

    // A hand-edited size beyond the desktop would make a window nobody can handle (and a huge
    // backing store): keep it within the screens and the window's own limits.
    const QRect desktop = DesktopArea();
    if (!desktop.isEmpty()) {
        width = std::min(width, desktop.width());
        height = std::min(height, desktop.height());
    }
    form.resize(QSize(width, height).expandedTo(form.minimumSize()).boundedTo(form.maximumSize()));
    MoveFrame(form, left, top);

    const Qt::WindowStates others =
        form.windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen);
    if (ReadInteger(kFormsSection, name + ".State", 0) == 2)
        form.setWindowState(others | Qt::WindowMaximized);
    else
        form.setWindowState(others);
}

void TBasic_ini::SaveFormPlacement(QWidget& form) {
    const QString name = form.objectName();
    if (name.isEmpty())
        return;
    if (!IsSizeableForm(form)) {
        WriteInteger(kFormsSection, name + ".Left", form.x());
        WriteInteger(kFormsSection, name + ".Top", form.y());
        return;
    }
    // The bounds of the last save in another state stay, so that a window restored from
    // maximised comes back at its earlier place and size.
    if (form.isMaximized()) {
        WriteInteger(kFormsSection, name + ".State", 2);
        return;
    }
    WriteInteger(kFormsSection, name + ".State", 0);
    WriteInteger(kFormsSection, name + ".Left", form.x());
    WriteInteger(kFormsSection, name + ".Top", form.y());
    WriteInteger(kFormsSection, name + ".Height", form.height());
    WriteInteger(kFormsSection, name + ".Width", form.width());
}

void TBasic_ini::LoadCommSettings(TCommSettings& settings, const QString& section) {
    settings.Port = ReadInteger(section, QStringLiteral("Comm"), settings.Port);
    settings.BaudRate = ReadInteger(section, QStringLiteral("BaudRate"), settings.BaudRate);
    settings.Parity = ReadInteger(section, QStringLiteral("Parity"), settings.Parity);
    settings.WordLength = ReadInteger(section, QStringLiteral("WordLength"), settings.WordLength);
    settings.StopBits = ReadInteger(section, QStringLiteral("StopBits"), settings.StopBits);
    const QString current(QChar(static_cast<unsigned char>(settings.HandShake)));
    const QString letter = ReadString(section, QStringLiteral("HandShake"), current);
    // An empty value is the character with code 0, which the port dialog shows as "None".
    settings.HandShake = letter.isEmpty() ? '\0' : static_cast<char>(letter.at(0).toLatin1());
}

void TBasic_ini::SaveCommSettings(const TCommSettings& settings, const QString& section) {
    WriteInteger(section, QStringLiteral("Comm"), settings.Port);
    WriteInteger(section, QStringLiteral("BaudRate"), settings.BaudRate);
    WriteInteger(section, QStringLiteral("Parity"), settings.Parity);
    WriteInteger(section, QStringLiteral("WordLength"), settings.WordLength);
    WriteInteger(section, QStringLiteral("StopBits"), settings.StopBits);
    // Code 0 is written as the empty value that reads back as code 0, not as a NUL byte.
    const char letter = settings.HandShake;
    WriteString(section, QStringLiteral("HandShake"),
                letter == '\0' ? QString() : QString(QChar(static_cast<unsigned char>(letter))));
}

void TBasic_ini::LoadSerialDevices() {
    for (int port = 0; port < SERIAL_PORT_COUNT; ++port) {
        const QString current = QString::fromStdString(SerialDevicePath(port));
        const QString path = ReadString(kDevicesSection, DeviceKey(port), current);
        // An empty entry names no device; the port keeps the path it has.
        if (!path.isEmpty())
            SetSerialDevicePath(port, path.toStdString());
    }
}

void TBasic_ini::SaveSerialDevices() {
    for (int port = 0; port < SERIAL_PORT_COUNT; ++port)
        WriteString(kDevicesSection, DeviceKey(port), QString::fromStdString(SerialDevicePath(port)));
}
