// interim: binds the database glue to the PIM adapter and the system API of pcsync/data once
// they are built; until then every operation reports the adapter's failure status (2), the
// free-ID count is 0 and there is no device information.
#include "mxc_log.h"
#include "syncml_global.h"

namespace {

int unavailable(const char* what, uint8_t dbType) {
  MXC_LOG("%s nDBType=%d : no PIM adapter", what, dbType);
  return 2;
}

int start(uint8_t t) { return unavailable("smldsPimAdapterDBStart", t); }
int end(uint8_t) { return 0; }
int add(uint8_t t, const char*, uint32_t, uint32_t*) { return unavailable("add", t); }
int replace(uint8_t t, uint32_t, const char*, uint32_t) { return unavailable("replace", t); }
int remove(uint8_t t, uint32_t) { return unavailable("delete", t); }
int get(uint8_t t, uint32_t, uint32_t, char**) { return unavailable("get", t); }
int removeAll(uint8_t t) { return unavailable("delete all", t); }
uint32_t freeIds(uint8_t) { return 0; }
int idList(uint8_t t, uint32_t**, uint32_t*) { return unavailable("id list", t); }
int calendarCategory(const char*) { return -1; }
int deviceInfo(SyncDeviceInfo*) { return 2; }

}  // namespace

const SyncPimOps kSmldsAdapterPimOps = {start,   end,     add,    replace,          remove,
                                         get,     removeAll, freeIds, idList, calendarCategory,
                                         deviceInfo};
