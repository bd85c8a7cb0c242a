/*
 * Supplies the fixed names the application goes by; assemble_context stores them in the shell
 * context.
 */
#include "app/app.h"

namespace mx::app {

shell::Identity app_identity() {
  shell::Identity id;
  id.product_name = "Marlowix";
  id.identifier = "com.marlowix.desktop";
  id.package_name = "marlowix";
  return id;
}

} // namespace mx::app
