// The serial devices present: QSerialPortInfo for the enumeration, stable names from by-id.
#include "serial_ui/SerialDeviceList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>
#include <mutex>
#include <tuple>

namespace {

// Finds the serial ports present and turns them into the ordered rows of a device list, stable
// names before plain ports. The enumeration goes through a replaceable function held in a
// process-wide slot, and this lock guards that slot. Both are function-local statics, so they
// exist at first use, even during static initialisation. Building the rows works on the ports
// passed in and the file system, so it takes no lock.
std::mutex& ListerLock() {
    static std::mutex lock;
    return lock;
}

SerialPortLister& ListerSlot() {
    static SerialPortLister lister;
    return lister;
}

// The kernel makes ttyS nodes for UARTs that may not be there; sysfs gives the UART type of
// each, 0 (PORT_UNKNOWN) for none.
bool NoUartBehind(const QString& systemLocation) {
    const QString name = QFileInfo(systemLocation).fileName();
    if (!name.startsWith(QStringLiteral("ttyS")))
        return false;
    QFile type(QStringLiteral("/sys/class/tty/") + name + QStringLiteral("/type"));
    // A type file that can't be opened counts as a real port, so only a definite 0 hides one;
    // trimming drops the line end after the number.
    return type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "0";
}

std::vector<SerialPortFound> SystemPorts() {
    std::vector<SerialPortFound> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (NoUartBehind(info.systemLocation()))
            continue;
        SerialPortFound port;
        port.SystemLocation = info.systemLocation();
        port.Manufacturer = info.manufacturer();
        port.Description = info.description();
        port.SerialNumber = info.serialNumber();
        // A missing id keeps its -1, which the details text later tells apart from a real id.
        if (info.hasVendorIdentifier())
            port.VendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            port.ProductId = info.productIdentifier();
        ports.push_back(port);
    }
    return ports;
}

// Group, name without its trailing number, the number: sorts ttyUSB2 before ttyUSB10.
std::tuple<int, QString, qint64, QString> SortKey(const QString& path) {
    static const QStringList groups = {QStringLiteral("ttyUSB"), QStringLiteral("ttyACM"),
                                       QStringLiteral("ttyS")};
    const QString name = QFileInfo(path).fileName();
    // Names outside the groups get index 3 and so sort last.
    int group = static_cast<int>(groups.size());
    for (int i = 0; i < groups.size(); ++i) {
        const QString& prefix = groups[i];
        // A digit must follow the prefix: ttyS0 is in group 2, but ttySAC0 falls to the others.
        if (name.startsWith(prefix) && name.size() > prefix.size() && name.at(prefix.size()).isDigit()) {
            group = i;
            break;
        }
    }
    int digits = static_cast<int>(path.size());
    while (digits > 0 && path.at(digits - 1).isDigit())
        --digits;
    bool ok = false;
    // /dev/ttyUSB10 splits into "/dev/ttyUSB" and 10. A path without a number, or with one too
    // large for 64 bits, gets -1; the full path then breaks ties such as ttyS1 and ttyS01.
    const qint64 number = path.mid(digits).toLongLong(&ok);
    return {group, path.left(digits), ok ? number : -1, path};
}

} // namespace

void SetSerialPortLister(SerialPortLister lister) {
    std::lock_guard<std::mutex> guard(ListerLock());
    ListerSlot() = std::move(lister);
}

std::vector<SerialPortFound> ListSerialPorts() {
    SerialPortLister lister;
    {
        std::lock_guard<std::mutex> guard(ListerLock());
        // The function is copied and called after the lock is released, so a slow enumeration
        // holds up no other thread and a lister may itself replace the slot.
        lister = ListerSlot();
    }
    return lister ? lister() : SystemPorts();
}

QString SerialPortDetails(const SerialPortFound& port) {
    QStringList parts;
    const QString product =
        (port.Manufacturer.trimmed() + QLatin1Char(' ') + port.Description.trimmed()).trimmed();
    if (!product.isEmpty())
        parts << product;
    if (!port.SerialNumber.isEmpty())
        parts << QStringLiteral("serial ") + port.SerialNumber;
    if (port.VendorId >= 0 && port.ProductId >= 0)
        parts << QStringLiteral("USB %1:%2")
                     .arg(port.VendorId, 4, 16, QLatin1Char('0'))
                     .arg(port.ProductId, 4, 16, QLatin1Char('0'));
    return parts.join(QStringLiteral(", "));
}

std::vector<SerialDeviceEntry> SerialDeviceEntries(const std::vector<SerialPortFound>& ports,
                                                   const QString& byIdFolder) {
    std::vector<SerialDeviceEntry> entries;
    // Stable names, each with the details of the port it names.
    const QFileInfoList names =
        QDir(byIdFolder).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // The System filter is needed because the names link to device nodes, which Files alone leaves
    // out.
    for (const QFileInfo& name : names) {
        const QString target = name.canonicalFilePath();
        if (target.isEmpty())
            continue; // a dangling name: its adapter has gone
        // Details stay empty when no enumerated port resolves to the same node; the name is still
        // listed.
        SerialDeviceEntry entry{name.absoluteFilePath(), QString()};
        for (const SerialPortFound& port : ports)
            if (QFileInfo(port.SystemLocation).canonicalFilePath() == target)
                entry.Details = SerialPortDetails(port);
        entries.push_back(entry);
    }
    std::vector<SerialPortFound> sorted = ports;
    std::sort(sorted.begin(), sorted.end(), [](const SerialPortFound& a, const SerialPortFound& b) {
        return SortKey(a.SystemLocation) < SortKey(b.SystemLocation);
    });
    // A port that has a stable name appears again here under its plain path.
    for (const SerialPortFound& port : sorted)
        entries.push_back({port.SystemLocation, SerialPortDetails(port)});
    return entries;
}
