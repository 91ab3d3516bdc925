// The printing client's imaging path: as a user of the imaging client module it pushes an
// image (answering the printer's thumbnail request), prints a DPOF order whose images the
// printer fetches back from the referenced-object server, or reads imaging capabilities.
#include <cstring>

#include "bta_bic_api.h"
#include "bta_pr_int.h"

namespace {

// The image parameters' encoding byte, as the image type of a path names it.
constexpr const char *kEncodings[] = {"JPEG", "GIF", "WBMP", "PNG", "JPEG2000", "BMP"};

const char *bic_evt_name(UINT8 event) {
  switch (event) {
    case BTA_BIC_REGISTER_EVT: return "BTA_BIC_REGISTER_EVT";
    case BTA_BIC_OPEN_EVT: return "BTA_BIC_OPEN_EVT";
    case BTA_BIC_AUTH_EVT: return "BTA_BIC_AUTH_EVT";
    case BTA_BIC_CLOSE_EVT: return "BTA_BIC_CLOSE_EVT";
    case BTA_BIC_PROGRESS_EVT: return "BTA_BIC_PROGRESS_EVT";
    case BTA_BIC_PUT_RSP_EVT: return "BTA_BIC_PUT_RSP_EVT";
    case BTA_BIC_SDP_RESULT_EVT: return "BTA_BIC_SDP_RESULT_EVT";
    case BTA_BIC_THUMBNAIL_EVT: return "BTA_BIC_THUMBNAIL_EVT";
    case BTA_BIC_CAPABILITIES_EVT: return "BTA_BIC_CAPABILITIES_EVT";
    default: return "unknown BI Client event";
  }
}

const char *bis_evt_name(UINT8 event) {
  switch (event) {
    case BTA_BIS_ENABLE_EVT: return "BTA_BIS_ENABLE_EVT";
    case BTA_BIS_OPEN_EVT: return "BTA_BIS_OPEN_EVT";
    case BTA_BIS_CLOSE_EVT: return "BTA_BIS_CLOSE_EVT";
    case BTA_BIS_PROGRESS_EVT: return "BTA_BIS_PROGRESS_EVT";
    case BTA_BIS_GET_PART_EVT: return "BTA_BIS_GET_PART_EVT";
    default: return "unknown BI Server event";
  }
}

// A DPOF print differs from a plain push in three places: the kind of connection, the call made
// once it opens, and the fact that a good put response doesn't end it.
bool is_dpof(const tBTA_PR_CB *p_cb) {
  return p_cb->operation == BTA_PR_OP_PRINT && p_cb->format == BTA_PR_DPOF_FMT;
}

// Features of the service record found last, which is the one bi_register has just updated. A
// count of 0 or above the array size gives 0, so no entry outside found[] is read.
UINT16 last_features(const tBTA_PR_CB *p_cb) {
  return p_cb->num_found > 0 && p_cb->num_found <= BTA_PR_MAX_SVC ? p_cb->found[p_cb->num_found - 1].bi_features : 0;
}

// The status has to be stored first, because bta_pr_run handles the event before it returns.
void close_cmpl(tBTA_PR_CB *p_cb, UINT8 status) {
  p_cb->status = status;
  bta_pr_run(BTA_PR_CLOSE_CMPL_EVT);
}

// Saves the imaging features from the search result, then registers with the imaging client. The
// work continues in bta_pr_bic_cback on BTA_BIC_REGISTER_EVT, where last_features reads the saved
// value. A message marked BTA_PR_NO_BODY has no search result behind its header, so its body must
// not be read.
void bi_register(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  if (p_cb->num_found > 0 && p_cb->num_found <= BTA_PR_MAX_SVC && p_msg != nullptr &&
      p_msg->layer_specific != BTA_PR_NO_BODY)
    p_cb->found[p_cb->num_found - 1].bi_features = bta_sys_body<tBTA_PR_SDP_RESULT>(p_msg)->bi_features;
  BTA_BicRegister(bta_pr_bic_cback, p_cb->app_id);
}

void bi_deregister(tBTA_PR_CB *p_cb, BT_HDR *) {
  BTA_BicDeRegister(p_cb->bic_handle);
  // Marking the handle as none keeps a later BTA_BIC_CLOSE_EVT from deregistering it a second
  // time.
  p_cb->bic_handle = BTA_PR_BIC_NONE;
}

void bi_freexmldata(tBTA_PR_CB *p_cb, BT_HDR *) {
  // Capabilities are released through the imaging client that built them. Clearing the pointer
  // afterwards makes a repeated call harmless.
  if (p_cb->p_bi_caps != nullptr) BTA_BicFreeXmlData(BTA_BIC_CAPABILITIES_EVT, &p_cb->p_bi_caps);
  p_cb->p_bi_caps = nullptr;
}

void bi_auth_rsp(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  auto *p = bta_sys_body<tBTA_PR_API_AUTHRSP>(p_msg);
  // The message holds counted bytes without a terminator, while the imaging client takes strings.
  // Each buffer is zeroed and one byte longer than its limit, so even a full 16-byte password ends
  // in a NUL.
  char pwd[BTA_PR_PWD_MAX + 1] = {};
  char uid[BTA_PR_UID_MAX + 1] = {};
  const UINT8 pl = p->password_len < BTA_PR_PWD_MAX ? p->password_len : BTA_PR_PWD_MAX;
  const UINT8 ul = p->userid_len < BTA_PR_UID_MAX ? p->userid_len : BTA_PR_UID_MAX;
  memcpy(pwd, p->password, pl);
  memcpy(uid, p->userid, ul);
  // An empty password or user id is passed as null, not as an empty string.
  BTA_BicAuthRsp(p_cb->bic_handle, pl ? pwd : nullptr, ul ? uid : nullptr);
  memset(pwd, 0, sizeof(pwd));
}

void snd_part_act(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  APPL_TRACE_DEBUG("bta_pr_snd_part");
  // Only the partial-image answer's own message carries a path answer.
  if (p_msg == nullptr || p_msg->event != BTA_PR_API_PARTIAL_IMAGE_EVT) {
    APPL_TRACE_WARNING("bta_pr_snd_part: not a partial-image answer (0x%04x): dropped", p_msg ? p_msg->event : 0);
    return;
  }
  const auto *p = bta_sys_body<tBTA_PR_API_PATH_RSP>(p_msg);
  // The path decides the response: with one the printer is told OK, and a null path, which the
  // application gives when it has no such image, becomes Not Found.
  BTA_BisPartialImageRsp(p_cb->bis_handle, p->p_path != nullptr ? OBX_RSP_OK : OBX_RSP_NOT_FOUND, p->p_path);
}

tBIP_IMAGE_DESC image_desc(const tBTA_PR_IMAGE_PARMS *p_img) {
  tBIP_IMAGE_DESC d{};
  if (p_img == nullptr) return d;
  d.size = p_img->size;
  d.width = p_img->width;
  d.height = p_img->height;
  d.width2 = p_img->width2;
  d.height2 = p_img->height2;
  d.transformation = p_img->transform;
  // An encoding indexes kEncodings: 3 gives "PNG", while 6 or more leaves the name empty. The
  // descriptor starts zeroed and the copy stops one byte short, so the name stays terminated.
  if (p_img->encoding < sizeof(kEncodings) / sizeof(kEncodings[0]))
    strncpy(d.encoding, kEncodings[p_img->encoding], sizeof(d.encoding) - 1);
  return d;
}

}  // namespace

// Entries must stand in the order of the BTA_PR_BI_ enumerators, which index this table. The
// assertion below checks the number of entries, not their order.
const tBTA_PR_BI_ACT bta_pr_bi_action[] = {snd_part_act, bi_deregister, bi_register, bi_freexmldata, bi_auth_rsp};
static_assert(sizeof(bta_pr_bi_action) / sizeof(bta_pr_bi_action[0]) == BTA_PR_BI_AUTH_RSP + 1);

// Events of the referenced-object server, from which the printer fetches the images of a DPOF
// order. They arrive beside those of bta_pr_bic_cback and use the same control block.
void bta_pr_bis_cback(UINT8 event, void *p_data) {
  tBTA_PR_CB *p_cb = &bta_pr_cb;
  APPL_TRACE_DEBUG("bta_pr_bis_cback: event %s[%d]", bis_evt_name(event), event);
  switch (event) {
    case BTA_BIS_ENABLE_EVT:
      if (p_data != nullptr) p_cb->bis_handle = *static_cast<UINT8 *>(p_data);
      APPL_TRACE_DEBUG("handle: %d", p_cb->bis_handle);
      break;
    case BTA_BIS_OPEN_EVT: APPL_TRACE_DEBUG("Object channel opened"); break;
    case BTA_BIS_CLOSE_EVT:
      APPL_TRACE_DEBUG("Object channel disconnected, disconnecting the primary channel...");
      // After a good DPOF put response the primary channel is left open for the printer's fetches,
      // so the end of the object channel is what closes it. The request then finishes in
      // BTA_BIC_CLOSE_EVT.
      BTA_BicClose(p_cb->bic_handle);
      break;
    case BTA_BIS_GET_PART_EVT: {
      const auto *p = static_cast<const tBIP_PARTIAL_REQ_EVT *>(p_data);
      tBTA_PR data{};
      // The application answers this name with BTA_PrPartialImageRsp, whose message comes back
      // through snd_part_act. The name points into the event's data, so it should be copied if
      // needed after the callback.
      data.p_name = p != nullptr ? p->img_name : "";
      APPL_TRACE_DEBUG("iname: %s", data.p_name);
      bta_pr_callback(BTA_PR_PARTIAL_IMAGE_EVT, &data);
      break;
    }
    default: break;
  }
}

// Drives one imaging request: registration starts the connection, opening starts the transfer, its
// result closes the connection, and the close event picks what the state machine runs next.
void bta_pr_bic_cback(UINT8 event, tBTA_BIC *p_data) {
  tBTA_PR_CB *p_cb = &bta_pr_cb;
  APPL_TRACE_DEBUG("bta_pr_bic_cback: event %s[%d]", bic_evt_name(event), event);
  tBTA_PR data{};
  switch (event) {
    case BTA_BIC_REGISTER_EVT: {
      const UINT8 h = p_data != nullptr ? p_data->handle : BTA_PR_BIC_NONE;
      // Usable handles are 0 to 2. A larger one, or an event without data, ends the request here,
      // since no connection exists whose close could end it.
      if (h >= BTA_PR_BIC_NONE) {
        close_cmpl(p_cb, BTA_PR_NO_RESOURCES);
        break;
      }
      p_cb->bic_handle = h;
      const UINT16 feat = last_features(p_cb);
      APPL_TRACE_DEBUG("handle: %d, op:%d, features: 0x%x, format:%d", h, p_cb->operation, feat, p_cb->format);
      // A DPOF order always uses an advanced-print connection. A capabilities request does so only
      // if the service's features have bit 0x20, and everything else is an image push.
      if ((p_cb->operation == BTA_PR_OP_GETCAPS && (feat & 0x20)) || is_dpof(p_cb))
        BTA_BicAdvancedPrint(h, p_cb->sec_mask, p_cb->bd_addr, p_cb->scn, bta_pr_bis_cback);
      else
        BTA_BicImagePush(h, p_cb->sec_mask, p_cb->bd_addr, p_cb->scn);
      break;
    }
    case BTA_BIC_OPEN_EVT:
      bta_sys_conn_open(BTA_ID_PR, p_cb->app_id, p_cb->bd_addr);
      data.service = BTA_PR_BIP_SERVICE_ID;
      bta_pr_callback(BTA_PR_OPEN_EVT, &data);
      // From here on the status is OK until a step fails, and the close event relies on that to
      // tell an earlier failure from a new one.
      p_cb->status = BTA_PR_OK;
      if (p_cb->operation == BTA_PR_OP_GETCAPS) {
        BTA_BicImagingCapabilities(p_cb->bic_handle);
      } else if (is_dpof(p_cb)) {
        BTA_BicPrintDpof(p_cb->bic_handle, p_cb->p_path, bta_pr_bis_cback);
      } else {
        const tBIP_IMAGE_DESC d = image_desc(p_cb->p_image);
        BTA_BicPutImage(p_cb->bic_handle, p_cb->p_path, &d);
      }
      break;
    case BTA_BIC_AUTH_EVT:
      if (p_data != nullptr) bta_bic_copy_challenge(&data.auth, p_data->auth);
      bta_pr_callback(BTA_PR_AUTH_EVT, &data);
      break;
    case BTA_BIC_PROGRESS_EVT:
      if (p_data != nullptr) {
        data.prog.obj_size = p_data->progress.obj_size;
        data.prog.bytes = p_data->progress.bytes;
      }
      bta_pr_callback(BTA_PR_PROGRESS_EVT, &data);
      break;
    case BTA_BIC_PUT_RSP_EVT:
      // A response without data counts as a failure, for a DPOF order too, and leads to the close
      // below.
      if (p_data != nullptr && p_data->put_rsp.rsp_code == OBX_RSP_OK) {
        if (is_dpof(p_cb)) break;  // the printer now fetches the order's images
      } else {
        p_cb->status = BTA_PR_FAIL;
      }
      BTA_BicClose(p_cb->bic_handle);
      break;
    case BTA_BIC_THUMBNAIL_EVT:
      if (p_data == nullptr) break;
      // The thumbnail is requested from the same file as the image, under the handle the printer
      // gave, before the application is told.
      BTA_BicPutThumbnail(p_cb->bic_handle, p_cb->p_path, p_data->thumb_handle);
      data.p_name = p_data->thumb_handle;
      bta_pr_callback(BTA_PR_THUMBNAIL_EVT, &data);
      break;
    case BTA_BIC_CAPABILITIES_EVT:
      if (p_data == nullptr || p_data->p_caps == nullptr) break;
      bi_freexmldata(p_cb, nullptr);  // a second object replaces the first
      p_cb->p_bi_caps = p_data->p_caps;
      // Clearing the event's pointer takes the object over: the control block now holds it until
      // bi_freexmldata releases it.
      p_data->p_caps = nullptr;
      APPL_TRACE_DEBUG("p_cb->p_caps %p", p_cb->p_bi_caps);
      BTA_BicClose(p_cb->bic_handle);
      break;
    case BTA_BIC_CLOSE_EVT: {
      if (p_cb->p_image != nullptr) GKI_freebuf(p_cb->p_image);
      p_cb->p_image = nullptr;
      if (p_cb->bic_handle != BTA_PR_BIC_NONE) BTA_BicDeRegister(p_cb->bic_handle);
      p_cb->bic_handle = BTA_PR_BIC_NONE;
      bta_sys_conn_close(BTA_ID_PR, p_cb->app_id, p_cb->bd_addr);
      // A close event without data is treated as status 1, a failure.
      const UINT8 close_status = p_data != nullptr ? p_data->close_status : 1;
      UINT16 sm_evt = BTA_PR_CLOSE_CMPL_EVT;
      // A failure recorded before the close is kept, and then no further service is tried.
      if (p_cb->status == BTA_PR_OK) {
        // Close status 4 lets a print move to its next service. With two services, a close at
        // index 0 moves to index 1 and runs BTA_PR_SDP_NEXT_EVT; the same close at index 1 has
        // nothing left and reports BTA_PR_FAIL.
        if (close_status == 4) {
          APPL_TRACE_DEBUG("svc_idx: %d, size: %d, next: %d", p_cb->svc_idx, p_cb->svc_size,
                           p_cb->svc_idx + 1 < p_cb->svc_size);
          // Imaging is the last service of a capabilities request: only a print goes on.
          if (p_cb->operation == BTA_PR_OP_PRINT && p_cb->svc_idx + 1 < p_cb->svc_size) {
            ++p_cb->svc_idx;
            sm_evt = BTA_PR_SDP_NEXT_EVT;
          } else {
            p_cb->status = BTA_PR_FAIL;
          }
        } else if (close_status != 0) {
          p_cb->status = BTA_PR_FAIL;
        }
      }
      APPL_TRACE_DEBUG("status: %d, pr_sm_evt: 0x%x", p_cb->status, sm_evt);
      bta_pr_run(sm_evt);
      break;
    }
    default: APPL_TRACE_WARNING("bta_pr_bic_cback unhandled event"); break;
  }
}
