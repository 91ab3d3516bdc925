// What the process shell calls in the other subsystems: the task entries it creates,
// the protocol-layer initialisations of ZOR_InitStack, and the start/stop call-outs.
// Each is declared by its own layer.
#pragma once
#include "a2d_api.h"
#include "avrc_api.h"
#include "bip_api.h"
#include "bnep_api.h"
#include "bpp_api.h"
#include "bta_bic_api.h"
#include "bta_sys_ci.h"
#include "btapp_av.h"
#include "btm_link_api.h"
#include "btu.h"
#include "dun_api.h"
#include "gap_api.h"
#include "goep_api.h"
#include "hidh_api.h"
#include "obx_api.h"
#include "pan_api.h"
#include "port_api.h"
#include "sap_api.h"
#include "zor_appl.h"
#include "zor_hcisu.h"
