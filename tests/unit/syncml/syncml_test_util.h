// Ready-made records and messages for the codec tests.
#pragma once

#include "syncml_rig.h"

SyncHdr* testHdr(uint8_t version);
Status* testStatus(const char* cmdID, const char* code);
Alert* testAlert(const char* cmdID, const char* code);
Results* testResults(const char* cmdID);
Add* testAdd(const char* cmdID, const char* luid, const char* data);
Sync* testSync(const char* cmdID);
Devinf11* testDevinf11();
Devinf12* testDevinf12();
// A message using every command and MetInf element of its version (2: SyncML 1.1, 3: 1.2),
// in the encoder's command order and with fields only where the encoder's order is the DTD's.
SmlMessage testFullMessage(uint8_t version);
