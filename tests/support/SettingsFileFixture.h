// Whole-file reads and writes, and a settings file in a temporary folder, for the settings tests.
#pragma once

#include "serial/SerialPort.h"
#include "settings/Basic_ini.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

inline QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void WriteBytes(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
}

// Points IniFilePath at Glimora.ini in a fresh folder with the default device paths, and puts
// both back when it goes.
struct TempSettingsFile {
    TempSettingsFile() : path(dir.filePath("Glimora.ini")) {
        EXPECT_TRUE(dir.isValid());
        SetIniFilePath(path);
        ResetSerialDevicePaths();
    }
    ~TempSettingsFile() {
        SetIniFilePath(QString());
        ResetSerialDevicePaths();
    }
    QTemporaryDir dir;
    QString path;
};
