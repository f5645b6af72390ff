// The port configuration dialog.
#include "serial_ui/frm_CommPortConfig.h"

#include "controls/RadioGroup.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <algorithm>
#include <cstdint>

TfrmCommPortConfig* frmCommPortConfig = nullptr;

namespace {

constexpr int kWidth = 310;

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& place) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(place);
    return label;
}

QComboBox* MakeList(QWidget* parent, const char* name, const QStringList& items, const QRect& place) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QLatin1String(name));
    list->addItems(items);
    list->setGeometry(place);
    return list;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, const QRect& place) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(place);
    return button;
}

TRadioGroup* MakeGroup(QWidget* parent, const char* name, const QString& title, const QStringList& items,
                       const QRect& place) {
    auto* group = new TRadioGroup(title, parent);
    group->setObjectName(QLatin1String(name));
    group->SetItems(items);
    group->setGeometry(place);
    return group;
}

} // namespace

TfrmCommPortConfig::TfrmCommPortConfig(QWidget* parent) : QDialog(parent) {
    setObjectName("frmCommPortConfig");
    setWindowTitle("Comm Port Configure");

    lblComNumber = MakeLabel(this, "lblComNumber", "Com #  ", QRect(8, 12, 70, 16));
    cboComNumber = MakeList(this, "cboComNumber", {"COM1", "COM2", "COM3", "COM4"}, QRect(80, 8, 130, 22));
    lblDevicePath = MakeLabel(this, "lblDevicePath", QString(), QRect(80, 32, 130, 16));
    lblBaudRate = MakeLabel(this, "lblBaudRate", "Baud Rate  ", QRect(8, 56, 70, 16));
    cboBaudRate = MakeList(this, "cboBaudRate",
                           {"Baud110", "Baud300", "Baud1200", "Baud2400", "Baud4800", "Baud9600", "Baud19200",
                            "Baud38400", "Baud57600", "Baud115200"},
                           QRect(80, 52, 130, 22));
    btnOk = MakeButton(this, "btnOk", "OK", QRect(226, 8, 75, 25));
    btnOk->setDefault(true);
    btnCancel = MakeButton(this, "btnCancel", "Cancel", QRect(226, 40, 75, 25));
    btnMore = MakeButton(this, "btnMore", "More >>", QRect(226, 72, 75, 25));

    panMore = new QWidget(this);
    panMore->setObjectName("panMore");
    panMore->setGeometry(0, 104, kWidth, kExpandedHeight - 104);
    lblParity = MakeLabel(panMore, "lblParity", "Parity  ", QRect(8, 8, 70, 16));
    cboParity =
        MakeList(panMore, "cboParity", {"NoParity", "OddParity", "EvenParity", "MarkParity", "SpaceParity"},
                 QRect(80, 4, 130, 22));
    rgLength = MakeGroup(panMore, "rgLength", "Length", {"7", "8"}, QRect(8, 36, 90, 70));
    rgStopBits = MakeGroup(panMore, "rgStopBits", "Stop Bits", {"1", "2"}, QRect(104, 36, 90, 70));
    rgHandshake = MakeGroup(panMore, "rgHandshake", "Handshake", {"XON/XOFF", "RTS/CTS", "None"},
                            QRect(200, 36, 102, 94));

    setTabOrder(cboComNumber, cboBaudRate);
    setTabOrder(cboBaudRate, btnOk);
    setTabOrder(btnOk, btnCancel);
    setTabOrder(btnCancel, btnMore);
    setTabOrder(btnMore, cboParity);

    connect(btnOk, &QPushButton::clicked, this, &TfrmCommPortConfig::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmCommPortConfig::btnCancelClick);
    connect(btnMore, &QPushButton::clicked, this, &TfrmCommPortConfig::btnMoreClick);
    connect(cboComNumber, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &TfrmCommPortConfig::ShowDevicePath);

    setFixedSize(kWidth, kExpandedHeight);
    btnMoreClick();
    ShowDevicePath();
}

int TfrmCommPortConfig::EditSettings(TCommSettings* settings, const QString& caption) {
    settings_ = settings;
    setWindowTitle(caption);
    // Centre it over the window it is opened from (the main window or the terminal).
    QWidget* over = QApplication::activeWindow();
    if (over && over != this)
        move(over->frameGeometry().center() - QPoint(width() / 2, height() / 2));
    return exec();
}

void TfrmCommPortConfig::TransferSettings(bool toSettings) {
    if (!settings_)
        return;
    TCommSettings& s = *settings_;
    if (toSettings) {
        s.Port = cboComNumber->currentIndex();
        s.BaudRate = cboBaudRate->currentIndex();
        s.Parity = cboParity->currentIndex();
        s.WordLength = rgLength->ItemIndex() + 7;
        s.StopBits = rgStopBits->ItemIndex();
        const int handshake = rgHandshake->ItemIndex();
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
    rgLength->SetItemIndex(
        length < 0 ? -1 : static_cast<int>(std::min<int64_t>(length, rgLength->Items().size())));
    rgStopBits->SetItemIndex(s.StopBits);
    rgHandshake->SetItemIndex(s.HandShake == 'H' ? 0 : s.HandShake == 'S' ? 1 : 2);
}

void TfrmCommPortConfig::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmCommPortConfig::FormShow() {
    TransferSettings(false);
    ShowDevicePath();
}

void TfrmCommPortConfig::btnOkClick() {
    TransferSettings(true);
    accept();
}

void TfrmCommPortConfig::btnCancelClick() {
    reject();
}

void TfrmCommPortConfig::btnMoreClick() {
    const bool show = panMore->isHidden();
    panMore->setVisible(show);
    btnMore->setText(show ? "More <<" : "More >>");
    setFixedSize(kWidth, show ? kExpandedHeight : kCollapsedHeight);
}

void TfrmCommPortConfig::ShowDevicePath() {
    const int port = cboComNumber->currentIndex();
    const QString path = port >= 0 ? QString::fromStdString(SerialDevicePath(port)) : QString();
    // A long path keeps its start and its device name; the whole path is in the tool tip.
    lblDevicePath->setText(
        lblDevicePath->fontMetrics().elidedText(path, Qt::ElideMiddle, lblDevicePath->width()));
    lblDevicePath->setToolTip(path);
}
