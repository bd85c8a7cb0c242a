/*
 * Enters run_application, which never returns, so main needs no exit code.
 */
#include "app/app.h"

int main() {
  mx::app::run_application();
}
