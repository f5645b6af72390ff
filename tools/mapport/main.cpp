// glimora-map-port: maps one port of the settings file to a device path, through the tool's own
// settings code, so that the file reads back exactly as the tool will read it.
#include "base/AppError.h"
#include "settings/Basic_ini.h"

#include <QString>
#include <cstdio>

namespace {
const char kUsage[] = "Usage: glimora-map-port SETTINGS_FILE COM1|COM2|COM3|COM4 DEVICE_PATH\n"
                      "Writes COMn=DEVICE_PATH into the section [SerialDevices] of SETTINGS_FILE\n"
                      "(made when missing); every other line of the file stays as it is.\n";
} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && QString::fromLocal8Bit(argv[1]) == QLatin1String("--help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 4) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const QString port = QString::fromLocal8Bit(argv[2]);
    const QString path = QString::fromLocal8Bit(argv[3]);
    int index = -1;
    for (int i = 0; i < 4; ++i) {
        if (port.compare(SerialDeviceKey(i), Qt::CaseInsensitive) == 0)
            index = i;
    }
    if (index < 0) {
        std::fprintf(stderr, "glimora-map-port: '%s' is not one of COM1 to COM4.\n%s", argv[2], kUsage);
        return 2;
    }
    try {
        WriteSerialDeviceMapping(file, index, path);
    } catch (const AppError& error) {
        std::fprintf(stderr, "glimora-map-port: %s\n", error.message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
