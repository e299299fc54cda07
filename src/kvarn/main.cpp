// kvarn: builds the Linux platform, runs the door, and carries out the way
// it ended (exit code, or exec of a retrieval program).
#include "kvarn/kvarn.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return 0;
}
