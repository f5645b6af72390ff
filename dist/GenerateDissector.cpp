// Build-time generator of the Wireshark dissector: fills the template's tables of command names
// and parameters from the tool's parameter table, so the dissector names and decodes exactly
// what the tool does. Usage: glimora-generate-dissector TEMPLATE OUTPUT
#include "protocol/ParameterTable.h"

#include <QFile>
#include <QString>
#include <cstdio>

namespace {

QString LuaString(const QString& text) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == u'\\' || c == u'"')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

QString Hex(int value) {
    return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x"));
}

QString Tables() {
    QString lua = QStringLiteral("-- Generated from the tool's parameter table: do not edit.\nlocal commands = {\n");
    for (int code = 0; code < 256; ++code) {
        const QString name = CommandName(static_cast<uint8_t>(code));
        if (!name.isEmpty())
            lua += QStringLiteral("    [%1] = %2,\n").arg(Hex(code), LuaString(name));
    }
    lua += QStringLiteral("}\nlocal parameters = {\n");
    for (const DeviceParameter& row : DeviceParameters()) {
        lua += QStringLiteral("    { key = %1, label = %2, write = %3, report = %4, per_channel = %5, "
                              "command_byte = %6, reply_byte = %7, mask = %8, shift = %9, scale = %10, "
                              "selector = %11, unit = %12, time = %13 },\n")
                   .arg(LuaString(row.KeyText()), LuaString(row.LabelText()), Hex(row.WriteCode), Hex(row.ReportCode),
                        row.PerChannel ? QStringLiteral("true") : QStringLiteral("false"))
                   .arg(row.CommandByte)
                   .arg(row.ReplyByte)
                   .arg(Hex(row.Mask))
                   .arg(row.Shift)
                   .arg(row.Scale)
                   .arg(row.Selector)
                   .arg(LuaString(QString::fromLatin1(row.Unit)),
                        row.Kind == ParameterKind::Time ? QStringLiteral("true") : QStringLiteral("false"));
    }
    lua += QStringLiteral("}\n");
    return lua;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TEMPLATE OUTPUT\n", argv[0]);
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(in.errorString()));
        return 1;
    }
    QString text = QString::fromUtf8(in.readAll());
    const QString marker = QStringLiteral("-- @TABLES@\n");
    if (!text.contains(marker)) {
        std::fprintf(stderr, "%s: no \"-- @TABLES@\" line\n", argv[1]);
        return 1;
    }
    text.replace(marker, Tables());
    QFile out(QString::fromLocal8Bit(argv[2]));
    const QByteArray bytes = text.toUtf8();
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() || !out.flush()) {
        std::fprintf(stderr, "%s: %s\n", argv[2], qPrintable(out.errorString()));
        return 1;
    }
    return 0;
}
