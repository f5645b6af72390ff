// Read, write and check plans from the parameter table.
#include "paramset/ParameterPlan.h"

#include <algorithm>
#include <set>

namespace C = DeviceCode;

namespace {

const DeviceParameter& SelectorRow() {
    static const DeviceParameter& row = *FindParameterByWrite(C::SetModifySequence);
    return row;
}

constexpr DevicePage kGlobalPages[] = {DevicePage::Running, DevicePage::Led, DevicePage::System};

// The slotList with those tied to them by a rule, at the same place.
std::set<ParameterSlot> WithTiedSlots(const std::vector<ParameterSlot>& slotList) {
    std::set<ParameterSlot> all;
    for (const ParameterSlot& slot : slotList)
        for (const DeviceParameter* row : TiedRows(*slot.Row))
            if (IsSetParameter(*row) && row->PerChannel == slot.Row->PerChannel)
                all.insert({row, slot.Sequence, slot.Channel});
    return all;
}

std::vector<ParameterSlot> SlotsReadBy(const std::set<ParameterSlot>& slotList, uint8_t readCode, int sequence,
                                       int channel) {
    std::vector<ParameterSlot> read;
    for (const ParameterSlot& slot : slotList)
        if (slot.Row->ReadCode == readCode && slot.Sequence == sequence && slot.Channel == channel)
            read.push_back(slot);
    return read;
}

} // namespace

std::vector<int> AllModifySequences() {
    std::vector<int> sequences;
    for (int sequence = SelectorRow().Min; sequence <= SelectorRow().Max; ++sequence)
        sequences.push_back(sequence);
    return sequences;
}

std::vector<ParameterSlot> WholeDeviceSlots() {
    return AllSlots(AllModifySequences());
}

std::vector<PlanStep> ReadPlan(const std::vector<ParameterSlot>& slotList, ReadExtras extras, bool checking) {
    const bool withTimes = extras == ReadExtras::TimesAndFirmware;
    const std::set<ParameterSlot> all = WithTiedSlots(slotList);
    std::vector<PlanStep> plan;
    const QString prefix = checking ? QStringLiteral("checking ") : QString();
    if (!checking)
        plan.push_back({MakeCommPattern(SelectorRow().ReadCode), QStringLiteral("running"), -1, {}, {}});
    for (DevicePage page : kGlobalPages) {
        for (uint8_t code : PageReads(page)) {
            std::vector<ParameterSlot> expects = SlotsReadBy(all, code, -1, 0);
            bool information = false;
            for (const DeviceParameter& row : DeviceParameters())
                information = information || (row.ReadOnly && row.Page == page && row.ReadCode == code);
            if (expects.empty() && !(withTimes && information))
                continue;
            plan.push_back({MakeCommPattern(code), checking ? QStringLiteral("checking") : SectionOf(page), -1, {},
                            std::move(expects)});
        }
    }
    if (extras != ReadExtras::None)
        plan.push_back({MakeCommPattern(C::ReadFirmwareInfo), SectionOf(DevicePage::System), -1, {}, {}});

    std::set<int> sequences;
    for (const ParameterSlot& slot : all)
        if (slot.Sequence >= 0)
            sequences.insert(slot.Sequence);
    for (int sequence : sequences) {
        const QString section = prefix + QStringLiteral("sequence %1").arg(sequence);
        plan.push_back({MakeCommPattern(SelectorRow().WriteCode, {sequence}), section, sequence, {}, {}});
        // The sequence's own reads (the steps), then each channel's.
        for (uint8_t code : PageReads(DevicePage::Sequence)) {
            std::vector<ParameterSlot> expects = SlotsReadBy(all, code, sequence, 0);
            if (!expects.empty())
                plan.push_back({MakeCommPattern(code), section, sequence, {}, std::move(expects)});
        }
        std::set<std::pair<int, uint8_t>> channelReads;
        for (const ParameterSlot& slot : all)
            if (slot.Sequence == sequence && slot.Row->PerChannel)
                channelReads.insert({slot.Channel, slot.Row->ReadCode});
        for (const auto& [channel, code] : channelReads)
            plan.push_back({MakeCommPattern(code, {channel}), section, sequence, {}, SlotsReadBy(all, code, sequence, channel)});
    }
    return plan;
}

namespace {

std::optional<int> TargetValue(const ParameterSlot& slot, const std::set<ParameterSlot>& chosen,
                               const ParameterSet& wanted, const ParameterSet& device) {
    if (chosen.count(slot))
        if (const auto value = wanted.Value(slot))
            return value;
    return device.Value(slot);
}

} // namespace

std::vector<PlanStep> WritePlan(const std::vector<ParameterSlot>& chosenList, const ParameterSet& wanted,
                                const ParameterSet& device) {
    const std::set<ParameterSlot> chosen(chosenList.begin(), chosenList.end());
    const auto target = [&](const ParameterSlot& slot) {
        return TargetValue(slot, chosen, wanted, device).value_or(0);
    };
    std::vector<PlanStep> plan;
    std::set<ParameterSlot> covered;
    int selected = -1;
    for (const ParameterSlot& slot : chosen) {
        if (covered.count(slot))
            continue;
        const QString section = QStringLiteral("writing ") + (slot.Sequence >= 0
                                                                  ? QStringLiteral("sequence %1").arg(slot.Sequence)
                                                                  : SectionOf(slot.Row->Page));
        if (slot.Sequence >= 0 && slot.Sequence != selected) {
            selected = slot.Sequence;
            plan.push_back({MakeCommPattern(SelectorRow().WriteCode, {slot.Sequence}), section, slot.Sequence, {}, {}});
        }
        PlanStep step{CommPattern(), section, slot.Sequence, {}, {}};
        if (IsLedSettingRow(*slot.Row)) {
            // One write gives the LED its one setting; a setting of the device's that the chosen
            // values exclude is cleared by it.
            std::vector<ParameterSlot> led;
            for (const DeviceParameter* row : TiedRows(*slot.Row))
                led.push_back({row, slot.Sequence, slot.Channel});
            const auto valueOf = [&](uint8_t writeCode) {
                for (const ParameterSlot& s : led)
                    if (s.Row->WriteCode == writeCode)
                        return std::make_pair(target(s), chosen.count(s) > 0);
                return std::make_pair(0, false);
            };
            const auto [state, stateChosen] = valueOf(C::SetLedState);
            const auto [rate, rateChosen] = valueOf(C::SetLedFlashRate);
            const auto [burst, burstChosen] = valueOf(C::SetLedBurstCount);
            LedSetting setting{state, rate, burst};
            if (!IsOneLedSetting(setting))
                setting = {stateChosen ? state : 0, rateChosen ? rate : 0, burstChosen ? burst : 0};
            const DeviceParameter& writer = LedSettingWrite(setting);
            const int value = writer.WriteCode == C::SetLedState     ? setting.State
                              : writer.WriteCode == C::SetLedFlashRate ? setting.FlashRate
                                                                       : setting.BurstCount;
            BuildWrite(step.Command, writer, value, static_cast<uint8_t>(slot.Channel));
            for (const ParameterSlot& s : led)
                if (chosen.count(s))
                    step.Writes.push_back(s);
            covered.insert(led.begin(), led.end());
        } else {
            std::vector<WriteValue> values;
            for (const DeviceParameter* row : RowsWrittenWith(*slot.Row)) {
                const ParameterSlot together{row, slot.Sequence, slot.Channel};
                values.push_back({row, static_cast<double>(target(together))});
                if (chosen.count(together))
                    step.Writes.push_back(together);
                covered.insert(together);
            }
            BuildWrite(step.Command, values, static_cast<uint8_t>(slot.Channel));
        }
        plan.push_back(std::move(step));
    }
    return plan;
}

std::optional<QString> WritePlanProblem(const std::vector<ParameterSlot>& chosenList, const ParameterSet& wanted,
                                        const ParameterSet& device) {
    const std::set<ParameterSlot> chosen(chosenList.begin(), chosenList.end());
    bool touchesWords = false;
    for (const ParameterSlot& slot : chosen)
        touchesWords = touchesWords || IsWordLengthRow(*slot.Row);
    if (!touchesWords)
        return std::nullopt;
    const auto target = [&](const char16_t* key) {
        return TargetValue({FindParameter(key), -1, 0}, chosen, wanted, device).value_or(0);
    };
    if (WordLengthsFit(target(u"system.word1_length"), target(u"system.word2_length"),
                       target(u"system.channel_count")))
        return std::nullopt;
    return WordLengthProblem();
}

bool EndsAnswer(const CommPattern& command, const CommPattern& reply) {
    if (C::IsErrorAnswer(reply.Code))
        return true;
    if (command.Code == C::ReadChannel)
        return reply.Code == C::ReportChannelEnd && reply.Data[0] == command.Data[0];
    // The report of the read's last row ends its answer (word 2 for the word lengths).
    const DeviceParameter* last = nullptr;
    for (const DeviceParameter& row : DeviceParameters())
        if (row.ReadCode == command.Code && C::IsRead(command.Code))
            last = &row;
    if (!last)
        return reply.Code == command.Code;
    return reply.Code == last->ReportCode && (last->Selector == 0 || reply.Data[0] == last->Selector);
}
