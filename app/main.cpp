#include "app/app.h"
#include "app/identity.h"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  // Two options, answered before anything opens; every other argument is ignored.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version" || arg == "--help") {
      std::fputs(arg == "--version" ? "marlowix " MX_VERSION "\n" : mx::app::kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  mx::app::run_application();
}
