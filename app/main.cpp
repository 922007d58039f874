// quen: the interpreter's entry point.
#include "app/wiring.h"
#include "runtime/memory.h"
#include "runtime/startup.h"

int main(int argc, char** argv) {
  RaiseStackLimit();  // deep programs end with "Out of Memory", well before the stack does
  WireQuen();
  return QuenMain(argc, argv);
}
