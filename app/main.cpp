// quen: the interpreter's entry point.
#include "app/startup.h"
#include "app/wiring.h"
#include "runtime/memory.h"

int main(int argc, char** argv) {
  RaiseStackLimit();  // deep programs end with "Out of Memory", well before the stack does
  WireQuen();
  return QuenMain(argc, argv);
}
