// HCI opcodes and event codes the BTU task's HCI interface acts on.
#pragma once
#include "hcidefs.h"
