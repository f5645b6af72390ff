// The port configuration dialog.
#include "serial_ui/frm_CommPortConfig.h"

#include "base/AppError.h"
#include "controls/MessageBox.h"
#include "controls/RadioGroup.h"
#include "controls/WidgetFactory.h"
#include "controls/WindowFrame.h"
#include "serial/CommSettings.h"
#include "serial/DeviceWatch.h"
#include "serial/NetworkTransport.h"
#include "serial/SerialPort.h"
#include "serial_ui/SerialDeviceList.h"
#include "settings/Basic_ini.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <cstdint>

// Runs the modal port dialog, which shows the bound line settings, lets each COM entry be mapped
// to a device path or network URL, and stores both on OK. EditSettings binds the settings and
// opens the dialog; the show event then loads the current mappings into mapping_, the settings
// into the controls and the present devices into the list. mapping_ is the working copy: edits in
// the device field land there for the entry in mappedPort_, and reach the port table only through
// btnOkClick. Code refills the same field when the COM entry or the device list changes, so those
// refills block its signals.
TfrmCommPortConfig* frmCommPortConfig = nullptr;

namespace {

constexpr int kWidth = TfrmCommPortConfig::kWidth;
constexpr int kRefreshDelayMs = 200; // a plug-in makes several changes in /dev at once

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& place) {
    return Placed(NewLabel(parent, name, text), place);
}

QComboBox* MakeList(QWidget* parent, const char* name, const QStringList& items, const QRect& place) {
    auto* list = Placed(NewNamed<QComboBox>(parent, name), place);
    list->addItems(items);
    return list;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, const QRect& place) {
    return Placed(NewButton(parent, name, text), place);
}

TRadioGroup* MakeGroup(QWidget* parent, const char* name, const QString& title, const QStringList& items,
                       const QRect& place) {
    auto* group = Placed(Named(new TRadioGroup(title, parent), name), place);
    group->SetItems(items);
    return group;
}

} // namespace

// Signals are connected only after the lists are filled, so filling them calls no handler here.
// The two handlers called by hand at the end set the start state instead.
TfrmCommPortConfig::TfrmCommPortConfig(QWidget* parent) : QDialog(parent) {
    setObjectName("frmCommPortConfig");
    setWindowTitle("Comm Port Configure");

    // With a width of 480 the buttons start at 396 and the field is 308 wide: it runs from 80 to
    // 388, which leaves 8 pixels before the buttons.
    constexpr int buttonX = kWidth - 84;
    constexpr int fieldWidth = buttonX - 8 - 80;
    lblComNumber = MakeLabel(this, "lblComNumber", "Com #  ", QRect(8, 12, 70, 16));
    cboComNumber = MakeList(this, "cboComNumber", {"COM1", "COM2", "COM3", "COM4"}, QRect(80, 8, 90, 22));
    lblBaudRate = MakeLabel(this, "lblBaudRate", "Baud Rate  ", QRect(180, 12, 70, 16));
    cboBaudRate = MakeList(this, "cboBaudRate",
                           {"Baud110", "Baud300", "Baud1200", "Baud2400", "Baud4800", "Baud9600", "Baud19200",
                            "Baud38400", "Baud57600", "Baud115200"},
                           QRect(250, 8, 130, 22));
    lblDevice = MakeLabel(this, "lblDevice", "Device  ", QRect(8, 40, 70, 16));
    cboDevice = NewNamed<QComboBox>(this, "cboDevice");
    cboDevice->setEditable(true);
    // Pressing Enter on a typed path must not add it as a row; the rows come from
    // RefreshDeviceList alone.
    cboDevice->setInsertPolicy(QComboBox::NoInsert);
    cboDevice->setGeometry(80, 36, fieldWidth, 22);
    devices_ = new QStandardItemModel(0, 2, cboDevice);
    devices_->setHorizontalHeaderLabels({"Device", "Description"});
    auto* deviceView = new QTreeView(cboDevice);
    deviceView->setRootIsDecorated(false);
    deviceView->setMinimumWidth(kWidth);
    deviceView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    cboDevice->setModel(devices_);
    cboDevice->setView(deviceView);
    // The field takes its text from the path column, so choosing a row yields the path and not the
    // description.
    cboDevice->setModelColumn(0);
    // The whole path, wrapped where it has to be; never elided.
    lblDevicePath = MakeLabel(this, "lblDevicePath", QString(), QRect(80, 60, fieldWidth, 42));
    lblDevicePath->setWordWrap(true);
    lblDevicePath->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblNetworkNote = MakeLabel(this, "lblNetworkNote", QString(), QRect(80, 84, fieldWidth, 16));
    lblNetworkNote->setVisible(false);
    btnOk = MakeButton(this, "btnOk", "OK", QRect(buttonX, 8, 75, 25));
    btnOk->setDefault(true);
    btnCancel = MakeButton(this, "btnCancel", "Cancel", QRect(buttonX, 40, 75, 25));
    btnMore = MakeButton(this, "btnMore", "More >>", QRect(buttonX, 72, 75, 25));

    tmDeviceRefresh = new QTimer(this);
    tmDeviceRefresh->setObjectName("tmDeviceRefresh");
    tmDeviceRefresh->setSingleShot(true);
    tmDeviceRefresh->setInterval(kRefreshDelayMs);
    deviceWatcher_ = new QFileSystemWatcher(this);
    // Each further change restarts the single-shot timer, so a burst of changes leads to one
    // refresh, 200 ms after the last of them.
    connect(deviceWatcher_, &QFileSystemWatcher::directoryChanged, tmDeviceRefresh,
            qOverload<>(&QTimer::start));
    connect(tmDeviceRefresh, &QTimer::timeout, this, &TfrmCommPortConfig::RefreshDeviceList);

    panMore = NewNamed<QWidget>(this, "panMore");
    panMore->setGeometry(0, 104, kWidth, kExpandedHeight - 104);
    lblParity = MakeLabel(panMore, "lblParity", "Parity  ", QRect(8, 8, 70, 16));
    cboParity =
        MakeList(panMore, "cboParity", {"NoParity", "OddParity", "EvenParity", "MarkParity", "SpaceParity"},
                 QRect(80, 4, 130, 22));
    // The groups end within the outer height of 250 with a frame of up to 21 pixels in height.
    rgLength = MakeGroup(panMore, "rgLength", "Length", {"7", "8"}, QRect(8, 30, 90, 70));
    rgStopBits = MakeGroup(panMore, "rgStopBits", "Stop Bits", {"1", "2"}, QRect(104, 30, 90, 70));
    rgHandshake = MakeGroup(panMore, "rgHandshake", "Handshake", {"XON/XOFF", "RTS/CTS", "None"},
                            QRect(200, 30, 102, 91));

    setTabOrder(cboComNumber, cboBaudRate);
    setTabOrder(cboBaudRate, cboDevice);
    setTabOrder(cboDevice, btnOk);
    setTabOrder(btnOk, btnCancel);
    setTabOrder(btnCancel, btnMore);
    setTabOrder(btnMore, cboParity);

    connect(btnOk, &QPushButton::clicked, this, &TfrmCommPortConfig::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmCommPortConfig::btnCancelClick);
    connect(btnMore, &QPushButton::clicked, this, &TfrmCommPortConfig::btnMoreClick);
    connect(cboComNumber, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &TfrmCommPortConfig::ComNumberChange);
    connect(cboDevice, &QComboBox::currentTextChanged, this, &TfrmCommPortConfig::DeviceTextChange);

    outerHeight_ = new TOuterHeight(this, kWidth, kExpandedHeight);
    // panMore has not been hidden yet, so this first toggle folds it and sets the collapsed
    // height. It needs outerHeight_, which is why that is created just before.
    btnMoreClick();
    ComNumberChange();
}

// The pointer is kept, not a copy, and stays bound after the dialog closes. The settings object
// must therefore outlive any use of the dialog, until another call binds a different one.
int TfrmCommPortConfig::EditSettings(TCommSettings* settings, const QString& caption) {
    settings_ = settings;
    setWindowTitle(caption);
    // It belongs to the window it is opened from (the main window or the terminal): centred over
    // it, kept above it by the window manager, and that window is the one in front afterwards.
    QWidget* over = QApplication::activeWindow();
    if (over && over != this) {
        // Asking for the id makes Qt create the native window; before that windowHandle() can be
        // null and no transient parent could be set.
        winId();
        if (windowHandle() && over->windowHandle())
            windowHandle()->setTransientParent(over->windowHandle());
        CentreWindowFrameOver(*this, *over);
    }
    return exec();
}

// Does nothing until EditSettings has bound the settings. Both directions must agree on the
// coding: list indexes are stored as they are, the word length as index plus 7, the handshake as a
// letter.
void TfrmCommPortConfig::TransferSettings(bool toSettings) {
    if (!settings_)
        return;
    TCommSettings& s = *settings_;
    if (toSettings) {
        // A control that opened without a selection (its stored value is outside its list)
        // and still has none keeps the stored value: OK stores only what the dialog shows.
        const auto keep = [](bool unshown, int index) { return unshown && index < 0; };
        // For example, a stored Port of 7 opens with no selection among the four entries: OK
        // leaves the 7 alone, while choosing COM2 first stores 1.
        if (!keep(unshown_.Port, cboComNumber->currentIndex()))
            s.Port = cboComNumber->currentIndex();
        if (!keep(unshown_.BaudRate, cboBaudRate->currentIndex()))
            s.BaudRate = cboBaudRate->currentIndex();
        if (!keep(unshown_.Parity, cboParity->currentIndex()))
            s.Parity = cboParity->currentIndex();
        if (!keep(unshown_.WordLength, rgLength->ItemIndex()))
            s.WordLength = rgLength->ItemIndex() + 7;
        if (!keep(unshown_.StopBits, rgStopBits->ItemIndex()))
            s.StopBits = rgStopBits->ItemIndex();
        const int handshake = rgHandshake->ItemIndex();
        // Must mirror the order of the group's items: XON/XOFF is 'H', RTS/CTS is 'S', and None,
        // like no selection, is 'N'.
        s.HandShake = handshake == 0 ? 'H' : handshake == 1 ? 'S' : 'N';
        return;
    }
    // A list given an index outside its items shows no selection.
    const auto select = [](QComboBox* list, int32_t index) {
        list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
    };
    select(cboComNumber, s.Port);
    select(cboBaudRate, s.BaudRate);
    select(cboParity, s.Parity);
    // Widened before the subtraction so that a hand-edited extreme cannot overflow.
    const int64_t length = int64_t{s.WordLength} - 7;
    // A length of 7 gives index 0 and 8 gives 1; 5 gives -1. Anything above 8 is capped at 2, one
    // past the last item, so the cast to int cannot lose bits.
    rgLength->SetItemIndex(
        length < 0 ? -1 : static_cast<int>(std::min<int64_t>(length, rgLength->Items().size())));
    rgStopBits->SetItemIndex(s.StopBits);
    rgHandshake->SetItemIndex(s.HandShake == 'H' ? 0 : s.HandShake == 'S' ? 1 : 2);
    // Read back from the controls after they are set, so it records what they really show.
    // TransferSettings(true) relies on it, so a load must come before each store.
    unshown_ = {cboComNumber->currentIndex() < 0, cboBaudRate->currentIndex() < 0,
                cboParity->currentIndex() < 0, rgLength->ItemIndex() < 0, rgStopBits->ItemIndex() < 0};
}

// A spontaneous show comes from the window system, such as a restored window; reloading then would
// throw away the user's unsaved edits.
void TfrmCommPortConfig::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

// Nothing is watched while the dialog is hidden. The pending refresh is stopped too, and the next
// FormShow lists the devices afresh and watches the folders again.
void TfrmCommPortConfig::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    tmDeviceRefresh->stop();
    const QStringList watched = deviceWatcher_->directories();
    if (!watched.isEmpty())
        deviceWatcher_->removePaths(watched);
}

// Reloads everything on each opening, which is also how edits left by Cancel are dropped.
void TfrmCommPortConfig::FormShow() {
    for (int port = 0; port < static_cast<int>(mapping_.size()); ++port)
        mapping_[port] = QString::fromStdString(SerialDevicePath(port));
    // No entry is mapped until the COM list is set, so the text left from the last opening cannot
    // be written into the fresh mapping_.
    mappedPort_ = -1;
    TransferSettings(false);
    RefreshDeviceList();
    // Called by hand because the list sends no change signal when the same COM entry is selected
    // as last time.
    ComNumberChange();
}

void TfrmCommPortConfig::btnOkClick() {
    // The mappings go first because they can be refused; the dialog then stays open with the line
    // settings still unstored.
    if (!StoreDeviceMappings())
        return;
    TransferSettings(true);
    accept();
}

void TfrmCommPortConfig::btnCancelClick() {
    reject();
}

void TfrmCommPortConfig::btnMoreClick() {
    // isHidden() tells whether the panel itself was hidden. isVisible() would not do, as it is
    // also false whenever the whole dialog is not shown, as in the constructor.
    const bool show = panMore->isHidden();
    panMore->setVisible(show);
    btnMore->setText(show ? "More <<" : "More >>");
    outerHeight_->SetOuterHeight(show ? kExpandedHeight : kCollapsedHeight);
}

// Lines kept from earlier in the run come first, then those in mapping_, including one typed but
// not yet confirmed. Blanks around a line are cut before comparing, so the same URL is listed
// once.
QStringList TfrmCommPortConfig::NetworkPortsToList() const {
    QStringList urls;
    for (const QString& url : networkPorts_ + QStringList(mapping_.begin(), mapping_.end()))
        if (IsNetworkUrl(url.trimmed().toStdString()) && !urls.contains(url.trimmed()))
            urls << url.trimmed();
    return urls;
}

// A URL that does not parse gives an empty text, so its row is listed without a description.
QString NetworkPortDetails(const QString& url) {
    NetworkUrl parts;
    if (!ParseNetworkUrl(url.toStdString(), parts))
        return QString();
    return parts.Scheme == "socket" ? QStringLiteral("network port, raw: the rate is the server's")
                                    : QStringLiteral("network port, RFC 2217: the tool sets the line");
}

// Call it after each change of mapping_, mappedPort_ or the device rows, as the path, the note and
// the tooltip are all derived from them. With no COM entry chosen all three are empty.
void TfrmCommPortConfig::ShowDevicePath() {
    const QString path = mappedPort_ >= 0 ? mapping_[mappedPort_] : QString();
    lblDevicePath->setText(path);
    NetworkUrl parts;
    const bool raw = ParseNetworkUrl(path.trimmed().toStdString(), parts) && parts.Scheme == "socket";
    lblNetworkNote->setText(raw ? QStringLiteral("The rate is the server's: socket:// carries the bytes only.")
                                : QString());
    lblNetworkNote->setVisible(raw);
    QString details;
    // The description is found by exact path, so a typed path that is not in the list gets an
    // empty tooltip.
    for (int row = 0; row < devices_->rowCount(); ++row)
        if (devices_->item(row, 0)->text() == path)
            details = devices_->item(row, 1)->text();
    lblDevicePath->setToolTip(PlainToolTip(details));
}

void TfrmCommPortConfig::ComNumberChange() {
    const int port = cboComNumber->currentIndex();
    mappedPort_ = port >= 0 && port < static_cast<int>(mapping_.size()) ? port : -1;
    // Without a COM entry there is nothing to map a device to.
    cboDevice->setEnabled(mappedPort_ >= 0);
    {
        // mappedPort_ already names the new entry here. Without the block, clearing the field
        // would reach DeviceTextChange and wipe that entry's mapping before it is shown.
        const QSignalBlocker quiet(cboDevice);
        cboDevice->setCurrentIndex(-1);
        cboDevice->setEditText(mappedPort_ >= 0 ? mapping_[mappedPort_] : QString());
    }
    ShowDevicePath();
}

// Runs for typing and for choosing a row alike. The text is kept as typed, blanks included, so the
// field is not altered under the user; StoreDeviceMappings trims it.
void TfrmCommPortConfig::DeviceTextChange(const QString& text) {
    if (mappedPort_ < 0)
        return;
    mapping_[mappedPort_] = text;
    ShowDevicePath();
}

// The text is saved first because removing and adding rows can change the current row and with it
// the field. Signals stay blocked meanwhile, so mapping_ does not see the passing values.
void TfrmCommPortConfig::RefreshDeviceList() {
    const QString text = cboDevice->currentText();
    {
        const QSignalBlocker quiet(cboDevice);
        devices_->removeRows(0, devices_->rowCount());
        const QString byId = QString::fromStdString(TDeviceWatch::ByIdFolder());
        std::vector<SerialDeviceEntry> entries = SerialDeviceEntries(ListSerialPorts(), byId);
        for (const QString& url : NetworkPortsToList())
            entries.push_back({url, NetworkPortDetails(url)});
        for (const SerialDeviceEntry& entry : entries) {
            auto* path = new QStandardItem(entry.Path);
            auto* details = new QStandardItem(entry.Details);
            path->setToolTip(PlainToolTip(entry.Details));
            path->setEditable(false);
            details->setEditable(false);
            devices_->appendRow({path, details});
        }
        // Deselecting clears the field, so the saved text has to be put back after it.
        cboDevice->setCurrentIndex(-1);
        cboDevice->setEditText(text);
    }
    ShowDevicePath();
    // FormShow runs inside the show event, when the dialog already counts as visible, so the first
    // listing starts the watch as well.
    if (isVisible())
        WatchDeviceFolders();
}

// Run again on every refresh because the watcher drops a folder that is deleted; one that has come
// back is then added anew. Folders absent now or already watched are left out.
void TfrmCommPortConfig::WatchDeviceFolders() {
    // The by-id folder and its parent come and go with the first and last USB adapter; /dev
    // itself tells when they do.
    const QString byId = QString::fromStdString(TDeviceWatch::ByIdFolder());
    QStringList folders;
    for (const QString& folder : {QStringLiteral("/dev"), QFileInfo(byId).path(), byId})
        if (QFileInfo(folder).isDir() && !deviceWatcher_->directories().contains(folder))
            folders << folder;
    if (!folders.isEmpty())
        deviceWatcher_->addPaths(folders);
}

// Works in two passes: the first checks all entries and only collects, the second applies. A bad
// path in the last entry therefore leaves the earlier ones unapplied too.
bool TfrmCommPortConfig::StoreDeviceMappings() {
    std::array<QString, 4> changed;
    for (int port = 0; port < static_cast<int>(mapping_.size()); ++port) {
        const QString path = mapping_[port].trimmed();
        // An emptied field changes nothing.
        if (path.isEmpty() || path.toStdString() == SerialDevicePath(port))
            continue;
        // A network line is checked by its form alone: reaching the server is the open's.
        std::string problem;
        NetworkUrl parts;
        if (IsNetworkUrl(path.toStdString())) {
            if (!ParseNetworkUrl(path.toStdString(), parts, &problem))
                problem = path.toStdString() + ": " + problem;
        } else if (const int32_t check = SerialCheckDevicePath(path.toStdString())) {
            problem = SerialPathErrorDetail(path.toStdString(), check);
        }
        if (!problem.empty()) {
            // Selecting the entry makes ComNumberChange put the refused path into the field, so
            // the text marked below is the one the message is about.
            cboComNumber->setCurrentIndex(port);
            cboDevice->setFocus(Qt::OtherFocusReason);
            cboDevice->lineEdit()->selectAll();
            ShowMessageBox(this, QString::fromStdString(problem), windowTitle(), QMessageBox::Ok,
                           QMessageBox::Warning);
            return false;
        }
        changed[port] = path;
    }
    for (int port = 0; port < static_cast<int>(changed.size()); ++port) {
        // An empty slot means the first pass found nothing to change for this entry.
        if (changed[port].isEmpty())
            continue;
        SetSerialDevicePath(port, changed[port].toStdString());
        // Remembered for the run, so the URL is still offered after its COM entry has been mapped
        // to something else.
        if (IsNetworkUrl(changed[port].toStdString()) && !networkPorts_.contains(changed[port]))
            networkPorts_ << changed[port];
        // Without a settings file the mapping is applied for this run only.
        if (IniFilePath.isEmpty())
            continue;
        try {
            WriteSerialDeviceMapping(IniFilePath, port, changed[port]);
        } catch (const AppError& error) {
            // The mapping holds for this run; the file keeps what it had.
            ShowMessageBox(this, error.message(), windowTitle(), QMessageBox::Ok, QMessageBox::Warning);
        }
    }
    return true;
}
