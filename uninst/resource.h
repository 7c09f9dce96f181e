// Resource ids of KVOEUninst. Text n is string 100 + n in each language's
// set (kvoeuninst.rc).
#pragma once
#define IDS_TEXT_BASE 100
#define TXT_CAPTION 0
#define TXT_CONFIRM 1
#define TXT_REMOVING 2
#define TXT_DONE 3
#define TXT_RESTART 4
#define TXT_KEPT 5
#define TXT_FAILED 6
#define TXT_DAMAGED 7
#define TXT_UNREADABLE 8
#define TXT_SETUP_RUNNING 9
#define TXT_ALREADY_RUNNING 10
#define TXT_USAGE 11
#define TXT_SHARED 12
#define TXT_SOME_PROGRAM 13
#define TXT_NOT_FOUND 14
#define TXT_INTERRUPTED 15
#define TXT_JOURNAL_FAILED 16
#define TXT_JOURNAL_DAMAGED 17
#define TXT_NOTHING_LEFT 18
#define TXT_HELP 19
#define TXT_LOG_REFUSED 20
#define TXT_JOURNAL_FOREIGN 21
#define TXT_ALTERED 22
#define TXT_UNCHECKED 23
#define TXT_AT_OFFSET 24
// Why the journal or the data file was refused (the log's "refused:" lines):
// text TXT_JOURNAL_REASON - e for the journal reader's error e
// (JOURNAL_E_HEADER -1 to JOURNAL_E_SCOPE -6), TXT_DATA_REASON - e for the
// data file reader's (UNINST_E_HEADER -1 to UNINST_E_CHECK -8); the base
// text itself is an error of neither list.
#define TXT_JOURNAL_REASON 30
#define TXT_JOURNAL_REASON_LAST 36
#define TXT_DATA_REASON 40
#define TXT_DATA_REASON_LAST 48

#define IDD_UNINST_PROGRESS 300
#define IDC_UNINST_TITLE 301
#define IDC_UNINST_ITEM 302
#define IDC_UNINST_BAR 303
