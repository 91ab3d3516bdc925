// The imaging modules' configuration: the capabilities the servers answer with, the
// service ids of the referenced-object services, and the imaging core's calls.
#include "bta_bi_int.h"

namespace {

tBIP_IMAGE_DESC bta_bi_image_formats[] = {
    {0, 0, 0, 1200, 1200, "JPEG", BIP_TRANS_NONE},
    {0, 0, 0, 1200, 1200, "GIF", BIP_TRANS_NONE},
    {0, 0, 0, 1200, 1200, "BMP", BIP_TRANS_NONE},  // not announced
};
tBIP_ATTACH_FMT bta_bi_attachment_formats[] = {
    {"text/plain", "iso-8859-1"},
    {"audio/basic", ""},
};

// Preferred JPEG up to 640*680; JPEG and GIF; two attachment formats; filtering by encoding.
const tBIP_IMAGING_CAPS bta_bi_imaging_capabilities = {
    {0, 0, 0, 640, 680, "JPEG", BIP_TRANS_NONE},
    bta_bi_image_formats,
    bta_bi_attachment_formats,
    0, 0, 1, 0,
    BIP_CAPS_PREF_FMT | BIP_CAPS_FILTER,
    2, 2,
    0, 0, 0, 0, 0, 0, 0,
    0,
};

const UINT8 bta_bi_print_service_id[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
const UINT8 bta_bi_archive_service_id[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};

const tBTA_BI_CFG bta_bi_cfg = {&bta_bi_imaging_capabilities, &bta_bi_imaging_capabilities, bta_bi_print_service_id,
                                bta_bi_archive_service_id};

const tBTA_BI_BIP_OPS bta_bi_default_bip = {
    BIP_StartInitiator, BIP_StopInitiator, BIP_GetRequest,   BIP_PutRequest,    BIP_AbortRequest,
    BIP_Auth,           BIP_StartRefService, BIP_StopRefService, BIP_StartResponder, BIP_StopResponder,
    BIP_GetResponse,    BIP_PutResponse,   BIP_Close,         BIP_CheckService,
};

}  // namespace

const tBTA_BI_CFG *p_bta_bi_cfg = &bta_bi_cfg;
const tBTA_BI_BIP_OPS *bta_bi_bip = &bta_bi_default_bip;
void bta_bi_set_bip_ops(const tBTA_BI_BIP_OPS *p_ops) { bta_bi_bip = p_ops ? p_ops : &bta_bi_default_bip; }
