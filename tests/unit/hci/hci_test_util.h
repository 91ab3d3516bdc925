// Shared fixture pieces of the HCI transport tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bt_types.h"
#include "gki.h"
#include "platform_tree.h"

// Queues bytes as the UART read thread leaves them: pool-3 buffers of at most 1704 bytes.
void queue_rx(const std::vector<uint8_t> &bytes);
// A buffer with the given event, offset and payload.
BT_HDR *make_msg(uint16_t event, uint16_t offset, const std::vector<uint8_t> &payload,
                 uint8_t pool = GKI_POOL_ID_3);
// Steps the HCI task (and the BTU slot's sink) until neither has anything pending.
void hci_task_barrier();
void hci_task_idle();
std::vector<uint8_t> bytes_of(const char *hex);
