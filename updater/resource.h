// Resource and control ids of the update wizard.
#pragma once

// Program texts 1 to 7; the language texts are base + 1 to base + 18 with
// base 200 (German) or 300 (English), each in its language's set. The ids
// and bases are fixed (the wizard's string table is its interface); the
// language rule holds around them: each set's IDS_LANGUAGE names its own
// language, whose base holds that set's texts (docs/architecture.md,
// "Languages"; tools/rcstrings checks it with these bases).
#define UPD_BASE_GERMAN 200
#define UPD_BASE_ENGLISH 300
#define IDS_PRODUCT 1
#define IDS_SHORT_NAME 2
#define IDS_LANGUAGE 3
#define IDS_OLD_VERSION 4
#define IDS_NEW_VERSION 5
#define IDS_SETUP_PROGRAM 6
#define IDS_PACKAGE_KEY 7

// Controls of the main form.
#define IDC_LABEL1 101
#define IDC_STATUS 102
#define IDC_INFO 103
#define IDC_L1 104
#define IDC_L2 105
#define IDC_AV 106
#define IDC_NV 107
#define IDC_ENDE 108
#define IDC_OK 109
