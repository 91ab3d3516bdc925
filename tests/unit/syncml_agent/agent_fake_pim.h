// A fake data service under the SyncML agent: four in-memory databases of texts keyed by
// PIM id, with results that a test can force.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "syncml_global.h"

struct FakePim {
  std::map<uint32_t, std::string> db[5];  // by database type 1..4
  uint32_t nextId = 100;
  int addResult = 0;       // forced result of add (0: store)
  int replaceResult = 0;   // forced result of replace (0: as the store says)
  int idListResult = 0;
  uint32_t adds = 0, replaces = 0, deletes = 0, removeAlls = 0;

  uint32_t put(uint8_t type, const std::string& text) {
    db[type][nextId] = text;
    return nextId++;
  }
};

// Installs the fake (nullptr restores the adapter binding).
void fakePimInstall(FakePim* pim);
FakePim* fakePim();
