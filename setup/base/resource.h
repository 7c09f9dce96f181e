// Resource identifiers of the setup program: the icon, the string table and
// the dialogs with their controls. Read by setup.rc, setup_de.rc and by the
// C++ code; every text id has an entry in each language's set.
#pragma once

#define IDI_SETUP 100

// Frame
#define IDS_APP_TITLE 100
#define IDS_STARTUP_EVENT 101
// The uninstaller's single-instance event, and the refusal while it runs.
#define IDS_UNINSTALL_EVENT 102
#define IDS_UNINSTALL_RUNNING 103
#define IDS_OPEN_ARCHIVE_FAILED 200
#define IDS_PROGRAM_CORRUPT 202
// Fonts
#define IDS_INVALID_FONT_CHAR 300
// Install operations
#define IDS_CREATE_DIR_FAILED 400
#define IDS_CREATE_LINK_FAILED 401
// DirectX
#define IDS_DIRECTX_CAPTION 500
#define IDS_DIRECTX_COMPLETE 501
#define IDS_DIRECTX_FAILED 502
#define IDS_DIRECTX_NT_TOO_OLD 503
#define IDS_DIRECTX_PRESENT 504
#define IDS_DIRECTX_NT_UNSUPPORTED 505
#define IDS_DIRECTX_NT_BUILT_IN 506
#define IDS_DIRECTX_DLL_MISSING 507
// Install directory
#define IDS_ALREADY_INSTALLED 702
#define IDS_INSTALL_MARKER 703
#define IDS_PATH_TOO_LONG 704
#define IDS_DISK_SPACE 705
// Install run
#define IDS_CANCEL_CAPTION 802
#define IDS_CANCEL_TEXT 803
#define IDS_INSTALL_FAILED 804
// An interrupted installation found at the start
#define IDS_JOURNAL_CAPTION 810
#define IDS_JOURNAL_FOUND 811
#define IDS_JOURNAL_FAILED 812
#define IDS_JOURNAL_DAMAGED 813
#define IDS_JOURNAL_POINTER_KEY 814
#define IDS_JOURNAL_FOREIGN 815
// Why a journal was refused: IDS_JOURNAL_REASON - e for the journal
// reader's error e (JOURNAL_E_HEADER -1 to JOURNAL_E_SCOPE -6); the base
// text itself is an error the reader does not name.
#define IDS_JOURNAL_REASON 830
#define IDS_JOURNAL_REASON_HEADER 831
#define IDS_JOURNAL_REASON_RECORD 832
#define IDS_JOURNAL_REASON_HASH 833
#define IDS_JOURNAL_REASON_KEY 834
#define IDS_JOURNAL_REASON_BEGIN 835
#define IDS_JOURNAL_REASON_SCOPE 836
// The uninstall data file refused (the log's note after
// "uninstall data file refused (REASON): ") and the file block refusals
// (IDD_ERROR's details)
#define IDS_DATA_FILE_KEPT 840
#define IDS_DATA_REASON_UNCHECKED 841
#define IDS_DATA_REASON_CHECK 842
#define IDS_ARCHIVE_NEEDS_PATH 843
#define IDS_REFUSED_NAME 844
// Why an entry's name is refused: IDS_NAME_FAULT + EntryNameFault
// (setup/install/file_util.h, 1 to 8)
#define IDS_NAME_FAULT 860
#define IDS_NAME_EMPTY 861
#define IDS_NAME_ROOTED 862
#define IDS_NAME_DRIVE_OR_STREAM 863
#define IDS_NAME_BAD_CHARACTER 864
#define IDS_NAME_EMPTY_PART 865
#define IDS_NAME_DOTS 866
#define IDS_NAME_TRAILING 867
#define IDS_NAME_DEVICE 868
// Why a file item refuses to go on (IDD_ERROR's details)
#define IDS_REFUSE_UNKNOWN 845
#define IDS_REFUSE_JOURNAL 846
#define IDS_REFUSE_NOT_KEPT 847
#define IDS_REFUSE_NO_DELETION 848
#define IDS_REFUSE_NO_NAME 849
#define IDS_REFUSE_NO_REPLACEMENT 850
// Files in use, downgrades
#define IDS_RESTART_COMPLETES 820
#define IDS_DOWNGRADE_QUESTION 821
// Frame messages
#define IDS_ERROR 900
#define IDS_NO_START_MENU 901
#define IDS_NO_WINDOWS_DIR 902
#define IDS_NO_SETUP_DIR 904
#define IDS_NO_CURRENT_DIR 905
#define IDS_NO_WEB_VIEWER 906
#define IDS_NO_SYSTEM_DIR 907
#define IDS_SETUP_FILES_MISSING 908
#define IDS_VIDEO_LIBRARY_MISSING 909
#define IDS_CHECKING_PACKAGE 910
// The command line and the log
#define IDS_USAGE 920
#define IDS_BAD_COMMAND_LINE 921
#define IDS_CMD_UNKNOWN_SWITCH 922
#define IDS_CMD_EMPTY_VALUE 923
#define IDS_CMD_EXTRA_WORD 924
#define IDS_CMD_RELATIVE_DIR 925
#define IDS_CMD_LONG_DIR 926
#define IDS_CMD_BAD_DIR 927
#define IDS_LOG_REFUSED 928
#define IDS_NO_UNATTENDED 929
#define IDS_SETUP_RUNNING 930
// Progress, sizes, registration
#define IDS_ADDING_SHORTCUTS 1000
#define IDS_KILOBYTES 1001
#define IDS_MEGABYTES 1002
#define IDS_REGISTER_TEXT 1003
#define IDS_REGISTER_CAPTION 1004
// Texts naming the product of the distribution (%s: its name)
#define IDS_INSTALLING 1005
#define IDS_CHOOSE_CAPTION 1006
#define IDS_SETUP_TITLE 1007
// The screens' action for a feature not built yet
#define IDS_UNFINISHED_CAPTION 1010
#define IDS_UNFINISHED 1011
// Names
#define IDS_SHELL_FOLDERS_KEY 1101
#define IDS_DIRECTX_FOLDER 1102
#define IDS_UNINSTALL_KEY 1104
#define IDS_PROGRAMS_VALUE 1105
#define IDS_DEFAULT_INSTALL_DIR 1200
#define IDS_PRODUCT_DIR 1201
#define IDS_VISUAL_SCRIPT 1202
#define IDS_FIRST_SCREEN 1203
#define IDS_FONT_BIG 1204
#define IDS_FONT_MED 1205
#define IDS_FONT_SMALL 1206

// Dialogs
#define IDD_DOWNLOAD_DIRECTX 1300
#define IDD_INSTALL_DIRECTX 1301
#define IDD_RESTART_WINDOWS 1302
#define IDD_DATA_FILE_ERROR 1304
#define IDD_DISK_SPACE 1305
#define IDD_LAUNCH_ERROR 1306
#define IDD_ABORT_ERROR 1307
#define IDD_FOLDER_IS_FILE 1308
#define IDD_ERROR 1309
#define IDD_FOLDER_INVALID 1310
#define IDD_CREATE_KEY_ERROR 1311
#define IDD_CHOOSE_DIRECTORY 1313
#define IDD_LICENSE 1314
#define IDD_ACCESS_DENIED 1315
#define IDD_PROGRESS 1316

// Controls
#define IDC_DIR_EDIT 2000
#define IDC_DIR_TREE 2001
#define IDC_PROGRESS_TOTAL 2002
#define IDC_PROGRESS_FILE 2003
#define IDC_PROGRESS_TASK 2004
#define IDC_DETAIL 2005
#define IDC_LICENSE_TEXT 2008
#define IDC_DISK_SPACE_TEXT 2011
#define IDC_PROGRESS_TITLE 2012
