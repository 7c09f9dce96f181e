// The version of the shipped programs (KVOE26Setup, KVOEUpd, kvoedirfix),
// read by their resource scripts for their version resources.
#pragma once
#define KVOE_VERSION 2,6,3,1
#define KVOE_VERSION_TEXT "2.6.3.1"
#define KVOE_COMPANY "Gravmoor Entertainment"
#define KVOE_PRODUCT "Korvanith Orlix Editor"
#define KVOE_COPYRIGHT "Copyright (C) 2026 Gravmoor Entertainment"
