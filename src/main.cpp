// The executable's entry.
#include "app/run.h"

int main(int argc, char** argv) {
  return kivo::run(argc, argv);
}
