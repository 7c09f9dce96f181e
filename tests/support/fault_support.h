// Fault injection over every platform call an installation makes: the file
// and directory calls of the OS layer (kosFileCalls) and the install layer's
// own (installCalls: registry, shell link, moves at restart, short names,
// drive types, the journal key's random bytes and entropy, the restart
// request, the current, Windows and system directories, file versions,
// drives' cluster sizes, free space and readiness, the program's path, the
// DirectX setup library's load, lookup and unload, the process's
// privileges).
// While a FaultInjection lives, each call is counted, and call number
// failAt (from 1) fails with an error the system gives for it: a sharing
// violation for opens, a full disk for writes, access denied for the rest.
// failAt 0 only counts. Calls after the failing one succeed again, so the
// rollback that follows runs on a working machine.
#pragma once
#include <cstdint>
#include <string>

class FaultInjection {
public:
    explicit FaultInjection(long failAt);
    ~FaultInjection();
    FaultInjection(const FaultInjection&) = delete;
    FaultInjection& operator=(const FaultInjection&) = delete;
    // Calls counted so far.
    long calls() const;
    // The call that was made to fail ("write", "regSet C\\x", ...), empty
    // while none has failed.
    const std::string& failed() const;
    // A running program holds path open, as a loaded library is held: after
    // the first `after` opens for writing succeed, every open of it for
    // writing fails with error (32, a sharing violation; 5 for a file that
    // refuses writing), and so does its deletion (5). Reading it, and
    // renaming it at the restart, still work. The calls count as before.
    void hold(const std::string& path, uint32_t error, int after = 0);
};
