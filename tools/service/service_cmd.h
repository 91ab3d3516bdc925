// The service tool: lists, checks and calls Binder services from the command line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "binder_parcel.h"
#include "binder_status.h"
#include "binder_string16.h"
#include "binder_text_output.h"

inline constexpr int kServiceExitOk = 0;
inline constexpr int kServiceExitUsage = 10;       // bad command line or missing service
inline constexpr int kServiceExitNoManager = 20;
inline constexpr int kServiceExitCallFailed = 30;  // the transaction returned an error

extern const char kServiceUsage[];

// Runs the tool on argv; normal output goes to out, error lines to err. Returns the
// exit code. The option parser's state is reset on each call.
int service_main(int argc, char **argv, binder::TextOutput &out, binder::TextOutput &err);

// A strict decimal int32: an optional sign and at least one digit, nothing else.
bool service_parse_int32(std::string_view text, int32_t *out);

// 16-bit string to text: units up to 0x7F are kept, the others left out.
std::string service_text_from16(const binder::String16 &s);

// Writes the call arguments (everything after CODE) into data. At the first argument
// error returns false with the error line (no newline) in *error_line. *write_status
// gets the first failed parcel write (OK when all fitted).
bool service_write_args(const std::vector<std::string_view> &args, binder::Parcel *data,
                        std::string *error_line, binder::status_t *write_status);
