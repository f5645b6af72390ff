// What the main window benchmarks know about an "Update" of each page against the simulated
// device (a steady LED): how many commands it sends and the answer that fills its last field.
#pragma once

#include "app/frm_Main.h"
#include "protocol/ParameterTable.h"

#include <QString>
#include <algorithm>
#include <vector>

struct PageUpdate {
    const char* name;
    DevicePage which;
    QWidget* TfrmMain::*page;
    int commands;
    QString lastAnswer; // the reply that fills the page's last field
};

// The page's reads; the sequence page then reads the channel, the steady LED its state again.
inline std::vector<PageUpdate> PageUpdates() {
    auto reads = [](DevicePage page, int more) { return int(PageReads(page).size()) + more; };
    return {
        {"running", DevicePage::Running, &TfrmMain::tsRunning, reads(DevicePage::Running, 0), "8103"},
        {"sequence", DevicePage::Sequence, &TfrmMain::tsSequence, reads(DevicePage::Sequence, 1), "9A01"},
        {"led", DevicePage::Led, &TfrmMain::tsLED, reads(DevicePage::Led, 1), "A001"},
        {"system", DevicePage::System, &TfrmMain::tsSystem, reads(DevicePage::System, 0), "B60F"},
    };
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}
