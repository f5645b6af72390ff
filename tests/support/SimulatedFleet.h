// Several simulated devices at once, each on its own pseudo-terminal and named by a link in a
// folder of the test's (so that a device started again keeps its name), with the ways a
// device of a site goes wrong: refusing a value, silent, held by another program, unplugged
// half way.
#pragma once

#include "tools/devicesim/DeviceSim.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

class SimulatedFleet {
public:
    // The devices' links are made in folder ("dev1", "dev2", ...).
    explicit SimulatedFleet(const QString& folder) : folder_(folder) {}
    ~SimulatedFleet() {
        for (Member& member : members_)
            Release(member);
    }
    SimulatedFleet(const SimulatedFleet&) = delete;
    SimulatedFleet& operator=(const SimulatedFleet&) = delete;

    // Starts one more device; returns its place (0-based).
    int Add(DeviceSimOptions options = {}) {
        Member member;
        member.Link = QDir(folder_).filePath(QStringLiteral("dev%1").arg(members_.size() + 1));
        member.Device = std::make_unique<DeviceSim>(options);
        members_.push_back(std::move(member));
        Restart(static_cast<int>(members_.size()) - 1);
        return static_cast<int>(members_.size()) - 1;
    }
    // A device that refuses the write of code above max (an FC answer).
    int AddRefusing(uint8_t code, int min, int max) {
        DeviceSimOptions options;
        options.Limits[code] = {min, max};
        return Add(options);
    }
    int AddSilent() {
        DeviceSimOptions options;
        options.Silent = true;
        return Add(options);
    }
    // A device whose line another program holds, as a terminal program would.
    int AddBusy() {
        const int index = Add();
        Hold(index);
        return index;
    }
    // A device unplugged once it has given that many answers.
    int AddUnpluggedAfter(int answers) {
        DeviceSimOptions options;
        options.HangUpAfterAnswers = answers;
        return Add(options);
    }

    // The device (started again after a hang-up, or with other options) behind the same link.
    void Restart(int index, std::optional<DeviceSimOptions> options = std::nullopt) {
        Member& member = members_.at(static_cast<size_t>(index));
        if (options) {
            const DeviceMemory memory = member.Device->Memory();
            member.Device = std::make_unique<DeviceSim>(*options, memory);
        }
        if (!member.Device->Start())
            throw std::runtime_error(member.Device->ErrorText());
        QFile::remove(member.Link);
        if (!QFile::link(QString::fromStdString(member.Device->SlavePath()), member.Link))
            throw std::runtime_error("cannot link " + member.Link.toStdString());
    }
    // Takes the device's line as another program would (flock and TIOCEXCL), or gives it back.
    void Hold(int index) {
        Member& member = members_.at(static_cast<size_t>(index));
        member.HeldFd = ::open(member.Device->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (member.HeldFd < 0 || ::flock(member.HeldFd, LOCK_EX | LOCK_NB) != 0)
            throw std::runtime_error("cannot hold " + member.Device->SlavePath());
    }
    void Release(int index) { Release(members_.at(static_cast<size_t>(index))); }

    int Size() const { return static_cast<int>(members_.size()); }
    DeviceSim& Device(int index) { return *members_.at(static_cast<size_t>(index)).Device; }
    QString Port(int index) const { return members_.at(static_cast<size_t>(index)).Link; }
    QStringList Ports() const {
        QStringList ports;
        for (const Member& member : members_)
            ports << member.Link;
        return ports;
    }
    // "--port dev1 --port dev2 ...".
    QStringList PortArguments() const {
        QStringList arguments;
        for (const Member& member : members_)
            arguments << QStringLiteral("--port") << member.Link;
        return arguments;
    }
    // Frames each device has received since its start (or ClearLog).
    std::vector<uint64_t> FrameCounts() const {
        std::vector<uint64_t> counts;
        for (const Member& member : members_)
            counts.push_back(member.Device->FrameCount());
        return counts;
    }

private:
    struct Member {
        QString Link;
        std::unique_ptr<DeviceSim> Device;
        int HeldFd = -1;
    };
    static void Release(Member& member) {
        if (member.HeldFd >= 0)
            ::close(member.HeldFd);
        member.HeldFd = -1;
    }

    QString folder_;
    std::vector<Member> members_;
};
