// Host stand-ins of the setup's script layer, all in this one file: the
// system facts the script conditions read. The Windows tree does the same
// with the system in the modules' _win.cpp files.


// -------- conditions --------------------------------------------------------
// Host builds have no DirectX: the dxmin and dxmax conditions see level 0.

int SystemDirectXLevel() { return 0; }
