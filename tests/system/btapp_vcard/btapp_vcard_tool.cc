// The vCard store on the command line, on a platform tree (PLATFORM_ROOT):
//   btapp-vcard-tool lay ROOT             lay ROOT with an empty contacts database
//   btapp-vcard-tool store PATH MODE      prints "STATUS PERSON_ID NAME"
//   btapp-vcard-tool build REF TARGET     prints 1 (built) or 0
// PATH and TARGET are platform paths. The exit status is 0 when the command ran.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bt_trace.h"
#include "btapp_vcard.h"
#include "kit_process.h"
#include "vex_cfg.h"

extern UINT8 appl_trace_level;

int main(int argc, char **argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  vex_cfg_init_defaults();
  appl_trace_level = BT_TRACE_LEVEL_DEBUG;
  if (cmd == "lay" && argc == 3) {
    kit::lay_vexd_tree(argv[2], {.contacts = true});
    return 0;
  }
  if (cmd == "store" && argc == 4) {
    const tBTAPP_VCARD_RESULT *r = btapp_vcard_store_vcard(argv[2], UINT8(std::atoi(argv[3])));
    std::printf("%u %u %s\n", unsigned(r->status), unsigned(r->person_id), r->name);
    return 0;
  }
  if (cmd == "build" && argc == 4) {
    std::printf("%d\n", btapp_vcard_build_vcard(argv[2], argv[3]));
    return 0;
  }
  std::fprintf(stderr, "usage: btapp-vcard-tool lay ROOT | store PATH MODE | build REF TARGET\n");
  return 2;
}
