// Shared by the two edit targets: the key sequence an input describes, as a list of steps.
#pragma once

#include "controls/EditState.h"
#include "fuzz/FuzzSupport.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

struct EditStep {
    enum Kind { Type, Backspace, Delete, Select, Caret, Paste, Release, DeleteSelection } kind;
    QChar ch;      // Type
    int a = 0;     // Select: start, Caret: position (taken modulo the text's size + 1)
    int b = 0;     // Select: length
    QString text;  // Paste
};

// Each step starts with a byte: its low three bits are the kind; Type takes the next byte
// (0x80 and up: a character from a small table of non-ASCII ones), Select two bytes, Caret
// one, Paste a length byte (0xFF: all the rest) and that many bytes as Latin-1.
inline std::vector<EditStep> EditSteps(const uint8_t* data, size_t size) {
    static const char16_t kOthers[] = {u'\u00A0', u'\u0665', u'\uFF11', u'\u2212', u'\u00B7', u'\u066B', u'\u00E9'};
    std::vector<EditStep> steps;
    size_t i = 0;
    auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    while (i < size && steps.size() < 200) {
        EditStep step{static_cast<EditStep::Kind>(next() & 7), QChar(), 0, 0, QString()};
        switch (step.kind) {
        case EditStep::Type: {
            const uint8_t c = next();
            step.ch = c < 0x80 ? QChar(c) : QChar(kOthers[c % (sizeof kOthers / sizeof kOthers[0])]);
            break;
        }
        case EditStep::Select:
            step.a = next();
            step.b = next();
            break;
        case EditStep::Caret:
            step.a = next();
            break;
        case EditStep::Paste: {
            // A length byte of 0xFF pastes the rest of the input: long pastes.
            const uint8_t code = next();
            const size_t length = code == 0xFF ? size - i : code % 64;
            for (size_t k = 0; k < length && i < size; ++k)
                step.text += QChar(next());
            break;
        }
        default:
            break;
        }
        steps.push_back(step);
    }
    return steps;
}

// The state with the caret or selection a step asks for, within the text.
inline TEditState Placed(const TEditState& state, const EditStep& step) {
    const int size = static_cast<int>(state.text.size());
    if (step.kind == EditStep::Caret)
        return TEditState::At(state.text, step.a % (size + 1));
    const int start = step.a % (size + 1);
    return TEditState::Selecting(state.text, start, step.b % (size - start + 1));
}

inline std::string Show(const TEditState& s) {
    return Show(s.text) + " cursor " + std::to_string(s.cursor) + " anchor " + std::to_string(s.anchor);
}

// The caret and the selection's other end lie within the text.
inline bool WithinText(const TEditState& s) {
    const int length = static_cast<int>(s.text.size());
    return s.cursor >= 0 && s.cursor <= length && s.anchor >= 0 && s.anchor <= length;
}

} // namespace fuzz
