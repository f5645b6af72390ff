// The simulated device started on its own pseudo-terminal, as a window test's line, and the
// device options the window tests provoke answers with.
#pragma once

#include "protocol/ParameterTable.h"
#include "tools/devicesim/DeviceSim.h"

#include <stdexcept>
#include <string>
#include <utility>

struct StartedDevice {
    explicit StartedDevice(DeviceSimOptions options = {}) : device(std::move(options)) {
        if (!device.Start())
            throw std::runtime_error(device.ErrorText());
    }
    std::string SlavePath() const { return device.SlavePath(); }
    DeviceSim device;
};

// A device that reads and answers nothing.
inline DeviceSimOptions SilentDeviceOptions() {
    DeviceSimOptions options;
    options.Silent = true;
    return options;
}

// A device that refuses burst times above 100 (an FC answer with the value).
inline DeviceSimOptions NarrowBurstTimeOptions() {
    DeviceSimOptions options;
    options.Limits[DeviceCode::SetBurstTime] = {1, 100};
    return options;
}
