// The GUI test programs' answer to a message box no test records: printed and answered with OK
// (or Yes, or Cancel), so a test never hangs on a real modal box.
#pragma once

#include "controls/MessageBox.h"

#include <iostream>

inline void AnswerUnrecordedMessageBoxes() {
    SetMessageBoxHook([](const MessageBoxRequest& request) {
        std::cerr << "message box \"" << request.caption.toStdString() << "\": " << request.text.toStdString()
                  << "\n";
        for (auto button : {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Cancel})
            if (request.buttons.testFlag(button))
                return button;
        return QMessageBox::NoButton;
    });
}
