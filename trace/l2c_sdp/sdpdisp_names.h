// SDP attribute and 16-bit UUID names for the SDP trace decoder.
#pragma once
#include <cstdint>
#include <string_view>

// Service class value that stands for the whole object-exchange family.
constexpr uint16_t SDPDISP_CLASS_OBEX_FAMILY = 8;

// Attribute name for an id under the current service class (0 when none seen).
// Pure: no decoder flag is touched.
std::string_view sdpdisp_attr_name(uint16_t attr_id, uint16_t service_class);

// Attribute name, with the side effects the decoder relies on: naming the
// ServiceClassIDList arms the class capture, the HID descriptor list arms the
// report descriptor display, and version-valued ids arm the version display of
// the next 2-byte field.
const char *SDPGetAttrDescr(uint16_t attr_id);

// Protocol or service-class name of a 16-bit UUID; "" when it has none.
const char *SDPGetUUID16Descr(uint16_t uuid);

// The class recorded for a 16-bit service-class UUID: the object-exchange family
// folds into SDPDISP_CLASS_OBEX_FAMILY, every other value stays itself.
uint16_t sdpdisp_class_of(uint16_t uuid);
