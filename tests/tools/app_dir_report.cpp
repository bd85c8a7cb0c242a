// app_dir_report OUT: writes what backend::find_app_dir tells from where this
// program lies to the file OUT: "folder\t<path>" or "failure\t<text>".
#include "app/identity.h"
#include "backend/discovery.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out)
    return 1;
  const auto dir = mx::backend::find_app_dir(mx::app::backend_texts().app_dir_unknown);
  if (dir)
    std::fprintf(out, "folder\t%s\n", dir->c_str());
  else
    std::fprintf(out, "failure\t%s\n", dir.error().text.c_str());
  return std::fclose(out) == 0 ? 0 : 1;
}
