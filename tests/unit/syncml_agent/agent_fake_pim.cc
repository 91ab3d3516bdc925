/*
 * Serves the agent's data operations from the FakePim that fakePimInstall last set. Operations on
 * a database first check its type, then return any forced result before touching the store or the
 * counters, so a forced failure leaves both unchanged. A result of 0 means success.
 */
#include "agent_fake_pim.h"

#include <cstdlib>
#include <cstring>

namespace {

FakePim* g_pim = nullptr;

// Types index db directly, so slot 0 stays unused. The null test covers calls made with no fake
// installed.
bool ok(uint8_t t) { return g_pim != nullptr && t >= 1 && t <= 4; }

int start(uint8_t) { return 0; }
int end(uint8_t) { return 0; }

int add(uint8_t t, const char* text, uint32_t, uint32_t* luid) {
  if (!ok(t)) return 2;
  if (g_pim->addResult != 0) return g_pim->addResult;
  *luid = g_pim->put(t, text);
  ++g_pim->adds;
  return 0;
}

int replace(uint8_t t, uint32_t luid, const char* text, uint32_t) {
  if (!ok(t)) return 2;
  if (g_pim->replaceResult != 0) return g_pim->replaceResult;
  auto it = g_pim->db[t].find(luid);
  if (it == g_pim->db[t].end()) return 5;
  it->second = text;
  ++g_pim->replaces;
  return 0;
}

int remove(uint8_t t, uint32_t luid) {
  if (!ok(t)) return 2;
  if (g_pim->db[t].erase(luid) == 0) return 5;
  ++g_pim->deletes;
  return 0;
}

// An unknown id gives 2 here but 5 in replace and remove. The text is a strdup copy that the
// receiver must free.
int get(uint8_t t, uint32_t luid, uint32_t, char** text) {
  if (!ok(t)) return 2;
  auto it = g_pim->db[t].find(luid);
  if (it == g_pim->db[t].end()) return 2;
  *text = strdup(it->second.c_str());
  return 0;
}

int removeAll(uint8_t t) {
  if (!ok(t)) return 2;
  g_pim->db[t].clear();
  ++g_pim->removeAlls;
  return 0;
}

uint32_t freeIds(uint8_t t) {
  if (!ok(t)) return 0;
  return 1000 - static_cast<uint32_t>(g_pim->db[t].size());
}

int idList(uint8_t t, uint32_t** ids, uint32_t* count) {
  if (!ok(t)) return 2;
  if (g_pim->idListResult) return g_pim->idListResult;
  *count = static_cast<uint32_t>(g_pim->db[t].size());
  *ids = static_cast<uint32_t*>(std::calloc(*count + 1, sizeof(uint32_t)));
  uint32_t i = 0;
  for (auto& kv : g_pim->db[t]) (*ids)[i++] = kv.first;
  return 0;
}

int calendarCategory(const char*) { return -1; }

int deviceInfo(SyncDeviceInfo* info) {
  *info = SyncDeviceInfo{};
  std::strcpy(info->deviceId, "IMEI:350000000000001");
  std::strcpy(info->maker, "Maker");
  std::strcpy(info->model, "Model");
  std::strcpy(info->oem, "Oem");
  std::strcpy(info->software, "sw1");
  return 0;
}

// The entries are positional and must follow the member order of SyncPimOps.
const SyncPimOps kFakeOps = {start,     end,     add,    replace,          remove,    get,
                             removeAll, freeIds, idList, calendarCategory, deviceInfo, nullptr};

}  // namespace

// The pointer is only borrowed, so pass nullptr before the object goes away.
void fakePimInstall(FakePim* pim) {
  g_pim = pim;
  smldsDBSetPimOps(pim ? &kFakeOps : nullptr);
}

FakePim* fakePim() { return g_pim; }
