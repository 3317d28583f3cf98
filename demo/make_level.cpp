// make-level PATH LEVEL [DESCRIPTION]: writes a level file ("TRIVANOS.CT4")
// for the demo product at service level LEVEL (up to 8 characters; the
// installer reads the first 6), with the demo product's identity fields.
#include <cstdio>
#include <exception>

#include "installer/level_file_writer.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: make-level PATH LEVEL [DESCRIPTION]\n");
    return 2;
  }
  csdkit::installer::LevelFileFields fields;
  fields.level = argv[2];
  if (argc == 4) fields.description = argv[3];
  try {
    if (csdkit::installer::write_level_file(argv[1], fields) != 0) {
      std::perror(argv[1]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-level: %s\n", e.what());
    return 1;
  }
  return 0;
}
