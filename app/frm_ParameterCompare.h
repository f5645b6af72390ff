// TfrmParameterCompare: a parameter file beside the device, value by value, the different rows
// marked, with a filter that shows only the differences.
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
    int DifferenceCount() const { return differences_; }

    QLabel* lblSummary;
    QTableWidget* tblParameters;
    QCheckBox* cbDifferencesOnly;
    QPushButton* btnClose;

    // The table's columns.
    enum Column { ColumnKey, ColumnPage, ColumnLabel, ColumnFile, ColumnDevice, ColumnCount };

private:
    void cbDifferencesOnlyClick();
    void WidenToColumns();

    int differences_ = 0;
};

// "Seqence Info, sequence 3, channel 12": where the window shows a value.
QString ParameterPlace(const ParameterSlot& slot);
