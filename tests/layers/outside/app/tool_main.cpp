// The executable's folder: main follows the namespace.
namespace quen::app {
int Run() { return 0; }
}  // namespace quen::app

using namespace quen::app;

int main() { return Run(); }
