// quen: the interpreter's entry point.
#include "app/wiring.h"
#include "runtime/startup.h"

int main(int argc, char** argv) {
  WireQuen();
  return QuenMain(argc, argv);
}
