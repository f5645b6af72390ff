// Conversions between the main window's fields and the device's data bytes.
#include "app/DeviceValues.h"

#include <cmath>

uint8_t ToDataByte(double value) {
    if (!std::isfinite(value)) // fmod of an infinity is NaN, whose cast would be undefined
        return 0;
    // fmod keeps the low bits exactly for any magnitude, where a cast to an integer type
    // would be undefined beyond its range.
    double low = std::fmod(std::trunc(value), 256.0);
    if (low < 0)
        low += 256.0;
    return static_cast<uint8_t>(low);
}

int SentValue(const DeviceParameter& parameter, double shown) {
    const int scale = parameter.Scale > 1 ? parameter.Scale : 1;
    return ToDataByte(shown / scale) * scale;
}

QString DeviceTimeText(const CommPattern& reply) {
    return QString("%1:%2:%3").arg(reply.Data[0]).arg(reply.Data[1]).arg(reply.Data[2]);
}

uint8_t CommTypeByte(int itemIndex, bool pcEnabled) {
    // The PC-control switch's bit as the parameter table places it in the shared byte.
    static const uint8_t pcBit = FindParameter(u"system.pc_control")->Mask;
    return static_cast<uint8_t>(ToDataByte(itemIndex) | (pcEnabled ? pcBit : 0));
}

QString FirmwareInfoText(const QStringList& items) {
    if (items.size() != 4)
        return QString();
    return items[0] + ",Date: " + items[1] + ",Time: " + items[2] + ",Revision: " + items[3];
}
