// Checks of the const tables of services a layer offers (the program's own
// functions) and of the live copy its code calls through.
#pragma once
#include <doctest/doctest.h>

#include <cstdint>
#include <cstring>

// Every member of own is filled (a member added to the table's type and
// forgotten in the table would be null), and live starts as own.
template <typename Table>
void CheckEveryMemberFilled(const Table& own, const Table& live) {
    typedef void (*AnyFunction)();
    static_assert(sizeof(Table) % sizeof(AnyFunction) == 0, "the table holds function pointers only");
    static_assert(sizeof(AnyFunction) == sizeof(uintptr_t), "a function pointer is one word");
    uintptr_t filled[sizeof(Table) / sizeof(uintptr_t)];
    memcpy(filled, &own, sizeof filled);
    for (size_t i = 0; i < sizeof filled / sizeof filled[0]; ++i) {
        CAPTURE(i);
        CHECK(filled[i] != 0);
    }
    CHECK(memcmp(&live, &own, sizeof(Table)) == 0);
}
