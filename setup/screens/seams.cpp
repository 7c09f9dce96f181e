// The screens layer's seam table (seams.h), in a module of its own: every
// part of the layer reads it, and none should bring another along.
#include "setup/screens/seams.h"

ScreensSeams screensSeams = {};
