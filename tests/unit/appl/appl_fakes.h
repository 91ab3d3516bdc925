/*
 * Collects what the fakes saw and holds the switches that steer their answers.
 */
#pragma once
#include <string>
#include <vector>

#include "bt_types.h"

struct ApplFakes {
  std::vector<std::string> calls;
  std::vector<void *> freed;
  std::vector<UINT8> lp_block;
  BOOLEAN activation = FALSE;
  int soft = 0;
  bool keep_ag = false;
};
extern ApplFakes afk;
