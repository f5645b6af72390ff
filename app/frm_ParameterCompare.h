// TfrmParameterCompare: a parameter file beside the device, value by value, the different rows
// marked, with a filter that shows only the differences. The same window reviews a load before
// anything is written: each differing value has a check box, checked at first, the unchanged
// ones are behind the filter, and "Write N values" writes the checked ones, Cancel none.
#pragma once

#include "paramset/ParameterSet.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

class TfrmParameterCompare : public QDialog {
    Q_OBJECT
public:
    explicit TfrmParameterCompare(QWidget* parent = nullptr);

    // Fills the table: one row per value of the file, in file order.
    void ShowSets(const QString& fileName, const ParameterSet& file, const ParameterSet& device);
    // The review of a load: as ShowSets, with a check box on each differing row, only those
    // shown, and the buttons "Write N values" (accepts) and "Cancel" (rejects).
    void ShowPlan(const QString& fileName, const ParameterSet& file, const ParameterSet& device);
    // The differing values whose box is checked, in file order.
    std::vector<ParameterSlot> CheckedSlots() const;
    int DifferenceCount() const { return differences_; }

    QLabel* lblSummary;
    QTableWidget* tblParameters;
    QCheckBox* cbDifferencesOnly;
    QPushButton* btnClose;
    QPushButton* btnWrite;
    QPushButton* btnCancel;

    // The table's columns.
    enum Column { ColumnKey, ColumnPage, ColumnLabel, ColumnFile, ColumnDevice, ColumnCount };

private:
    void cbDifferencesOnlyClick();
    void WidenToColumns();
    void Fill(const ParameterSet& file, const ParameterSet& device, bool checkable);
    void UpdateWriteButton();

    int differences_ = 0;
    std::vector<ParameterSlot> rowSlots_;
};

// "Seqence Info, sequence 3, channel 12": where the window shows a value.
QString ParameterPlace(const ParameterSlot& slot);
