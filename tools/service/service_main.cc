/*
 * Runs the service tool and flushes both outputs before returning its exit code.
 */
#include "binder_text_output.h"
#include "service_cmd.h"

int main(int argc, char **argv) {
  int rc = service_main(argc, argv, binder::aout(), binder::aerr());
  binder::aout().flush();
  binder::aerr().flush();
  return rc;
}
