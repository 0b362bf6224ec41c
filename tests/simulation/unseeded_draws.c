/* Prints what a process that never seeded draws: rand() and drand48() in
   turns, COUNT pairs (the first argument), one pair a line. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  const long count = argc > 1 ? strtol(argv[1], NULL, 10) : 1000;
  for (long i = 0; i < count; ++i) {
    const int r = rand();
    printf("%d %a\n", r, drand48());
  }
  return 0;
}
