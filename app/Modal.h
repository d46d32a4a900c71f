#pragma once
// The one seam through which the window shows anything modal (message boxes,
// the help window, the channel settings) and gives the message beep. The
// program shows dialogs with their own modal loop and beeps with the
// toolkit; tests install a recorder, so no test waits on a modal loop.
#include <cstdint>
#include <functional>

class QDialog;

namespace app {

// Shows the dialog modally and returns when it has been closed.
using ModalRunner = std::function<void(QDialog& dialog)>;
// The system's message beep with its type value (0 or 1).
using BeepRunner = std::function<void(uint32_t type)>;

void ShowModal(QDialog& dialog);
void MessageBeep(uint32_t type);

// Install a runner (an empty one restores the toolkit's) and return the
// previous one.
ModalRunner SetModalRunner(ModalRunner runner);
BeepRunner SetBeepRunner(BeepRunner runner);

}  // namespace app
