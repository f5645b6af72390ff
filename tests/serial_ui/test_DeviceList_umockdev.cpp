// The port dialog's adapter listing with USB serial adapters described to the
// machine as the kernel and udev show them (umockdev's test bed: sysfs, the
// udev database and /dev), read through the system's own enumeration, not a
// test's list.

// First: glib names a member "signals", which Qt makes a keyword.
#include <umockdev.h>

#include "controls/ErrorDisplay.h"
#include "serial/CommSettings.h"
#include "serial/DeviceWatch.h"
#include "serial_ui/SerialDeviceList.h"
#include "serial_ui/frm_CommPortConfig.h"
#include "tests/support/DefaultBoxAnswer.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// An FTDI adapter as umockdev-record shows one: the tty with the properties
// udev's usb_id gives it, its usb-serial port, the USB interface and the USB
// device with its descriptors.
std::string FtdiAdapter() {
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    return "P: " + usb +
           "/1-2:1.0/ttyUSB0/tty/ttyUSB0\n"
           "N: ttyUSB0\n"
           "S: serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
           "S: serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n"
           "E: DEVNAME=/dev/ttyUSB0\n"
           "E: MAJOR=188\n"
           "E: MINOR=0\n"
           "E: SUBSYSTEM=tty\n"
           "E: ID_BUS=usb\n"
           "E: ID_VENDOR=FTDI\n"
           "E: ID_VENDOR_ENC=FTDI\n"
           "E: ID_VENDOR_ID=0403\n"
           "E: ID_MODEL=FT232R_USB_UART\n"
           "E: ID_MODEL_ENC=FT232R\\x20USB\\x20UART\n"
           "E: ID_MODEL_ID=6001\n"
           "E: ID_REVISION=0600\n"
           "E: ID_SERIAL=FTDI_FT232R_USB_UART_A50285BI\n"
           "E: ID_SERIAL_SHORT=A50285BI\n"
           "E: ID_TYPE=generic\n"
           "E: ID_USB_INTERFACES=:ffffff:\n"
           "E: ID_USB_INTERFACE_NUM=00\n"
           "E: ID_USB_DRIVER=ftdi_sio\n"
           "E: ID_PATH=pci-0000:00:14.0-usb-0:2:1.0\n"
           "E: ID_PATH_TAG=pci-0000_00_14_0-usb-0_2_1_0\n"
           "A: dev=188:0\n"
           "\n"
           "P: " +
           usb +
           "/1-2:1.0/ttyUSB0\n"
           "E: DRIVER=ftdi_sio\n"
           "E: SUBSYSTEM=usb-serial\n"
           "L: driver=../../../../../../../bus/usb-serial/drivers/ftdi_sio\n"
           "A: port_number=0\n"
           "\n"
           "P: " +
           usb +
           "/1-2:1.0\n"
           "E: DEVTYPE=usb_interface\n"
           "E: DRIVER=ftdi_sio\n"
           "E: PRODUCT=403/6001/600\n"
           "E: INTERFACE=255/255/255\n"
           "E: SUBSYSTEM=usb\n"
           "L: driver=../../../../../../bus/usb/drivers/ftdi_sio\n"
           "A: bInterfaceNumber=00\n"
           "A: bInterfaceClass=ff\n"
           "\n"
           "P: " +
           usb +
           "\n"
           "E: DEVNAME=/dev/bus/usb/001/003\n"
           "E: DEVTYPE=usb_device\n"
           "E: DRIVER=usb\n"
           "E: PRODUCT=403/6001/600\n"
           "E: SUBSYSTEM=usb\n"
           "L: driver=../../../../../bus/usb/drivers/usb\n"
           "A: idVendor=0403\n"
           "A: idProduct=6001\n"
           "A: bcdDevice=0600\n"
           "A: manufacturer=FTDI\n"
           "A: product=FT232R USB UART\n"
           "A: serial=A50285BI\n"
           "A: speed=12\n";
}

// A CH340 adapter: it has no serial number (no iSerial descriptor), so udev
// gives it no ID_SERIAL_SHORT and its vendor name is the id; its by-id name has
// no serial either.
std::string Ch340Adapter() {
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-3";
    return "P: " + usb +
           "/1-3:1.0/ttyUSB1/tty/ttyUSB1\n"
           "N: ttyUSB1\n"
           "S: serial/by-id/usb-1a86_USB_Serial-if00-port0\n"
           "S: serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0\n"
           "E: DEVNAME=/dev/ttyUSB1\n"
           "E: MAJOR=188\n"
           "E: MINOR=1\n"
           "E: SUBSYSTEM=tty\n"
           "E: ID_BUS=usb\n"
           "E: ID_VENDOR=1a86\n"
           "E: ID_VENDOR_ENC=1a86\n"
           "E: ID_VENDOR_ID=1a86\n"
           "E: ID_VENDOR_FROM_DATABASE=QinHeng Electronics\n"
           "E: ID_MODEL=USB_Serial\n"
           "E: ID_MODEL_ENC=USB\\x20Serial\n"
           "E: ID_MODEL_ID=7523\n"
           "E: ID_MODEL_FROM_DATABASE=CH340 serial converter\n"
           "E: ID_REVISION=0264\n"
           "E: ID_SERIAL=1a86_USB_Serial\n"
           "E: ID_USB_INTERFACE_NUM=00\n"
           "E: ID_USB_DRIVER=ch341\n"
           "E: ID_PATH=pci-0000:00:14.0-usb-0:3:1.0\n"
           "A: dev=188:1\n"
           "\n"
           "P: " +
           usb +
           "/1-3:1.0/ttyUSB1\n"
           "E: DRIVER=ch341-uart\n"
           "E: SUBSYSTEM=usb-serial\n"
           "L: driver=../../../../../../../bus/usb-serial/drivers/ch341-uart\n"
           "A: port_number=0\n"
           "\n"
           "P: " +
           usb +
           "/1-3:1.0\n"
           "E: DEVTYPE=usb_interface\n"
           "E: DRIVER=ch341\n"
           "E: SUBSYSTEM=usb\n"
           "L: driver=../../../../../../bus/usb/drivers/ch341\n"
           "A: bInterfaceNumber=00\n"
           "\n"
           "P: " +
           usb +
           "\n"
           "E: DEVTYPE=usb_device\n"
           "E: DRIVER=usb\n"
           "E: SUBSYSTEM=usb\n"
           "L: driver=../../../../../bus/usb/drivers/usb\n"
           "A: idVendor=1a86\n"
           "A: idProduct=7523\n"
           "A: bcdDevice=0264\n"
           "A: product=USB Serial\n"
           "A: speed=12\n";
}

const QString kFtdiById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
const QString kCh340ById = "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";
const QString kFtdiDetails = "FTDI FT232R USB UART, serial A50285BI, USB 0403:6001";
const QString kCh340Details = "1a86 USB Serial, USB 1a86:7523";

class AdapterListing : public ::testing::Test {
protected:
    AdapterListing() : testbed_(umockdev_testbed_new()) {}
    ~AdapterListing() override { g_object_unref(testbed_); }

    void Plug(const std::string& description) {
        GError* error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, description.c_str(), &error))
            << (error ? error->message : "");
    }
    // Takes an adapter away as the kernel and udev do: its devices from the tty
    // up to the USB device, then udev's stable names of it.
    void Unplug(const std::string& usbDevice, const std::string& tty, const std::vector<std::string>& names) {
        const std::string interface = usbDevice + "/" + usbDevice.substr(usbDevice.rfind('/') + 1) + ":1.0";
        for (const std::string& device :
             {interface + "/" + tty + "/tty/" + tty, interface + "/" + tty, interface, usbDevice})
            umockdev_testbed_remove_device(testbed_, ("/sys" + device).c_str());
        gchar* root = umockdev_testbed_get_root_dir(testbed_);
        for (const std::string& name : names)
            ::unlink((std::string(root) + "/dev/" + name).c_str());
        g_free(root);
    }

    QStringList Listed(int column) const {
        QStringList texts;
        for (int row = 0; row < dialog.cboDevice->model()->rowCount(); ++row)
            texts << dialog.cboDevice->model()->index(row, column).data().toString();
        return texts;
    }
    static bool WaitFor(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 10000)
            QTest::qWait(20);
        return done();
    }
    // Shows the dialog and runs check inside its modal loop, then closes it.
    void WithDialogOpen(const std::function<void()>& check) {
        QTimer::singleShot(0, [&] {
            check();
            dialog.reject();
        });
        dialog.EditSettings(&settings, "Select Serial Port");
    }

    UMockdevTestbed* testbed_;
    TCommSettings settings;
    TfrmCommPortConfig dialog;
};

TEST_F(AdapterListing, TwoAdaptersOneWithoutSerialNumberShowMakerProductSerialAndUsbIds) {
    Plug(FtdiAdapter());
    Plug(Ch340Adapter());

    std::vector<SerialPortFound> found = ListSerialPorts();
    std::sort(found.begin(), found.end(), [](const SerialPortFound& a, const SerialPortFound& b) {
        return a.SystemLocation < b.SystemLocation;
    });
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].SystemLocation, "/dev/ttyUSB0");
    EXPECT_EQ(found[0].Manufacturer, "FTDI");
    EXPECT_EQ(found[0].Description, "FT232R USB UART");
    EXPECT_EQ(found[0].SerialNumber, "A50285BI");
    EXPECT_EQ(found[0].VendorId, 0x0403);
    EXPECT_EQ(found[0].ProductId, 0x6001);
    EXPECT_EQ(found[1].SystemLocation, "/dev/ttyUSB1");
    EXPECT_EQ(found[1].SerialNumber, "");
    EXPECT_EQ(found[1].VendorId, 0x1a86);
    EXPECT_EQ(found[1].ProductId, 0x7523);

    WithDialogOpen([&] {
        EXPECT_EQ(Listed(0), QStringList({kCh340ById, kFtdiById, "/dev/ttyUSB0", "/dev/ttyUSB1"}));
        EXPECT_EQ(Listed(1), QStringList({kCh340Details, kFtdiDetails, kFtdiDetails, kCh340Details}));
    });
}

TEST_F(AdapterListing, TheOpenDialogFollowsAdaptersThatComeAndGo) {
    Plug(FtdiAdapter());
    WithDialogOpen([&] {
        EXPECT_EQ(Listed(0), QStringList({kFtdiById, "/dev/ttyUSB0"}));
        Plug(Ch340Adapter());
        EXPECT_TRUE(WaitFor([&] { return Listed(0).size() == 4; })) << Listed(0).join(' ').toStdString();
        EXPECT_EQ(Listed(0), QStringList({kCh340ById, kFtdiById, "/dev/ttyUSB0", "/dev/ttyUSB1"}));
        Unplug("/devices/pci0000:00/0000:00:14.0/usb1/1-2", "ttyUSB0",
               {"serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                "serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"});
        EXPECT_TRUE(WaitFor([&] { return Listed(0).size() == 2; })) << Listed(0).join(' ').toStdString();
        EXPECT_EQ(Listed(0), QStringList({kCh340ById, "/dev/ttyUSB1"}));
        EXPECT_EQ(Listed(1), QStringList({kCh340Details, kCh340Details}));
    });
}

} // namespace

// umockdev 0.17's preloaded realpath() runs past its buffer for paths inside
// the test bed (Debian 12; Qt's canonicalFilePath goes through it). This
// program's own realpath comes before the preloaded one: the same redirection
// of /dev and /sys into the test bed, the C library's realpath, and the test
// bed's folder taken off the front of the result.
extern "C" char* realpath(const char* path, char* resolved) noexcept {
    using RealPath = char* (*)(const char*, char*);
    static const RealPath libc = [] {
        void* handle = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        return handle ? reinterpret_cast<RealPath>(::dlsym(handle, "realpath")) : nullptr;
    }();
    if (!libc || !path) {
        errno = EINVAL;
        return nullptr;
    }
    const char* root = std::getenv("UMOCKDEV_DIR");
    const auto under = [](const char* p, const char* folder) {
        const size_t n = std::strlen(folder);
        return std::strncmp(p, folder, n) == 0 && (p[n] == '\0' || p[n] == '/');
    };
    if (!root || !*root || !(under(path, "/dev") || under(path, "/sys")))
        return libc(path, resolved);
    const std::string inBed = std::string(root) + path;
    char* result = libc(inBed.c_str(), resolved);
    if (result && under(result, root)) {
        const size_t n = std::strlen(root);
        std::memmove(result, result + n, std::strlen(result + n) + 1);
    }
    return result;
}

// The test bed works through umockdev's preloaded library: without it the
// program starts itself again under umockdev-wrapper.
int main(int argc, char** argv) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "libumockdev-preload")) {
        // Under AddressSanitizer its runtime is then not the first library loaded;
        // it may be.
        const char* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + " verify_asan_link_order=0").c_str(), 1);
        std::vector<char*> args;
        args.push_back(const_cast<char*>("umockdev-wrapper"));
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::fprintf(stderr, "umockdev-wrapper could not be run\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ErrorDisplayApplication app(argc, argv);
    AnswerUnrecordedMessageBoxes();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
