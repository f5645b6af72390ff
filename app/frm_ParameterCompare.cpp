// The comparison of a parameter file with the device.
#include "app/frm_ParameterCompare.h"

#include "controls/WidgetFactory.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// An empty optional becomes "-", which keeps a missing value apart from a real 0. A value of 5
// with the unit "ms" gives "5 ms".
QString ValueText(const std::optional<int>& value, const DeviceParameter& row) {
    if (!value)
        return QStringLiteral("-");
    QString text = QString::number(*value);
    // Unit must point to a string, because its first character is read here. An empty one adds
    // neither unit nor trailing space.
    if (*row.Unit)
        text += QLatin1Char(' ') + QString::fromLatin1(row.Unit);
    return text;
}

QTableWidgetItem* Item(const QString& text, bool different) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (different) {
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
        item->setBackground(QColor(255, 224, 178));
    }
    return item;
}

} // namespace

QString ParameterPlace(const ParameterSlot& slot) {
    QString place = QString::fromLatin1(PageCaption(slot.Row->Page));
    // The two limits differ: sequence 0 is a place of its own and is named, only a negative number
    // means none, while channel 0 already means none.
    if (slot.Sequence >= 0)
        place += QStringLiteral(", sequence %1").arg(slot.Sequence);
    if (slot.Channel > 0)
        place += QStringLiteral(", channel %1").arg(slot.Channel);
    return place;
}

TfrmParameterCompare::TfrmParameterCompare(QWidget* parent) : QDialog(parent) {
    setObjectName("frmParameterCompare");
    setWindowTitle("Compare with Device");
    auto* layout = new QVBoxLayout(this);
    lblSummary = NewLabel(this, "lblSummary", QString());
    layout->addWidget(lblSummary);
    tblParameters = new QTableWidget(0, ColumnCount, this);
    tblParameters->setObjectName("tblParameters");
    // The captions follow the order of enum Column, through which ShowSets places its cells; a
    // change to one needs the same change to the other.
    tblParameters->setHorizontalHeaderLabels({"Key", "Page", "Label", "File", "Device"});
    tblParameters->verticalHeader()->hide();
    tblParameters->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblParameters->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblParameters->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(tblParameters, 1);
    auto* row = new QHBoxLayout();
    cbDifferencesOnly = new QCheckBox("Differences only", this);
    cbDifferencesOnly->setObjectName("cbDifferencesOnly");
    row->addWidget(cbDifferencesOnly);
    row->addStretch(1);
    btnClose = NewButton(this, "btnClose", "&Close");
    row->addWidget(btnClose);
    layout->addLayout(row);
    connect(cbDifferencesOnly, &QCheckBox::toggled, this, &TfrmParameterCompare::cbDifferencesOnlyClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    resize(720, 480);
}

void TfrmParameterCompare::ShowSets(const QString& fileName, const ParameterSet& file,
                                    const ParameterSet& device) {
    // The file's sequences alone decide the rows, so a device value outside them is neither listed
    // nor counted.
    const std::vector<ParameterSlot> all = AllSlots(file.Sequences);
    tblParameters->setRowCount(static_cast<int>(all.size()));
    differences_ = 0;
    int index = 0;
    for (const ParameterSlot& slot : all) {
        const auto wanted = file.Value(slot);
        const auto actual = device.Value(slot);
        // These are optionals: two missing values are equal, while a missing one against any
        // number, even 0, is a difference.
        const bool different = wanted != actual;
        differences_ += different;
        // The table owns its items and deletes the one it replaces, so a repeated call can fill
        // the same cells again.
        tblParameters->setItem(index, ColumnKey, Item(slot.FileKey(), different));
        tblParameters->setItem(index, ColumnPage, Item(ParameterPlace(slot), different));
        tblParameters->setItem(index, ColumnLabel, Item(slot.Row->LabelText(), different));
        tblParameters->setItem(index, ColumnFile, Item(ValueText(wanted, *slot.Row), different));
        tblParameters->setItem(index, ColumnDevice, Item(ValueText(actual, *slot.Row), different));
        // The row's result is kept in its key cell, where the filter reads it. The key item must
        // already be set, or item() would return null.
        tblParameters->item(index, ColumnKey)->setData(Qt::UserRole, different);
        ++index;
    }
    // The columns need their final widths before WidenToColumns adds them up.
    tblParameters->resizeColumnsToContents();
    WidenToColumns();
    lblSummary->setText(QStringLiteral("%1: %2 of %3 values differ from the device")
                            .arg(fileName)
                            .arg(differences_)
                            .arg(all.size()));
    // Hiding belongs to the row and not to its items, so the filter is applied again to the new
    // results.
    cbDifferencesOnlyClick();
}

void TfrmParameterCompare::WidenToColumns() {
    // Every column in view, the device's value included, as far as the screen allows.
    // The stretched last column is never narrower than the header's default section.
    int columns = std::max(tblParameters->columnWidth(ColumnCount - 1),
                           tblParameters->horizontalHeader()->defaultSectionSize());
    for (int column = 0; column < ColumnCount - 1; ++column)
        columns += tblParameters->columnWidth(column);
    const QMargins margins = layout()->contentsMargins();
    const int wanted = columns + tblParameters->verticalScrollBar()->sizeHint().width() +
                       2 * tblParameters->frameWidth() + margins.left() + margins.right();
    int widest = wanted;
    // The limit is the screen's usable width less the window frame, since resize() sets the size
    // without the frame. With no screen the wanted width stands.
    if (const QScreen* shown = screen())
        widest = shown->availableGeometry().width() - (frameGeometry().width() - width());
    // The dialog only grows: at width 720 with a limit of 800, a wanted 900 gives 800 and a wanted
    // 600 leaves 720.
    resize(std::max(width(), std::min(wanted, widest)), height());
}

void TfrmParameterCompare::cbDifferencesOnlyClick() {
    const bool only = cbDifferencesOnly->isChecked();
    // With the filter off every row is shown again and the stored flag is not read. An empty table
    // passes straight through.
    for (int row = 0; row < tblParameters->rowCount(); ++row)
        tblParameters->setRowHidden(
            row, only && !tblParameters->item(row, ColumnKey)->data(Qt::UserRole).toBool());
}
