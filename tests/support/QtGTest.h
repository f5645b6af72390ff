// Readable GoogleTest output for Qt value types.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <ostream>

// Overloads that GoogleTest picks by argument type to print Qt strings, lists and byte arrays as
// quoted text in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            *os << ", ";
        PrintTo(list[i], os);
    }
    *os << '}';
}

// Percent-encoding makes control bytes visible: a CR prints as %0D.
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"' << bytes.toPercentEncoding("{}$:/., ").toStdString() << '"';
}
