// quen: the interpreter's entry point.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf("quen\n");
  return 0;
}
