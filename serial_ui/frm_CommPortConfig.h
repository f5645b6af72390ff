// The modal dialog in which the user chooses the serial port and its line settings.
#pragma once

#include <QDialog>
#include <QString>
#include <array>

class QComboBox;
class QFileSystemWatcher;
class QHideEvent;
class QLabel;
class QPushButton;
class QShowEvent;
class QStandardItemModel;
class QTimer;
class QWidget;
class TCommSettings;
class TOuterHeight;
class TRadioGroup;

// Edits a TCommSettings in place (on OK only) and never touches the port. The panel with the
// line settings keeps its folded or unfolded state from one opening to the next. Beside the COM
// entries it lists the serial devices present; choosing one or typing a path maps the chosen
// COM entry to it, which OK applies and writes to the settings file's [SerialDevices].
// What the device list says of a network line: whether the tool or the server sets the line.
QString NetworkPortDetails(const QString& url);

class TfrmCommPortConfig : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCommPortConfig(QWidget* parent = nullptr);

    // Binds the settings, shows the dialog modally with the given caption and returns its
    // modal result (QDialog::Accepted for OK, QDialog::Rejected otherwise).
    int EditSettings(TCommSettings* settings, const QString& caption);

    // false: the bound settings into the controls; true: the controls into the settings.
    void TransferSettings(bool toSettings);

    void FormShow();
    void btnOkClick();
    void btnCancelClick();
    void btnMoreClick();

    // Lists the serial devices present again, keeping what the device field holds. Runs by
    // itself while the dialog is open when /dev or the by-id folder changes.
    void RefreshDeviceList();

    // Outer heights (frame included) with the line-settings panel shown and hidden; the width holds the device
    // list and a whole by-id path.
    static constexpr int kExpandedHeight = 250;
    static constexpr int kCollapsedHeight = 130;
    static constexpr int kWidth = 480;

    QLabel* lblComNumber = nullptr;
    QComboBox* cboComNumber = nullptr;
    QLabel* lblDevice = nullptr;
    // The devices present (path, and what the system knows of it); editable for a typed path.
    QComboBox* cboDevice = nullptr;
    QLabel* lblDevicePath = nullptr; // the whole device path the chosen COM entry is mapped to
    // For a network line: who sets the line ("The rate is the server's" for socket://).
    QLabel* lblNetworkNote = nullptr;
    QTimer* tmDeviceRefresh = nullptr;
    QLabel* lblBaudRate = nullptr;
    QComboBox* cboBaudRate = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnMore = nullptr;
    QWidget* panMore = nullptr;
    QLabel* lblParity = nullptr;
    QComboBox* cboParity = nullptr;
    TRadioGroup* rgLength = nullptr;
    TRadioGroup* rgStopBits = nullptr;
    TRadioGroup* rgHandshake = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ShowDevicePath();
    // The network lines to list: those typed in this run and those the COM entries map to.
    QStringList NetworkPortsToList() const;
    void ComNumberChange();
    void DeviceTextChange(const QString& text);
    void WatchDeviceFolders();
    // Checks every changed mapping; refuses (with the cause, in a box) a path that cannot be a
    // serial device, else applies them and writes them to the settings file.
    bool StoreDeviceMappings();

    TCommSettings* settings_ = nullptr;
    QStandardItemModel* devices_ = nullptr;
    QFileSystemWatcher* deviceWatcher_ = nullptr;
    std::array<QString, 4> mapping_; // per COM entry, the path the dialog maps it to
    QStringList networkPorts_;       // network URLs typed in this run, listed after the devices
    int mappedPort_ = -1;            // the COM entry the device field shows
    // Which controls were opened showing no selection (a stored value outside their lists).
    struct Unshown {
        bool Port, BaudRate, Parity, WordLength, StopBits;
    } unshown_{};
    TOuterHeight* outerHeight_ = nullptr;
};

// The application's one port dialog, created at start-up after the main window.
extern TfrmCommPortConfig* frmCommPortConfig;
