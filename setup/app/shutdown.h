// The setup program's shut-down: everything start-up acquired, released in
// the reverse order.
#pragma once

// Releases everything that start-up acquired; nothing unless setupArchive
// is open.
void ShutdownSetup();
