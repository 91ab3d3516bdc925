// interim: hcisu_h4 has empty slots until the H4 framer is built; the task skips them.
#include "zor_hcisu.h"

const tHCISU_IF hcisu_h4 = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
