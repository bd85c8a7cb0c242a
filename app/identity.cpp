#include "app/app.h"

namespace mx::app {

shell::Identity app_identity() {
  shell::Identity id;
  id.product_name = "Marlowix";
  id.identifier = "com.marlowix.desktop";
  return id;
}

} // namespace mx::app
