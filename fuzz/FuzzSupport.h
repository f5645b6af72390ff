// Shared by the fuzz targets: the property check that stops a run, and ways to cut an input.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Every target defines this; libFuzzer calls it, and so does the corpus replay of the tests.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// A broken property: says which and what was seen, then aborts, which libFuzzer reports as a
// crash with the input saved and the replay counts as a failed test.
[[noreturn]] inline void Fail(const char* file, int line, const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n%s\n", file, line, what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// A text for the failure message, with control characters and non-ASCII as escapes.
inline std::string Show(const QString& text) {
    std::string out = "\"";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F && u != '"' && u != '\\') {
            out += static_cast<char>(u);
        } else {
            char buffer[12];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(u));
            out += buffer;
        }
    }
    return out + "\"";
}
inline std::string Show(const QStringList& items) {
    std::string text = "[";
    for (const QString& item : items)
        text += Show(item) + " ";
    return text + "]";
}
inline std::string Show(const QByteArray& bytes) {
    return Show(QString::fromLatin1(bytes));
}
inline std::string Show(const std::string& bytes) {
    return Show(QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// The input cut at every byte sep (an empty piece between two separators is kept).
inline std::vector<QByteArray> Split(const uint8_t* data, size_t size, char sep) {
    std::vector<QByteArray> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        if (static_cast<char>(data[i]) == sep)
            pieces.emplace_back();
        else
            pieces.back() += static_cast<char>(data[i]);
    }
    return pieces;
}

// The bytes as UTF-16 code units, two bytes each (low byte first): every QString, lone
// surrogates and NUL included. An odd last byte is dropped.
inline QString Utf16(const QByteArray& bytes) {
    QString text;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text += QChar(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
    return text;
}

} // namespace fuzz

#define FUZZ_CHECK(condition, detail)                                                                        \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::fuzz::Fail(__FILE__, __LINE__, #condition, (detail));                                          \
    } while (false)
