// The serial devices present on this computer, in the order the port dialog lists them.
#pragma once

#include <QString>
#include <functional>
#include <vector>

// What the system knows of one serial port (from QSerialPortInfo, or a test's list).
struct SerialPortFound {
    QString SystemLocation; // /dev/ttyUSB0
    QString Manufacturer;
    QString Description; // the product, for USB adapters
    QString SerialNumber;
    int VendorId = -1; // USB ids; -1 when not a USB device
    int ProductId = -1;
};

using SerialPortLister = std::function<std::vector<SerialPortFound>()>;
// Replaces the enumeration (tests; CI has no adapters); an empty function restores
// QSerialPortInfo::availablePorts().
void SetSerialPortLister(SerialPortLister lister);
std::vector<SerialPortFound> ListSerialPorts();

// One line of the dialog's device list.
struct SerialDeviceEntry {
    QString Path;
    QString Details; // "maker product, serial ..., USB vvvv:pppp", the parts known
};

// "FTDI FT232R USB UART, serial A50285BI, USB 0403:6001" with the parts that are known.
QString SerialPortDetails(const SerialPortFound& port);

// The stable names of byIdFolder first (each with the details of the port it names, by name),
// then the ports themselves: ttyUSB*, ttyACM*, ttyS*, any others; within a group in the
// order of their numbers (ttyUSB2 before ttyUSB10).
std::vector<SerialDeviceEntry> SerialDeviceEntries(const std::vector<SerialPortFound>& ports,
                                                   const QString& byIdFolder);
