// One run of a program as a child process, to its end: exit code and both outputs.
#pragma once

#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct ProgramRun {
    // The test's own environment with the names in unset removed and those in set given.
    ProgramRun(const QString& program, const QStringList& arguments, const QStringList& unset = {},
               const QMap<QString, QString>& set = {}, int timeoutMs = 120000) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name : unset)
            environment.remove(name);
        for (auto it = set.begin(); it != set.end(); ++it)
            environment.insert(it.key(), it.value());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        finished = process.waitForFinished(timeoutMs);
        if (!finished) {
            process.kill();
            process.waitForFinished();
        }
        exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        out = QString::fromLocal8Bit(process.readAllStandardOutput());
        err = QString::fromLocal8Bit(process.readAllStandardError());
    }
    bool finished = false; // false: killed after the time-out
    int exitCode = -1;     // -1 after a crash or a kill
    QString out;
    QString err;
};
