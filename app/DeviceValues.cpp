// Conversions between the main window's fields and the device's data bytes.
#include "app/DeviceValues.h"

QString DeviceTimeText(const CommPattern& reply) {
    return QString("%1:%2:%3").arg(reply.Data[0]).arg(reply.Data[1]).arg(reply.Data[2]);
}

QString FirmwareInfoText(const QStringList& items) {
    if (items.size() != 4)
        return QString();
    return items[0] + ",Date: " + items[1] + ",Time: " + items[2] + ",Revision: " + items[3];
}
