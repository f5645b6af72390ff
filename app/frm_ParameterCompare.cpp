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
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// An empty optional gives "-", so a value that is absent cannot be mistaken for a 0.
QString ValueText(const std::optional<int>& value, const DeviceParameter& row) {
    if (!value)
        return QStringLiteral("-");
    QString text = PageValueText(row, *value);
    // Tests the first character, so an empty unit leaves no trailing space; Unit itself must not
    // be null.
    if (*row.Unit)
        text += QLatin1Char(' ') + QString::fromLatin1(row.Unit);
    return text;
}

QTableWidgetItem* Item(const QString& text, bool different) {
    auto* item = new QTableWidgetItem(text);
    // Neither editable nor checkable. Fill adds the check flag to the key cells that need it, and
    // CheckedSlots relies on its absence elsewhere.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setToolTip(PlainToolTip(text));
    if (different) {
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
        item->setBackground(QColor(255, 224, 178));
    }
    return item;
}

} // namespace

// A negative sequence or a channel of 0 or less is left out, while sequence 0 is shown. Sequence
// -1 with channel 0 gives the page caption alone.
QString ParameterPlace(const ParameterSlot& slot) {
    QString place = QString::fromLatin1(PageCaption(slot.Row->Page));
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
    btnWrite = NewButton(this, "btnWrite", "Write 0 values");
    btnCancel = NewButton(this, "btnCancel", "Cancel");
    btnClose = NewButton(this, "btnClose", "&Close");
    row->addWidget(btnWrite);
    row->addWidget(btnCancel);
    row->addWidget(btnClose);
    btnWrite->hide();
    btnCancel->hide();
    layout->addLayout(row);
    connect(cbDifferencesOnly, &QCheckBox::toggled, this, &TfrmParameterCompare::cbDifferencesOnlyClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    // Both this button and Close accept the dialog, and nothing is written here: the values to
    // write have to be taken from CheckedSlots.
    connect(btnWrite, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Ticking or clearing a box arrives as a change of its key cell; the other columns carry no
    // boxes.
    connect(tblParameters, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == ColumnKey)
            UpdateWriteButton();
    });
    resize(720, 480);
}

// Rebuilds the table from the file's values; a value that only the device set holds gets no row.
// Table row n and rowSlots_[n] must stay the same value, so the rows must not be sorted or moved
// without their slots.
void TfrmParameterCompare::Fill(const ParameterSet& file, const ParameterSet& device, bool checkable) {
    // Setting data, flags and check states below would otherwise report item changes and recount
    // the boxes for each row. The button is therefore not updated here, and ShowPlan does that
    // afterwards.
    const QSignalBlocker quiet(tblParameters);
    tblParameters->setRowCount(static_cast<int>(file.Values.size()));
    rowSlots_.clear();
    differences_ = 0;
    int index = 0;
    for (const auto& [slot, value] : file.Values) {
        // Comparing as optionals makes a value the device set lacks count as different from every
        // number, 0 included.
        const std::optional<int> wanted = value;
        const auto actual = device.Value(slot);
        const bool different = wanted != actual;
        differences_ += different;
        tblParameters->setItem(index, ColumnKey, Item(slot.FileKey(), different));
        tblParameters->setItem(index, ColumnPage, Item(ParameterPlace(slot), different));
        tblParameters->setItem(index, ColumnLabel, Item(slot.Row->LabelText(), different));
        tblParameters->setItem(index, ColumnFile, Item(ValueText(wanted, *slot.Row), different));
        tblParameters->setItem(index, ColumnDevice, Item(ValueText(actual, *slot.Row), different));
        QTableWidgetItem* key = tblParameters->item(index, ColumnKey);
        // The filter reads this mark rather than the check state, so a differing row stays in view
        // after its box is cleared.
        key->setData(Qt::UserRole, different);
        if (checkable && different) {
            key->setFlags(key->flags() | Qt::ItemIsUserCheckable);
            key->setCheckState(Qt::Checked);
        }
        rowSlots_.push_back(slot);
        ++index;
    }
    // The widths must fit the new texts before WidenToColumns adds them up.
    tblParameters->resizeColumnsToContents();
    WidenToColumns();
}

// Undoes the buttons and title of an earlier ShowPlan, but leaves the filter as it was last set.
void TfrmParameterCompare::ShowSets(const QString& fileName, const ParameterSet& file,
                                    const ParameterSet& device) {
    setWindowTitle("Compare with Device");
    btnWrite->hide();
    btnCancel->hide();
    btnClose->show();
    Fill(file, device, false);
    // The file's name is text, never a pattern of the summary.
    lblSummary->setText(QStringLiteral("%1 of %2 values differ from the device")
                            .arg(differences_)
                            .arg(file.Values.size())
                            .prepend(fileName + QStringLiteral(": ")));
    // Hidden rows stay hidden by their index, so the filter has to be applied again to the new
    // contents.
    cbDifferencesOnlyClick();
}

void TfrmParameterCompare::ShowPlan(const QString& fileName, const ParameterSet& file,
                                    const ParameterSet& device) {
    setWindowTitle("Load Parameters");
    btnClose->hide();
    btnWrite->show();
    btnCancel->show();
    btnWrite->setDefault(true);
    Fill(file, device, true);
    lblSummary->setText(QStringLiteral("%1 of %2 values differ from the device; the checked ones are written, "
                                       "nothing before \"Write\"")
                            .arg(differences_)
                            .arg(file.Values.size())
                            .prepend(fileName + QStringLiteral(": ")));
    {
        // With the signal blocked, the filter runs once, by the call below, whether or not the box
        // was already checked.
        const QSignalBlocker quiet(cbDifferencesOnly);
        cbDifferencesOnly->setChecked(true);
    }
    cbDifferencesOnlyClick();
    UpdateWriteButton();
}

// Reads the boxes afresh on each call. After ShowSets the result is empty, since no key cell is
// checkable then.
std::vector<ParameterSlot> TfrmParameterCompare::CheckedSlots() const {
    std::vector<ParameterSlot> checked;
    for (int row = 0; row < tblParameters->rowCount() && row < static_cast<int>(rowSlots_.size()); ++row) {
        const QTableWidgetItem* key = tblParameters->item(row, ColumnKey);
        if ((key->flags() & Qt::ItemIsUserCheckable) && key->checkState() == Qt::Checked)
            checked.push_back(rowSlots_[static_cast<size_t>(row)]);
    }
    return checked;
}

void TfrmParameterCompare::UpdateWriteButton() {
    const size_t count = CheckedSlots().size();
    btnWrite->setText(count == 1 ? QStringLiteral("Write 1 value") : QStringLiteral("Write %1 values").arg(count));
    // With nothing checked the button reads "Write 0 values" and cannot be pressed.
    btnWrite->setEnabled(count > 0);
}

void TfrmParameterCompare::WidenToColumns() {
    // Every column in view, the device's value included, as far as the screen allows; beyond
    // that the widest columns give way (their texts are elided, and whole in the tool tips).
    // The stretched last column is never narrower than the header's default section.
    const QMargins margins = layout()->contentsMargins();
    // The width the columns cannot use. The scroll bar is counted even when the rows are too few
    // to need it.
    const int around = tblParameters->verticalScrollBar()->sizeHint().width() + 2 * tblParameters->frameWidth() +
                       margins.left() + margins.right();
    const auto columnsWidth = [this] {
        int columns = std::max(tblParameters->columnWidth(ColumnCount - 1),
                               tblParameters->horizontalHeader()->defaultSectionSize());
        for (int column = 0; column < ColumnCount - 1; ++column)
            columns += tblParameters->columnWidth(column);
        return columns;
    };
    // Without a screen to measure, the limit equals the wanted width and no column is narrowed.
    int widest = columnsWidth() + around;
    if (const QScreen* shown = screen())
        widest = shown->availableGeometry().width() - (frameGeometry().width() - width());
    // Each round takes 8 pixels from the widest column, the leftmost on a tie, and measures again.
    // The count ends the loop even if narrowing the last column below the default section no
    // longer lowers the sum.
    for (int guard = 0; guard < 200 && columnsWidth() + around > widest; ++guard) {
        int column = 0;
        for (int other = 1; other < ColumnCount; ++other)
            if (tblParameters->columnWidth(other) > tblParameters->columnWidth(column))
                column = other;
        // Once the widest column is at 60 or less, all are, and the table may stay wider than the
        // window. A column of 61 can still drop to 53.
        if (tblParameters->columnWidth(column) <= 60)
            break;
        tblParameters->setColumnWidth(column, tblParameters->columnWidth(column) - 8);
    }
    const int wanted = columnsWidth() + around;
    // The window only grows: at a width of 720 with 800 available, columns wanting 900 give 800,
    // and columns wanting 500 leave 720.
    resize(std::max(width(), std::min(wanted, widest)), height());
}

// Needs a key item in every row, so it must run after Fill, not during it.
void TfrmParameterCompare::cbDifferencesOnlyClick() {
    const bool only = cbDifferencesOnly->isChecked();
    for (int row = 0; row < tblParameters->rowCount(); ++row)
        tblParameters->setRowHidden(
            row, only && !tblParameters->item(row, ColumnKey)->data(Qt::UserRole).toBool());
}
