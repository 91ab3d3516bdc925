// Helpers shared by the two files of the PIM adapter.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// code + args; 0 with *new_index from line 1, 7 for status 7, 2 otherwise, or the
// exchange's negative code.
int smlds_pim_add_request(int code, const std::string &args, uint32_t *new_index);
// 0, the passed-on status digit, 2, or the exchange's negative code.
int smlds_pim_replace_request(int code, const std::string &args, char passed_on);
// Every id of an id-list request (no capacity: the vector grows).
int smlds_pim_fetch_ids(int code, std::vector<uint32_t> *ids);
// One delete per id of the list; the first failing delete ends it with its result.
uint8_t smlds_pim_delete_all(int list_code, uint8_t (*remove)(uint32_t index));
// An item read's result as a status byte.
uint8_t smlds_pim_text_result(int rc);
void smlds_pim_reset_phonebook();
void smlds_pim_reset_calendar();
