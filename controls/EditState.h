// The text, caret and selection of a single-line edit, as the key rules take and give them.
#pragma once

#include <QString>
#include <algorithm>
#include <cstdlib>

// The selection runs between anchor and cursor (either may be the larger); with no selection
// both are the caret. Positions count the characters before them (0 = before the first).
struct TEditState {
    QString text;
    int cursor = 0;
    int anchor = 0;

    static TEditState At(const QString& text, int caret) { return TEditState{text, caret, caret}; }
    // Selects `length` characters from `start`; the caret goes to the end of the selection.
    static TEditState Selecting(const QString& text, int start, int length) {
        return TEditState{text, start + length, start};
    }

    bool HasSelection() const { return cursor != anchor; }
    int SelStart() const { return std::min(cursor, anchor); }
    int SelLength() const { return std::abs(cursor - anchor); }
    // Start of the selection, else the caret.
    int Caret() const { return SelStart(); }
    bool WholeTextSelected() const { return HasSelection() && SelLength() == text.size(); }
    QString SelectedText() const { return text.mid(SelStart(), SelLength()); }

    bool operator==(const TEditState& other) const {
        return text == other.text && cursor == other.cursor && anchor == other.anchor;
    }
    bool operator!=(const TEditState& other) const { return !(*this == other); }
};
