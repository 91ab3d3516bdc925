// The framework's side of the printing (PR) bulk encoding and of the picture-push (VORPO)
// records: requests built, events read, as docs/btapp.md lays them out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using fw_bytes = std::vector<uint8_t>;

struct fw_pr_image_parms {
  uint32_t size = 0;
  uint16_t width = 0, height = 0, width2 = 0, height2 = 0;
  uint8_t encoding = 0, transform = 0;
};
struct fw_pr_job_parms {
  uint32_t copies = 0, number_up = 0;
  std::string media_size;  // at most 31 characters
  uint16_t media_type = 0, orientation = 0, sides = 0, quality = 0;
  uint8_t use_ref_obj = 0, precise_job = 0;
};
struct fw_pr_print_req {
  uint8_t addr[6] = {};
  uint32_t services = 0;
  uint8_t format = 0;
  std::optional<std::string> mime, path;
  std::optional<fw_pr_image_parms> image;
  std::optional<fw_pr_job_parms> job;
};

fw_bytes fw_pr_enc_get_caps(const uint8_t addr[6], uint32_t services);
fw_bytes fw_pr_enc_auth_rsp(const std::optional<std::string> &password, const std::optional<std::string> &user);
fw_bytes fw_pr_enc_print(const fw_pr_print_req &r);
fw_bytes fw_pr_enc_path(const std::optional<std::string> &path);  // PARTIAL_IMAGE_RSP, REF_OBJ_RSP

struct fw_pr_img_fmt {
  uint32_t size = 0;
  uint16_t width = 0, height = 0, width2 = 0, height2 = 0;
  std::string encoding;
  uint8_t transformation = 0;
};
struct fw_pr_att_fmt {
  std::string content_type, charset;
};
struct fw_pr_bi_caps {
  fw_pr_img_fmt preferred;
  uint8_t filter[4] = {};  // created, modified, encoding, pixel
  uint8_t present = 0;
  uint8_t dpof[7] = {};    // standard, index, multiple, specific size, sets, char stamp, trimming
  uint8_t truncated = 0;
  std::vector<fw_pr_img_fmt> img_fmts;
  std::vector<fw_pr_att_fmt> att_fmts;
};
struct fw_pr_bp_attr {
  uint8_t result = 0;
  uint16_t op_status = 0;
  uint32_t max_copies = 0, max_number_up = 0, queued_jobs = 0, text_width = 0, text_height = 0, num_ld_media = 0;
  uint32_t media_types[2] = {};
  uint8_t char_rep[16] = {};
  std::string id_1284;
  uint32_t ld_media_type[8] = {};
  std::optional<std::string> ld_media_text[8];
  std::optional<std::string> name, location;
  uint16_t state = 0, state_reason = 0, sides = 0, qualities = 0, orientations = 0;
  uint8_t color = 0, enhanced_layout = 0;
  std::vector<std::string> doc_formats, media_sizes, image_formats;
};
struct fw_pr_caps {
  uint32_t services = 0, bpp_formats = 0, opp_formats = 0;
  uint16_t bi_features = 0;
  std::optional<fw_pr_bi_caps> bi;
  std::optional<fw_pr_bp_attr> bp;
};
struct fw_pr_auth {
  bool has_realm = false;
  uint8_t realm_charset = 0, userid_required = 0;
  fw_bytes realm;
};

// Each false when the bytes end early, a length does not fit, or bytes are left over.
bool fw_pr_dec_caps(const uint8_t *p, size_t n, fw_pr_caps *out);
bool fw_pr_dec_auth(const uint8_t *p, size_t n, fw_pr_auth *out);
bool fw_pr_dec_get_obj(const uint8_t *p, size_t n, bool *has_request, std::optional<std::string> *name);

// ---- VORPO
struct fw_vorpo_connected {
  uint8_t addr[6];
  std::string name;
};
struct fw_vorpo_status {
  uint8_t kind = 0;
  uint16_t done = 0;
  uint32_t size = 0;
  uint8_t status = 0;   // kinds 2, 3
  uint8_t channel = 0;  // kinds 4, 5
  std::string path;     // kind 3
};
bool fw_vorpo_dec_connected(const uint8_t *p, size_t n, fw_vorpo_connected *out);
bool fw_vorpo_dec_status(const uint8_t *p, size_t n, fw_vorpo_status *out);
