// The base layer's seams, in one table: what a test (or the unattended
// mode) puts in place of the boxes, the dialogs and the fatal exit. A null
// member means the real behaviour. Tests set a member and put the old one
// back (std::exchange).
#pragma once
#include "setup/base/errors.h"

struct BaseSeams {
    FatalErrorHandler fatalError;  // FatalError's box and exit
    DialogHandler dialog;          // every modal dialog
    MessageBoxHandler messageBox;  // every message box
    BoxLogger boxLogger;           // receives every box and dialog (the /LOG= file)
};
extern BaseSeams baseSeams;
